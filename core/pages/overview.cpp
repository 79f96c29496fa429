/*
 * Builds the overview page from one load of the filtered battles. A shared helper computes the
 * figures, loading earlier battles through the same page object when the filter has a day window.
 * The text form then adds the chart series as ready-made JSON, and the value form parses that
 * text, so the two cannot drift apart. The summary takes the helper's result alone and never
 * builds the series. The code relies on the rows being ordered newest first.
 */
#include "core/pages/overview.h"

#include <map>
#include <string>
#include <string_view>

#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/writer.h"
#include "core/pages/sessions.h"

namespace vantrel::pages {

// Absent optional fields add 0 to their sum, yet their battle still counts in the divisor. Callers
// that want averages over extended results only must filter the rows first, as overview_members
// does.
Json extra_rates(const analytics::RowRefs& rows) {
  if (rows.empty()) return nullptr;
  std::int64_t sniper = 0, damage = 0, unseen = 0, received = 0, first_blood = 0, bounces = 0, spg_stuns = 0, spg = 0,
               free_xp = 0, bonds = 0;
  for (const auto* r : rows) {
    sniper += r->sniper_damage.value_or(0);
    damage += r->damage;
    unseen += r->damage_unseen.value_or(0);
    received += r->damage_received;
    if (r->first_blood.value_or(false)) ++first_blood;
    bounces += r->bounces.value_or(0);
    if (r->tank_type == "SPG") {
      ++spg;
      spg_stuns += r->stuns.value_or(0);
    }
    free_xp += r->free_xp.value_or(0);
    bonds += r->bonds.value_or(0);
  }
  const double n = static_cast<double>(rows.size());
  auto d = [](std::int64_t v) { return static_cast<double>(v); };
  Json o = Json::object();
  o["battles"] = static_cast<std::int64_t>(rows.size());
  // Shares divide totals by totals instead of averaging per battle. With 300 of 1000 damage in one
  // battle and 0 of 2000 in another, the share is 300 / 3000 = 10 percent, not 15. A total of 0
  // gives null, since no share exists.
  o["sniper_share"] = damage != 0 ? json_number(100.0 * d(sniper) / d(damage)) : Json(nullptr);
  o["sniper_per_battle"] = json_number(d(sniper) / n);
  o["unseen_share"] = received != 0 ? json_number(100.0 * d(unseen) / d(received)) : Json(nullptr);
  o["unseen_per_battle"] = json_number(d(unseen) / n);
  o["first_blood_rate"] = json_number(100.0 * d(first_blood) / n);
  o["bounces_per_battle"] = json_number(d(bounces) / n);
  // Stuns are divided by the SPG battles, not by n: 12 stuns in 4 SPG battles among 40 battles
  // give 3.
  o["stuns_per_spg_battle"] = spg > 0 ? json_number(d(spg_stuns) / d(spg)) : Json(nullptr);
  o["free_xp_per_battle"] = json_number(d(free_xp) / n);
  o["bonds"] = json_number(d(bonds));
  return o;
}

namespace {

constexpr std::int64_t kOverviewSessionGap = 21600;
constexpr std::size_t kMinClassBattles = 10;

}  // namespace

// Writes compact JSON by hand, with the keys in alphabetical order. The reserve of 96 bytes a
// battle is an estimate that saves reallocations; longer entries still fit, because the string
// grows.
void append_overview_series(std::string& out, const analytics::RowRefs& rows) {
  out.reserve(out.size() + rows.size() * 96);
  out += '[';
  // Rows come newest first and the chart wants oldest first, hence the reverse walk.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const db::BattleRow& r = **it;
    if (it != rows.rbegin()) out += ',';
    out += "{\"assist\":";
    append_json_int(out, r.assist);
    out += ",\"damage\":";
    append_json_int(out, r.damage);
    out += ",\"ts\":";
    append_json_int(out, r.ts);
    out += ",\"win\":";
    append_json_bool(out, r.result == "win");
    out += ",\"wn8\":";
    if (r.wn8) {
      append_json_number(out, *r.wn8);
    } else {
      out += "null";
    }
    out += ",\"xp\":";
    append_json_int(out, r.xp);
    out += '}';
  }
  out += ']';
}

