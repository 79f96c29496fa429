// The roles of the values of a replay's blocks that build_battle reads. Map of this file:
//   the roles ............ one bit each, and the key sets some of them read
//   one role's readings .. member_of, item_of
//   the entry points ..... battle_block_roles, battle_member_roles, battle_item_roles
#include "core/replay/battle_reads.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace vantrel::replay {
namespace {

constexpr BattleRoles kWhole = kWholeValue;
constexpr BattleRoles kKept = 1u << 1;  // the value with its type; nothing below it is read
constexpr BattleRoles kMeta = 1u << 2;  // block 0
constexpr BattleRoles kMetaVehicles = 1u << 3;
constexpr BattleRoles kMetaVehicle = 1u << 4;
constexpr BattleRoles kServerSettings = 1u << 5;
constexpr BattleRoles kFunConfig = 1u << 6;
constexpr BattleRoles kFunEvents = 1u << 7;
constexpr BattleRoles kFunEvent = 1u << 8;
constexpr BattleRoles kBlock1 = 1u << 9;     // the results block: [results, and in the 2012 layout vehicles, frags]
constexpr BattleRoles kResults = 1u << 10;   // its first item, or the third block of the 2013 layout
constexpr BattleRoles kTank = 1u << 11;      // a tank entry of "personal", or a flat "personal" itself
constexpr BattleRoles kOwn2012 = 1u << 12;   // the user's own results, the first item of the 2012 layout
constexpr BattleRoles kPersonal = 1u << 13;  // "personal" keyed by tank
constexpr BattleRoles kAvatar = 1u << 14;
constexpr BattleRoles kDetails = 1u << 15;
constexpr BattleRoles kDetail = 1u << 16;
constexpr BattleRoles kPlayers = 1u << 17;
constexpr BattleRoles kPlayer = 1u << 18;
constexpr BattleRoles kVehicles = 1u << 19;  // the results' "vehicles": one entry or a list of them per vehicle
constexpr BattleRoles kVehicleList = 1u << 20;
constexpr BattleRoles kEntry = 1u << 21;  // one vehicle entry of the results
constexpr BattleRoles kCommon = 1u << 22;
constexpr BattleRoles kBots = 1u << 23;
constexpr BattleRoles kVehicles2012 = 1u << 24;
constexpr BattleRoles kVehicle2012 = 1u << 25;
constexpr BattleRoles kFrags2012 = 1u << 26;
constexpr BattleRoles kFrag2012 = 1u << 27;

// A set of keys, looked up by halving.
class KeySet {
 public:
  KeySet(std::initializer_list<std::string_view> keys) : keys_(keys) { std::sort(keys_.begin(), keys_.end()); }
  bool has(std::string_view key) const { return std::binary_search(keys_.begin(), keys_.end(), key); }

