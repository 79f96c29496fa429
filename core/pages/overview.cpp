#include "core/pages/overview.h"

#include <map>
#include <string>

#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/writer.h"
#include "core/pages/sessions.h"

namespace vantrel::analytics {

Json extra_rates(const RowRefs& rows) {
  if (rows.empty()) return nullptr;
  std::int64_t sniper = 0, damage = 0, unseen = 0, received = 0, first_blood = 0, bounces = 0, spg_stuns = 0,
               spg = 0, free_xp = 0, bonds = 0;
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
  o["sniper_share"] = damage != 0 ? json_number(100.0 * d(sniper) / d(damage)) : Json(nullptr);
  o["sniper_per_battle"] = json_number(d(sniper) / n);
  o["unseen_share"] = received != 0 ? json_number(100.0 * d(unseen) / d(received)) : Json(nullptr);
  o["unseen_per_battle"] = json_number(d(unseen) / n);
  o["first_blood_rate"] = json_number(100.0 * d(first_blood) / n);
  o["bounces_per_battle"] = json_number(d(bounces) / n);
  o["stuns_per_spg_battle"] = spg > 0 ? json_number(d(spg_stuns) / d(spg)) : Json(nullptr);
  o["free_xp_per_battle"] = json_number(d(free_xp) / n);
  o["bonds"] = json_number(d(bonds));
  return o;
}

namespace {

constexpr std::int64_t kOverviewSessionGap = 21600;
constexpr std::size_t kMinClassBattles = 10;

}  // namespace

Result<Json> compute_overview(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const RowRefs& rows = page.rows;
  const RowRefs& all = rows;

  Json out = Json::object();
  out["stats"] = serialize_stats(aggregate_stats(context, all));

  out["previous"] = nullptr;
  if (filter.days) {
    const std::int64_t d = *filter.days;
    db::Filter wider = clone_filter(filter);
    // Saturates instead of overflowing on an absurd window.
    wider.days = d > INT64_MAX / 2 ? INT64_MAX : (d < INT64_MIN / 2 ? INT64_MIN : 2 * d);
    const std::string start = db::window_start_date(context.today, d);
    // Only the days before the current window are kept of this load, so it stops two days into
    // that window instead of reading it a second time (a battle after midnight may still count
    // towards the evening before, never further back).
    if (const auto midnight = db::local_midnight(start)) {
      const std::int64_t stop = *midnight + 2 * 86400;
      if (!wider.until || *wider.until > stop) wider.until = stop;
    }
    VT_TRY(RowRefs earlier, page.more(conn, wider));
    RowRefs before;
    for (const auto* r : earlier) {
      if (r->play_day < start) before.push_back(r);
    }
    out["previous"] = serialize_stats(aggregate_stats(context, before));
  }

  const std::vector<Session> sessions = split_sessions(rows, kOverviewSessionGap);
  out["last_session"] = sessions.empty() ? Json(nullptr) : session_summary(context, sessions.front());

  Json series = Json::array();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const db::BattleRow& r = **it;
    series.push_back(Json{{"ts", r.ts},
                          {"damage", r.damage},
                          {"assist", r.assist},
                          {"xp", r.xp},
                          {"win", r.result == "win"},
                          {"wn8", json_number(r.wn8)}});
  }
  out["series"] = std::move(series);

  std::map<std::string, RowRefs> days;
  for (const auto* r : all) days[r->play_day].push_back(r);
  Json daily = Json::array();
  for (const auto& [day, refs] : days) {
    const BattleStats st = aggregate_stats(context, refs);
    daily.push_back(Json{{"date", day},
                         {"battles", st.battles},
                         {"winrate", json_number(st.winrate)},
                         {"damage", json_number(st.damage)},
                         {"wn8", json_number(st.wn8)}});
  }
  out["daily"] = std::move(daily);

  // The player the page names is the user's own account, by the same rule as the settings.
  out["player_name"] = nullptr;
  out["account_id"] = nullptr;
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

  Json mix = Json::object();
  for (const auto* r : all) {
    const std::string& cls = r->tank_type.empty() ? std::string("unknown") : r->tank_type;
    Json& count = mix[cls];
    count = count.is_null() ? 1 : count.get<std::int64_t>() + 1;
  }
  out["class_mix"] = std::move(mix);

  RowRefs extended;
  std::map<std::string, RowRefs> by_class;
  for (const auto* r : all) {
    if (!r->sniper_damage) continue;
    extended.push_back(r);
    if (!r->tank_type.empty()) by_class[r->tank_type].push_back(r);
  }
  Json classes = Json::array();
  for (const auto& [cls, refs] : by_class) {
    if (refs.size() < kMinClassBattles) continue;
    Json entry = extra_rates(refs);
    entry["class"] = cls;
    classes.push_back(std::move(entry));
  }
  out["extra"] = Json{{"all", extra_rates(extended)}, {"by_class", std::move(classes)}};

  VT_TRY(auto count, conn.query_row("SELECT count(*) FROM battles", {}));
  out["total_battles_in_db"] = count ? count->i64(0) : 0;
  return out;
}

}  // namespace vantrel::analytics