namespace {

// Every member of the page but the series, from the page's battles.
Result<Json> overview_members(db::Connection& conn, const db::Filter& filter, db::PageBattles& page) {
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& rows = page.rows;
  const analytics::RowRefs& all = rows;

  Json out = Json::object();
  out["stats"] = analytics::serialize_stats(analytics::aggregate_stats(context, all));

  out["previous"] = nullptr;
  if (filter.days) {
    const std::int64_t d = *filter.days;
    // The window is doubled and its newer half dropped afterwards: for 7 days, 14 are asked for
    // and those before the start of the current 7 are kept.
    db::Filter wider = analytics::clone_filter(filter);
    // Saturates instead of overflowing on an absurd window.
    wider.days = d > INT64_MAX / 2 ? INT64_MAX : (d < INT64_MIN / 2 ? INT64_MIN : 2 * d);
    const std::string start = db::window_start_date(context.today, d);
    // Only the days before the current window are kept of this load, so it stops two days into
    // that window instead of reading it a second time (a battle after midnight may still count
    // towards the evening before, never further back).
    if (const auto midnight = db::local_midnight(start)) {
      const std::int64_t stop = *midnight + 2 * 86400;
      // An earlier end set by the filter itself stays in force.
      if (!wider.until || *wider.until > stop) wider.until = stop;
    }
    VT_TRY(analytics::RowRefs earlier, page.more(conn, wider));
    analytics::RowRefs before;
    for (const auto* r : earlier) {
      // Days are compared as text, so both sides need a form whose text order is the date order.
      // This test, not the load's bounds, decides what belongs to the previous window.
      if (r->play_day < start) before.push_back(r);
    }
    out["previous"] = analytics::serialize_stats(analytics::aggregate_stats(context, before));
  }

  const std::vector<Session> sessions = split_sessions(rows, kOverviewSessionGap);
  out["last_session"] = sessions.empty() ? Json(nullptr) : session_summary(context, sessions.front());

  // Battles come in runs of one play day: the day of the row before is tried first.
  std::map<std::string_view, analytics::RowRefs> days;
  // Points into a std::map value. It stays valid while further days are inserted, because map
  // nodes do not move.
  analytics::RowRefs* day_rows = nullptr;
  std::string_view day_of_rows;
  for (const auto* r : all) {
    if (!day_rows || r->play_day != day_of_rows) {
      day_of_rows = r->play_day;
      day_rows = &days[day_of_rows];
    }
    day_rows->push_back(r);
  }
  Json daily = Json::array();
  // The map is ordered by its day text, so the daily list comes out in ascending order.
  for (const auto& [day, refs] : days) {
    const analytics::BattleStats st = analytics::aggregate_stats(context, refs);
    daily.push_back(Json{{"date", std::string(day)},
                         {"battles", st.battles},
                         {"winrate", json_known(st, st.winrate)},
                         {"damage", json_known(st, st.damage)},
                         {"wn8", json_number(st.wn8)}});
  }
  out["daily"] = std::move(daily);

  // The player the page names is the user's own account, by the same rule as the settings.
  out["player_name"] = nullptr;
  out["account_id"] = nullptr;
  // The account's own stored name wins; without one, the name in its newest battle is used. That
  // lookup ignores the page filter, and if it fails the name stays null without failing the page.
  if (auto own = db::resolve_own_account(conn)) {
    if (!rows.empty()) out["account_id"] = own->id;  // null when the filter leaves no battle
    std::optional<std::string> name;
    if (!own->name.empty()) {
      name = own->name;
    } else if (auto newest = conn.query_row(
                   "SELECT player_name FROM battles WHERE account_id=?1 ORDER BY ts DESC LIMIT 1", {own->id});
               newest.ok() && newest.value()) {
      name = newest.value()->opt_text(0);
    }
    if (name) out["player_name"] = *name;
  }

  std::map<std::string_view, std::int64_t> class_counts;
  // Battles without a tank type are counted under "unknown" here, while the per-class rates below
  // leave them out.
  for (const auto* r : all) ++class_counts[r->tank_type.empty() ? std::string_view("unknown") : r->tank_type];
  Json mix = Json::object();
  for (const auto& [cls, count] : class_counts) mix[std::string(cls)] = count;
  out["class_mix"] = std::move(mix);

  analytics::RowRefs extended;
  std::map<std::string_view, analytics::RowRefs> by_class;
  for (const auto* r : all) {
    // The presence of sniper damage decides whether a battle counts as having extended results.
    // Battles without it would otherwise pull the averages down with zeros.
    if (!r->sniper_damage) continue;
    extended.push_back(r);
    if (!r->tank_type.empty()) by_class[r->tank_type].push_back(r);
  }
  Json classes = Json::array();
  for (const auto& [cls, refs] : by_class) {
    // Classes with fewer than 10 such battles get no entry of their own, but their battles still
    // count in "all".
    if (refs.size() < kMinClassBattles) continue;
    Json entry = extra_rates(refs);
    entry["class"] = std::string(cls);
    classes.push_back(std::move(entry));
  }
  out["extra"] = Json{{"all", extra_rates(extended)}, {"by_class", std::move(classes)}};

  // This total covers the whole table, regardless of the filter. The count the page already holds
  // saves a query when there is one.
  if (const auto stored = page.stored_count()) {
    out["total_battles_in_db"] = *stored;
  } else {
    VT_TRY(auto count, conn.query_row("SELECT count(*) FROM battles", {}));
    out["total_battles_in_db"] = count ? count->i64(0) : 0;
  }
  return out;
}

}  // namespace

Result<Json> compute_overview(db::Connection& conn, db::Filter filter) {
  VT_TRY(std::string text, overview_text(conn, std::move(filter)));
  return Json::parse(text);
}

Result<Json> compute_overview_summary(db::Connection& conn, const db::Filter& filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  return overview_members(conn, filter, page);
}

Result<std::string> overview_text(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  VT_TRY(Json out, overview_members(conn, filter, page));
  // One point per battle, oldest first: 50,000 battles make a text of megabytes, written directly.
  std::string series;
  append_overview_series(series, page.rows);
  std::vector<std::pair<std::string, std::string>> raw;
  // The series is handed over as finished text, so no JSON value is built for each battle.
  raw.emplace_back("series", std::move(series));  // moved, where a braced list would copy it
  return dump_object_with(out, std::move(raw));
}

}  // namespace vantrel::pages
