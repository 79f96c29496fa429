/*
 * Stores the user's corrections: a row per battle in mode_overrides, and all season tiers together
 * as one JSON object in a setting.
 */
#include "core/maneuvers/corrections.h"

#include "core/util/json.h"

namespace vantrel::maneuvers {

Status store_override(db::Connection& conn, std::string_view arena_id, std::optional<bool> maneuvers,
                      const std::optional<std::string>& note) {
  // No value means withdrawing the correction, so the row is deleted and the note is ignored.
  if (!maneuvers) {
    VT_TRY(auto removed, conn.execute("DELETE FROM mode_overrides WHERE arena_id=?1", {std::string(arena_id)}));
    (void)removed;
    return {};
  }
  // Correcting the same battle again replaces its verdict, note and time.
  VT_TRY(auto written,
         conn.execute(
             "INSERT INTO mode_overrides(arena_id, maneuvers, note, ts) VALUES (?1, ?2, ?3, strftime('%s','now'))\n"
             "ON CONFLICT(arena_id) DO UPDATE SET maneuvers=excluded.maneuvers, note=excluded.note, ts=excluded.ts",
             {std::string(arena_id), *maneuvers ? 1 : 0, note}));
  (void)written;
  return {};
}

std::string write_maneuvers_tiers(const db::ManeuversTiers& tiers) {
  std::string out = "{";
  bool first = true;
  for (const auto& [season, tier] : tiers) {
    if (!first) out += ',';
    first = false;
    // Going through Json quotes and escapes the season name.
    out += to_compact(Json(season));
    out += ':';
    out += std::to_string(tier);
  }
  out += '}';
  return out;
}

Status store_season_tier(db::Connection& conn, std::string_view season, std::int64_t tier) {
  db::ManeuversTiers tiers;
  // The setting holds every season, so the others are read first and written back with the new
  // tier. Text that does not parse counts as an empty set.
  if (auto text = db::get_setting(conn, "maneuvers_tiers")) {
    if (auto parsed = db::parse_maneuvers_tiers(*text); parsed.ok()) tiers = std::move(parsed).value();
  }
  tiers[std::string(season)] = tier;
  return db::set_setting(conn, "maneuvers_tiers", write_maneuvers_tiers(tiers));
}

}  // namespace vantrel::maneuvers
