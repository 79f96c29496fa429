/*
 * Decides whether a battle belongs to a season and sorts lists of battles by that decision.
 * load_maneuvers_context gathers tiers, corrections and side sizes once, and the judging functions
 * then work from that context and the built-in event calendar without touching the database. A
 * timestamp becomes a date string, the date picks a season, and the season's name is the key to
 * its tier. select_kind_battles, count_kinds and default_kind build on maneuvers_verdict, so a
 * correction reaches lists and counts alike.
 */
#include "core/maneuvers/verdict.h"

#include <fmt/format.h>

#include <chrono>

#include "core/replay/battle.h"

namespace vantrel::maneuvers {

namespace {

// Serves both as the calendar key of the season rows and as the kind name that select_kind_battles
// and default_kind use.
constexpr std::string_view kSeasonKind = "maneuvers";
constexpr std::string_view kEncounter = "domination";
// The reason texts of classify_maneuvers_battle spell out 7 themselves, so a new size has to be
// changed there too.
constexpr std::int64_t kSideSize = 7;

// The side-size query in load_maneuvers_context lists the same two types; a type added only here
// would find no size and be rejected with 0 players.
bool is_clan_skirmish(std::int64_t bonus_type) { return bonus_type == 20 || bonus_type == 21; }

}  // namespace

bool is_skirmish_like(std::int64_t bonus_type) {
  return bonus_type == 5 || bonus_type == 7 || bonus_type == 13 || is_clan_skirmish(bonus_type);
}

std::vector<ManeuversSeason> maneuvers_seasons() {
  std::vector<ManeuversSeason> out;
  for (const auto& row : replay::event_calendar()) {
    if (row.key == kSeasonKind) out.push_back({std::string(row.first), std::string(row.last), std::string(row.name)});
  }
  return out;
}

std::string maneuvers_date(std::int64_t ts) {
  using namespace std::chrono;
  // The calendar types hold days of years -32767..32767; a time beyond them has no date.
  constexpr std::int64_t kLimit = 32767LL * 366 * 86400;
  // Checked before the conversion, so that the calendar arithmetic never sees a time far out of
  // range.
  if (ts > kLimit || ts < -kLimit) return {};
  // floor rounds towards the past, so times before 1970 land on the right day: -1 gives
  // 1969-12-31, not 1970-01-01.
  const sys_days day = floor<days>(sys_seconds(seconds(ts)));
  const year_month_day ymd(day);
  if (!ymd.ok()) return {};
  const int y = static_cast<int>(ymd.year());
  // Four-digit years keep the strings equally long, which lets the season lookups compare dates as
  // plain text.
  if (y < 0 || y > 9999) return {};
  return fmt::format("{:04}-{:02}-{:02}", y, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::optional<std::string> find_maneuvers_season(std::string_view date) {
  for (const auto& row : replay::event_calendar()) {
    // Text order equals date order for zero-padded dates, and both end days count. An empty date
    // sorts before any non-empty first day and so matches no season.
    if (row.key == kSeasonKind && row.first <= date && date <= row.last) return std::string(row.name);
  }
  return std::nullopt;
}

std::optional<std::string> current_maneuvers_season(std::int64_t now) {
  const std::string today = maneuvers_date(now);
  if (auto season = find_maneuvers_season(today)) return season;
  std::optional<std::string> begun;
  for (const auto& row : replay::event_calendar()) {
    // Later matches overwrite earlier ones, so between seasons the last begun row in calendar
    // order wins; this relies on the calendar listing seasons by ascending start.
    if (row.key == kSeasonKind && row.first <= today) begun = std::string(row.name);
  }
  return begun;
}

db::ManeuversTiers default_maneuvers_tiers() { return {{"Maneuvers November 2026", 11}}; }

Result<ManeuversContext> load_maneuvers_context(db::Connection& conn) {
  ManeuversContext context;
  context.tiers = default_maneuvers_tiers();
  if (auto text = db::get_setting(conn, "maneuvers_tiers")) {
    if (auto parsed = db::parse_maneuvers_tiers(*text); parsed.ok()) {
      // The user's entries are laid over the defaults season by season, so a season the setting
      // doesn't mention keeps its default tier.
      for (const auto& [season, tier] : *parsed) context.tiers[season] = tier;
    }
  }
  // Runs after the merge, so that a stored tier of 0 removes a default: with 0 for "Maneuvers
  // November 2026" the default 11 goes, and that season accepts any tier.
  std::erase_if(context.tiers, [](const auto& entry) { return entry.second < 1; });

  // Any non-zero integer marks the battle as Maneuvers and 0 marks it as not.
  VT_TRY_STATUS(conn.query_each("SELECT arena_id, maneuvers FROM mode_overrides", {}, [&](const db::Statement& row) {
    const db::Value id = row.column_value(0);
    const db::Value value = row.column_value(1);
    if (!id.is_text() || !value.is_int()) return true;
    context.overrides[id.as_text()] = value.as_i64() != 0;
    return true;
  }));
  // The size of the recording player's side in every skirmish. CROSS JOIN keeps SQLite reading
  // the few skirmishes first and their players by key, rather than every player row of the
  // database; the rows are the same.
  VT_TRY_STATUS(conn.query_each(
      "SELECT p.arena_id, count(*) FROM battles b CROSS JOIN battle_players p ON b.arena_id=p.arena_id AND "
      "p.team=b.team WHERE b.bonus_type IN (20,21) GROUP BY p.arena_id",
      {}, [&](const db::Statement& row) {
        const db::Value id = row.column_value(0);
        if (!id.is_text()) return true;
        context.team_sizes[id.as_text()] = row.column_i64(1);
        return true;
      }));
  return context;
}

Result<std::optional<std::int64_t>> season_tier(db::Connection& conn, std::string_view season) {
  // Loads the whole context for one tier, so a failure in either of its queries fails this call as
  // well.
  VT_TRY(ManeuversContext context, load_maneuvers_context(conn));
  auto it = context.tiers.find(std::string(season));
  if (it == context.tiers.end()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(it->second);
}

// The tests run in a fixed order and the first that fails supplies the reason. A tier 10 battle
// that passes the others in a season set to tier 11 gives "tier 10 tank; ... is tier 11".
ManeuversVerdict classify_maneuvers_battle(const ManeuversContext& context, const db::BattleRow& battle) {
  if (!is_clan_skirmish(battle.bonus_type)) return {false, "not a skirmish"};
  if (battle.gameplay != kEncounter) return {false, fmt::format("{} mode, not Encounter", battle.gameplay)};
  auto size = context.team_sizes.find(battle.arena_id);
  // A skirmish without player rows on the recording side has no entry and counts as 0 players, so
  // it is rejected.
  const std::int64_t players = size == context.team_sizes.end() ? 0 : size->second;
  if (players != kSideSize) return {false, fmt::format("{} players per team, not 7", players)};
  const auto season = find_maneuvers_season(maneuvers_date(battle.ts));
  if (!season) return {false, "outside a Maneuvers season"};
  auto tier = context.tiers.find(*season);
  if (tier == context.tiers.end()) return {true, fmt::format("7 v 7 Encounter skirmish in {} (any tier)", *season)};
  if (battle.tier != tier->second) {
    return {false, fmt::format("tier {} tank; {} is tier {}", battle.tier, *season, tier->second)};
  }
  return {true, fmt::format("7 v 7 Encounter skirmish in {}, tier {}", *season, tier->second)};
}

bool maneuvers_verdict(const ManeuversContext& context, const db::BattleRow& battle) {
  // A correction works in both directions and skips the test entirely, so even a battle of another
  // bonus type can be judged Maneuvers.
  if (auto it = context.overrides.find(battle.arena_id); it != context.overrides.end()) return it->second;
  return classify_maneuvers_battle(context, battle).maneuvers;
}

db::BattleRefs select_kind_battles(const db::BattleRefs& battles, const ManeuversContext& context,
                                   std::string_view kind) {
  db::BattleRefs out;
  const bool wanted = kind == kSeasonKind;
  for (const db::BattleRow* battle : battles) {
    const bool verdict = maneuvers_verdict(context, *battle);
    // A battle that is neither judged Maneuvers nor skirmish-like falls into neither kind.
    // count_kinds applies the same split, so change both together. The result points to the
    // caller's rows, which must outlive it.
    if (wanted ? verdict : (is_skirmish_like(battle->bonus_type) && !verdict)) out.push_back(battle);
  }
  return out;
}

KindCounts count_kinds(const db::BattleRefs& battles, const ManeuversContext& context) {
  KindCounts counts;
  for (const db::BattleRow* battle : battles) {
    const bool yes = maneuvers_verdict(context, *battle);
    if (yes) ++counts.maneuvers;
    if (!yes && is_skirmish_like(battle->bonus_type)) ++counts.skirmish;
  }
  return counts;
}

std::string default_kind(const std::optional<std::string>& kind, const KindCounts& counts) {
  if (kind) return *kind;
  // Counts of 0 and 3 give "skirmish"; 1 and 5 give "maneuvers", as do 0 and 0.
  return counts.maneuvers > 0 || counts.skirmish == 0 ? std::string(kSeasonKind) : std::string("skirmish");
}

}  // namespace vantrel::maneuvers
