/*
 * Compares either several tanks or two periods by their battle statistics. In both cases the first
 * set of battles opens a page and the later sets are read through it, so one context serves all
 * the aggregates. Tanks go through tank_entry one by one; periods go through summary_of, after
 * which win_share_z weighs the gap between their win shares and period_verdict words it. The
 * caller's filter is cloned before it is changed.
 */
#include "core/pages/compare.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "core/db/sorting.h"

namespace vantrel::pages {

namespace {

// Needs at least one row: front() and the credits average are undefined on an empty list, and the
// caller skips those. Name, tier, type, marks and pct come from the front row alone, while the
// stats cover all rows.
Json tank_entry(const db::StatsContext& context, std::int64_t id, const analytics::RowRefs& rows) {
  const db::BattleRow& newest = *rows.front();
  std::map<std::string, analytics::RowRefs> by_map;
  double credits = 0;
  for (const db::BattleRow* r : rows) {
    by_map[r->map_display].push_back(r);
    credits += static_cast<double>(r->credits_net);
  }
  Json maps = Json::object();
  for (const auto& [name, refs] : by_map) {
    const analytics::BattleStats st = analytics::aggregate_stats(context, refs);
    maps[name] = Json{{"battles", st.battles}, {"winrate", analytics::json_known(st, st.winrate)}};
  }
  std::optional<double> expected;
  // Looks up with find, so a tank without expected values leaves the figure empty.
  if (auto e = context.expected.find(id); e != context.expected.end()) expected = e->second.expDamage;

  Json t = Json::object();
  t["credits_net"] = json_number(credits / static_cast<double>(rows.size()));
  t["exp_damage"] = json_number(expected);
  t["maps"] = std::move(maps);
  t["marks"] = newest.marks_on_gun;
  t["name"] = newest.tank_name;
  t["pct"] = analytics::json_int(newest.damage_rating);
  t["stats"] = analytics::serialize_stats(analytics::aggregate_stats(context, rows));
  t["tank_id"] = id;
  t["tier"] = newest.tier;
  t["type"] = newest.tank_type;
  return t;
}

}  // namespace

Result<Json> build_tank_comparison(db::Connection& conn, const db::Filter& filter,
                                   const std::vector<std::int64_t>& ids) {
  Json tanks = Json::array();
  std::optional<db::PageBattles> page;
  for (const std::int64_t id : ids) {
    // Each requested tank in place of any the page filter names; every other condition stays.
    db::Filter one = analytics::clone_filter(filter);
    one.tank_id = id;
    db::BattleRefs rows;
    if (!page) {
      VT_TRY(db::PageBattles first, db::page_battles(conn, one));
      // The list is copied out before the page is moved into place, as first must not be read
      // after the move.
      rows = first.rows;
      page = std::move(first);
    } else {
      VT_TRY(rows, page->more(conn, one));
    }
    // A tank without matching battles gets no entry, so the result can be shorter than ids. The
    // rest keep the order of ids.
    if (rows.empty()) continue;
    tanks.push_back(tank_entry(page->context(), id, rows));
  }
  return Json{{"tanks", std::move(tanks)}};
}

namespace {

db::Filter period_filter(const db::Filter& filter, std::int64_t from, std::int64_t to) {
  // The period's bounds in place of the page's own time conditions.
  db::Filter period = analytics::clone_filter(filter);
  // The day condition would otherwise stay in force beside the two bounds.
  period.days.reset();
  period.since = from;
  period.until = to;
  return period;
}

PeriodSummary summary_of(const db::StatsContext& context, const db::BattleRefs& rows) {
  std::map<std::string, analytics::RowRefs> by_name;
  for (const db::BattleRow* r : rows) by_name[r->tank_name].push_back(r);
  std::vector<Json> list;
  list.reserve(by_name.size());
  for (const auto& [name, refs] : by_name) {
    const analytics::BattleStats st = analytics::aggregate_stats(context, refs);
    list.push_back(Json{{"battles", st.battles},
                        {"damage", analytics::json_known(st, st.damage)},
                        {"tank", name},
                        {"winrate", analytics::json_known(st, st.winrate)}});
  }
  // Most battles first; equal counts keep the order of the names.
  db::sort_rows_by_battles(list);
  // Cut after sorting, so the tanks with the most battles remain. The stats below still cover all
  // battles of the period.
  if (list.size() > kPeriodTanks) list.resize(kPeriodTanks);

  PeriodSummary out;
  out.stats = analytics::aggregate_stats(context, rows);
  out.tanks = Json(std::move(list));
  return out;
}

}  // namespace

// Serves a further period on a page that is already open; the period that opened it goes straight
// to summary_of.
Result<PeriodSummary> summarize_period(db::Connection& conn, db::PageBattles& page, const db::Filter& filter,
                                       std::int64_t from, std::int64_t to) {
  VT_TRY(db::BattleRefs rows, page.more(conn, period_filter(filter, from, to)));
  return summary_of(page.context(), rows);
}

// The two-proportion z-test with a pooled share, positive when a has the higher share. 60 wins of
// 100 against 45 of 100 give p = 0.525, v = 0.0049875 and a z of about 2.12.
double win_share_z(const analytics::BattleStats& a, const analytics::BattleStats& b) {
  // Battles left before their end have no result: counting them would pull a share down while
  // the win rates beside it leave them out.
  const double na = static_cast<double>(a.with_results);
  const double nb = static_cast<double>(b.with_results);
  // A period without a single result has no share to compare, and its count would be a zero
  // divisor below.
  if (na < 1 || nb < 1) return 0;
  const double wa = static_cast<double>(a.wins);
  const double wb = static_cast<double>(b.wins);
  const double p = (wa + wb) / (na + nb);
  const double v = (1 - p) * p * (1 / na + 1 / nb);
  // The variance is 0 when the two periods together hold only wins or no wins; the shares are then
  // equal, and dividing would give NaN.
  if (v == 0) return 0;
  return (wa / na - wb / nb) / std::sqrt(v);
}

// The sign only tells which period did better, so the size alone decides; a value exactly on the
// bound is "significant".
const char* period_verdict(double z) { return std::abs(z) >= kSignificantZ ? "significant" : "within normal variance"; }

Result<Json> build_period_comparison(db::Connection& conn, const db::Filter& filter, std::int64_t a_from,
                                     std::int64_t a_to, std::int64_t b_from, std::int64_t b_to) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, period_filter(filter, a_from, a_to)));
  PeriodSummary a = summary_of(page.context(), page.rows);
  VT_TRY(PeriodSummary b, summarize_period(conn, page, filter, b_from, b_to));
  const double z = win_share_z(a.stats, b.stats);
  Json out = Json::object();
  out["a"] = analytics::serialize_stats(a.stats);
  out["a_tanks"] = std::move(a.tanks);
  out["b"] = analytics::serialize_stats(b.stats);
  out["b_tanks"] = std::move(b.tanks);
  out["verdict"] = period_verdict(z);
  out["z"] = json_number(z);
  return out;
}

}  // namespace vantrel::pages