 private:
  std::vector<std::string_view> keys_;
};

// The meta block's members read as they stand.
const KeySet& meta_values() {
  static const KeySet s{"mapName",      "mapDisplayName",       "playerVehicle", "dateTime", "gameplayID",
                        "gameplayType", "clientVersionFromExe", "playerName",    "playerID"};
  return s;
}

// What build_players, tank_row_from and their readings (enemy_hits, enemy_pens, assist_radio,
// start_health) read of one vehicle entry.
const KeySet& entry_values() {
  static const KeySet s{"accountDBID",
                        "team",
                        "typeCompDescr",
                        "damageDealt",
                        "kills",
                        "spotted",
                        "damageAssistedRadio",
                        "damageAssistedTrack",
                        "damageAssisted",
                        "damageAssistedStun",
                        "damageBlockedByArmor",
                        "xp",
                        "droppedCapturePoints",
                        "shots",
                        "directEnemyHits",
                        "directHits",
                        "hits",
                        "directTeamHits",
                        "piercingEnemyHits",
                        "piercings",
                        "pierced",
                        "damageReceived",
                        "lifeTime",
                        "deathCount",
                        "health",
                        "maxHealth",
                        "deathReason",
                        "killerID"};
  return s;
}

const KeySet& detail_values() {
  static const KeySet s{"damageDealt", "damageReceived", "damageRamming", "fire", "crits", "spotted"};
  return s;
}

// The arrays of a tank entry whose first item is a cost (first_of_array_cost).
bool is_cost_list(std::string_view key) {
  return key == "autoLoadCost" || key == "autoEquipCost" || key == "autoEquipBoostersCost";
}

// One role's readings of a member.
BattleRoles member_of(BattleRoles role, std::string_view key) {
  switch (role) {
    case kMeta:
      if (key == "vehicles") return kMetaVehicles;
      if (key == "serverSettings") return kServerSettings;
      return meta_values().has(key) ? kWhole : 0;
    case kMetaVehicles:
      return kMetaVehicle;
    case kMetaVehicle:
      return key == "vehicleType" || key == "name" || key == "clanAbbrev" ? kWhole : 0;
    case kServerSettings:
      return key == "fun_random_config" ? kFunConfig : 0;
    case kFunConfig:
      return key == "events" ? kFunEvents : 0;
    case kFunEvents:
      return kFunEvent;
    case kFunEvent:
      return key == "infoPageUrl" || key == "eventName" ? kWhole : 0;
    case kResults:
      if (key == "personal") return kPersonal | kTank;  // keyed by tank, or flat
      if (key == "players") return kPlayers;
      if (key == "vehicles") return kVehicles;
      if (key == "common") return kCommon;
      return key == "arenaUniqueID" ? kWhole : 0;
    case kTank:
      // Its keys are walked (event naming, phase counters), its numbers read by name.
      if (key == "details") return kDetails;
      return is_cost_list(key) ? kWhole : kKept;
    case kOwn2012:
      // Copied into the results the later layouts hold (results_of_2012_layout); the lists of
      // spotted and killed vehicles are counted.
      return key == "spotted" || key == "killed" || key == "bonusType" || key == "arenaCreateTime" ||
                     key == "arenaTypeID" || key == "arenaUniqueID"
                 ? kWhole
                 : 0;
    case kPersonal:
      return key == "avatar" ? kAvatar : kTank;
    case kAvatar:
      return key == "funEventID" || key == "playerRank" || key == "squadBonusInfo" ? kWhole : 0;
    case kDetails:
      return kDetail;
    case kDetail:
      return detail_values().has(key) ? kWhole : 0;
    case kPlayers:
      return kPlayer;
    case kPlayer:
      return key == "realName" || key == "name" || key == "clanAbbrev" || key == "prebattleID" ? kWhole : 0;
    case kVehicles:
      return kVehicleList | kEntry;  // a list of entries, or one entry
    case kEntry:
      return entry_values().has(key) ? kWhole : 0;
    case kCommon:
      if (key == "bots") return kBots;
      return key == "arenaCreateTime" || key == "bonusType" || key == "winnerTeam" || key == "duration" ||
                     key == "finishReason" || key == "teamHealth"
                 ? kWhole
                 : 0;
    case kBots:
      return kKept;  // counted
    case kVehicles2012:
      return kVehicle2012;
    case kVehicle2012:
      return key == "team" || key == "isAlive" || key == "name" || key == "clanAbbrev" ? kWhole : 0;
    case kFrags2012:
      return kFrag2012;
    case kFrag2012:
      return key == "frags" ? kWhole : 0;
    default:
      return 0;
  }
}

// One role's readings of an array item.
BattleRoles item_of(BattleRoles role, std::size_t index) {
  switch (role) {
    case kBlock1:
      // The item count is read; the 2012 layout reads the first three items.
      if (index == 0) return kResults | kTank | kOwn2012;
      if (index == 1) return kVehicles2012;
      if (index == 2) return kFrags2012;
      return kKept;
    case kVehicleList:
      return kEntry;
    default:
      return 0;
  }
}

}  // namespace

BattleRoles battle_block_roles(std::size_t block) {
  if (block == 0) return kMeta;
  if (block == 1) return kBlock1;
  if (block == 2) return kResults;  // the full results of the 2013 layout
  return kKept;
}

BattleRoles battle_member_roles(BattleRoles parent, std::string_view key) {
  if (parent & kWhole) return kWhole;
  BattleRoles out = 0;
  for (BattleRoles rest = parent; rest != 0; rest &= rest - 1) out |= member_of(rest & (~rest + 1), key);
  return out;
}

BattleRoles battle_item_roles(BattleRoles parent, std::size_t index) {
  if (parent & kWhole) return kWhole;
  BattleRoles out = 0;
  for (BattleRoles rest = parent; rest != 0; rest &= rest - 1) out |= item_of(rest & (~rest + 1), index);
  return out;
}

}  // namespace vantrel::replay
