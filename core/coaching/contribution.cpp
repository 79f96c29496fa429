#include "core/coaching/contribution.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/db/snapshot.h"
#include "core/util/format.h"

namespace vantrel::coaching {
namespace {

constexpr const char* kShotsSql = "SELECT t, target FROM shots WHERE arena_id=?1 AND attacker=?2 AND damage>0";
// A hit is the user's when one of the user's damaging shots at the same vehicle is this close in time.
constexpr double kShotMatch = 0.6;

struct Shot {
  double t = 0;
  std::int64_t target = 0;
};

// A probability as a percentage with one decimal (halves away from zero).
double percent(double p) { return std::round(1000 * p) / 10; }

Result<std::vector<Shot>> read_shots(db::Connection& conn, const std::string& arena_id, std::int64_t vehicle) {
  VT_TRY(db::Statement * stmt, conn.cached(kShotsSql));
  VT_TRY_STATUS(stmt->bind({arena_id, vehicle}));
  std::vector<Shot> shots;
  for (;;) {
    auto more = stmt->step();
    if (!more.ok()) {
      stmt->reset();
      return std::move(more).error();
    }
    if (!*more) break;
    const int t_type = stmt->column_type(0);
    if ((t_type != SQLITE_INTEGER && t_type != SQLITE_FLOAT) || stmt->column_type(1) != SQLITE_INTEGER) continue;
    shots.push_back(Shot{stmt->column_f64(0), stmt->column_i64(1)});
  }
  stmt->reset();
  return shots;
}

Json moment_json(const Moment& m) {
  return Json{{"change", json_number(m.change)}, {"damage", m.damage}, {"kind", m.kind}, {"t", json_number(m.t)}};
}

// The sorting key of a moment: its absolute change, a change that is not a number as 0.
double size_of(const Moment& m) { return std::isnan(m.change) ? 0 : std::fabs(m.change); }

}  // namespace

void keep_biggest_moments(std::vector<Moment>& moments) {
  std::stable_sort(moments.begin(), moments.end(),
                   [](const Moment& a, const Moment& b) { return size_of(a) > size_of(b); });
  if (moments.size() > 5) moments.resize(5);
}

Result<std::optional<Json>> battle_contribution_of(db::Connection& conn, const std::string& arena_id,
                                                   const WinModel& model) {
  VT_TRY(std::optional<ContributionBattle> loaded, load_contribution_battle(conn, arena_id));
  if (!loaded) return std::optional<Json>();
  const ContributionBattle& b = *loaded;
  const std::int64_t me = b.user_vehicles.front();
  VT_TRY(const std::vector<Shot> shots, read_shots(conn, arena_id, me));

  HitPoints hp = b.start_hp;
  double dealt = 0, lost = 0, enemy_total = 0;
  std::int64_t damage_counted = 0;
  std::vector<std::pair<double, double>> curve;
  curve.reserve(b.hits.size() + 1);
  std::vector<Moment> moments;
  curve.emplace_back(0.0, percent(win_probability(model, battle_state_at(hp, b, b.team), 0, b.duration)));
  for (const HitEvent& hit : b.hits) {
    const double before = win_probability(model, battle_state_at(hp, b, b.team), hit.t, b.duration);
    const auto entry = hp.find(hit.vehicle_id);
    const bool was_alive = entry != hp.end() && entry->second > 0;
    apply_hit(hp, hit);
    const double after = win_probability(model, battle_state_at(hp, b, b.team), hit.t, b.duration);
    const bool destroyed = was_alive && hp[hit.vehicle_id] <= 0;
    const double change = (after - before) * 100;
    const auto team = b.teams.find(hit.vehicle_id);
    const bool own_side = team != b.teams.end() && team->second == b.team;
    if (own_side) {
      if (hit.vehicle_id == me) {
        moments.push_back(Moment{change, hit.amount, destroyed ? "destroyed" : "hit_taken", hit.t});
        lost += change;
      }
    } else {
      enemy_total += change;
      const bool mine = std::any_of(shots.begin(), shots.end(), [&](const Shot& s) {
        return s.target == hit.vehicle_id && std::fabs(s.t - hit.t) <= kShotMatch;
      });
      if (mine) {
        moments.push_back(Moment{change, hit.amount, destroyed ? "kill" : "hit", hit.t});
        dealt += change;
        damage_counted += hit.amount;
      }
    }
    curve.emplace_back(hit.t, percent(after));
  }
  keep_biggest_moments(moments);
  Json listed = Json::array();
  for (const Moment& m : moments) listed.push_back(moment_json(m));
  Json out{{"curve", points_to_json(curve)},
           {"damage_counted", damage_counted},
           {"dealt", json_number(dealt)},
           {"lost", json_number(lost)},
           {"moments", std::move(listed)},
           {"score", json_number(lost + dealt)},
           {"share", enemy_total > 0 ? json_number(dealt / enemy_total * 100) : Json(nullptr)}};
  return std::optional<Json>(std::move(out));
}

Result<std::optional<Json>> contribution_row_json(db::Connection& conn, const db::BattleRow& row,
                                                  const WinModel& model) {
  if (!row.has_telemetry) return std::optional<Json>();
  VT_TRY(std::optional<Json> c, battle_contribution_of(conn, row.arena_id, model));
  if (!c) return std::optional<Json>();
  const auto copied = [&](const char* key) { return c->contains(key) ? (*c)[key] : Json(nullptr); };
  Json out{{"arena_id", row.arena_id}, {"damage", row.damage},       {"damage_counted", copied("damage_counted")},
           {"dealt", copied("dealt")}, {"lost", copied("lost")},     {"map", row.map_display},
           {"result", row.result},     {"score", copied("score")},   {"share", copied("share")},
           {"tank", row.tank_name},    {"tank_type", row.tank_type}, {"ts", row.ts}};
  return std::optional<Json>(std::move(out));
}

Result<Json> contribution_over(db::Connection& conn, const db::Filter& filter) {
  VT_TRY(WinModel model, fit_win_model(conn));
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  Json battles = Json::array();
  for (const db::BattleRow* row : page.rows) {
    VT_TRY(std::optional<Json> listed, contribution_row_json(conn, *row, model));
    if (listed) battles.push_back(std::move(*listed));
  }
  Json weights = Json::array();
  for (double w : model.w) weights.push_back(json_number(w));
  return Json{{"battles", std::move(battles)}, {"model", std::move(weights)}};
}

}  // namespace vantrel::coaching
