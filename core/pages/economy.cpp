/*
 * Reads the filtered battles and the gross credits, groups the battles by tank, by play day and
 * into wins against the rest, and reduces the groups to JSON. One shared function works out the
 * figures of the whole set, both result groups and each tank, while days get plain totals. The
 * groups hold pointers to the page's battles, not copies. If either read fails, its error is the
 * answer.
 */
#include "core/pages/economy.h"

#include <sqlite3.h>

#include <map>
#include <vector>

#include "core/db/snapshot.h"
#include "core/db/sorting.h"

namespace vantrel::pages {

Json economy_figures(const GrossCredits& gross, const analytics::RowRefs& rows) {
  const std::size_t n = rows.size();
  // An empty set divides by 1, so its means come out as 0 instead of NaN.
  const double d = n == 0 ? 1.0 : static_cast<double>(n);
  double gross_sum = 0, net = 0, xp = 0, base_xp = 0, minutes = 0;
  std::int64_t losing = 0;
  for (const db::BattleRow* r : rows) {
    const auto g = gross.find(r->arena_id);
    gross_sum += g == gross.end() ? 0.0 : static_cast<double>(g->second);
    net += static_cast<double>(r->credits_net);
    xp += static_cast<double>(r->xp);
    base_xp += static_cast<double>(r->base_xp);
    // A battle of 510 seconds counts as (510 + 90) / 60 = 10 minutes, so a net of 5000 from it
    // alone is 30000 per hour.
    minutes += (static_cast<double>(r->duration) + static_cast<double>(kQueueSeconds)) / 60.0;
    if (r->credits_net < 0) ++losing;
  }
  Json o = Json::object();
  o["base_xp"] = json_number(base_xp / d);
  o["battles"] = static_cast<std::int64_t>(n);
  // Costs are derived, not read: gross 50000 with net 12000 gives 38000.
  o["costs"] = json_number((gross_sum - net) / d);
  o["gross"] = json_number(gross_sum / d);
  o["losing_share"] = json_number(100.0 * static_cast<double>(losing) / d);
  o["net"] = json_number(net / d);
  o["net_per_hour"] = json_number(minutes > 0 ? net / minutes * 60.0 : 0.0);
  o["net_total"] = json_number(net);
  o["xp"] = json_number(xp / d);
  o["xp_per_hour"] = json_number(minutes > 0 ? xp / minutes * 60.0 : 0.0);
  return o;
}

Result<GrossCredits> read_gross_credits(db::Connection& conn) {
  GrossCredits gross;
  // The scan ignores the page filter; the lookup by arena id picks out the battles that matter.
  VT_TRY_STATUS(conn.query_each("SELECT arena_id, credits_gross FROM battles", {}, [&](const db::Statement& s) {
    // A battle without gross credits (NULL, or a value of another kind) counts 0.
    if (s.column_type(0) == SQLITE_TEXT && s.column_type(1) == SQLITE_INTEGER) {
      gross.emplace(s.column_text(0), s.column_i64(1));
    }
    // Goes on to the next row, also after one that was skipped.
    return true;
  }));
  return gross;
}

Result<Json> compute_economy(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  VT_TRY(GrossCredits gross, read_gross_credits(conn));
  const analytics::RowRefs& rows = page.rows;

  std::map<std::int64_t, analytics::RowRefs> by_tank;
  // The ordered map gives the days in ascending order of their text.
  std::map<std::string, analytics::RowRefs> by_day;
  // Draws, like any result other than "win", go to the others and are reported under "loss".
  analytics::RowRefs wins, others;
  for (const db::BattleRow* r : rows) {
    by_tank[r->tank_id].push_back(r);
    by_day[r->play_day].push_back(r);
    (r->result == "win" ? wins : others).push_back(r);
  }

  std::vector<Json> tanks;
  tanks.reserve(by_tank.size());
  for (const auto& [id, refs] : by_tank) {
    Json t = economy_figures(gross, refs);
    // A group exists only once a battle was pushed into it, so there is a first row to name the
    // tank.
    t["tank"] = refs.front()->tank_name;
    t["tank_id"] = id;
    t["tier"] = refs.front()->tier;
    tanks.push_back(std::move(t));
  }
  db::sort_rows_by_battles(tanks);

  Json days = Json::array();
  for (const auto& [day, refs] : by_day) {
    std::int64_t net = 0, xp = 0;
    for (const db::BattleRow* r : refs) {
      net += r->credits_net;
      xp += r->xp;
    }
    days.push_back(Json{{"battles", static_cast<std::int64_t>(refs.size())}, {"date", day}, {"net", net}, {"xp", xp}});
  }

  Json out = Json::object();
  out["days"] = std::move(days);
  out["loss"] = economy_figures(gross, others);
  out["overall"] = economy_figures(gross, rows);
  out["tanks"] = Json(std::move(tanks));
  out["win"] = economy_figures(gross, wins);
  return out;
}

}  // namespace vantrel::pages
