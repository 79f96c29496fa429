// Which clan skirmishes count as Maneuvers battles: the built-in seasons, the UTC date of a battle,
// the context one request loads (season tiers, the user's corrections, the size of the recording
// player's side in every skirmish), the automatic test with its reason and the verdict that puts
// the user's correction first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/db/loader.h"
#include "core/db/settings.h"
#include "core/db/snapshot.h"
#include "core/util/error.h"

namespace vantrel::maneuvers {

struct ManeuversSeason {
  std::string first_day;  // "%Y-%m-%d", inclusive
  std::string last_day;   // "%Y-%m-%d", inclusive
  std::string name;
};

// The seasons of the event calendar, in calendar order.
std::vector<ManeuversSeason> maneuvers_seasons();

// The UTC date of a Unix time as "%Y-%m-%d"; empty outside the calendar's range.
std::string maneuvers_date(std::int64_t ts);

// The first season whose days hold `date`.
std::optional<std::string> find_maneuvers_season(std::string_view date);

// The season of the UTC date of `now`, else the latest season already begun, else nothing.
std::optional<std::string> current_maneuvers_season(std::int64_t now);

// Season name -> tier the program starts from.
db::ManeuversTiers default_maneuvers_tiers();

struct ManeuversContext {
  std::unordered_map<std::string, std::int64_t> team_sizes;  // skirmishes with player rows only
  db::ManeuversTiers tiers;                                  // every tier 1 or more
  std::unordered_map<std::string, bool> overrides;           // the user's corrections
};

// The context of one request, read on `conn`. A missing or unparsable tier setting leaves the
// default tiers, a row whose values cannot be read is skipped; a statement that cannot be prepared
// or stepped fails with the database's message (no page judges battles without the corrections).
Result<ManeuversContext> load_maneuvers_context(db::Connection& conn);

// The tier of a season as a freshly loaded context sees it; nothing for any tier.
Result<std::optional<std::int64_t>> season_tier(db::Connection& conn, std::string_view season);

struct ManeuversVerdict {
  bool maneuvers = false;
  std::string reason;
};

// The automatic test alone, ignoring any correction.
ManeuversVerdict classify_maneuvers_battle(const ManeuversContext& context, const db::BattleRow& battle);

// The user's correction when there is one, else the automatic test's answer.
bool maneuvers_verdict(const ManeuversContext& context, const db::BattleRow& battle);

// Kind "maneuvers": the battles judged Maneuvers, whatever their mode. Any other kind: the
// skirmish-like battles (bonus types 5, 7, 13, 20, 21) judged not Maneuvers. Input order kept.
db::BattleRefs select_kind_battles(const db::BattleRefs& battles, const ManeuversContext& context,
                                   std::string_view kind);

// The battles of each kind among `battles`: judged Maneuvers (whatever their mode), and
// skirmish-like ones judged not.
struct KindCounts {
  std::int64_t maneuvers = 0;
  std::int64_t skirmish = 0;
};
KindCounts count_kinds(const db::BattleRefs& battles, const ManeuversContext& context);

// `kind` when given, else "maneuvers" unless there are only other skirmishes.
std::string default_kind(const std::optional<std::string>& kind, const KindCounts& counts);

// The bonus types of skirmish-like battles.
bool is_skirmish_like(std::int64_t bonus_type);

}  // namespace vantrel::maneuvers
