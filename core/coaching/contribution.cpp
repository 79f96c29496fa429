#include "core/coaching/contribution.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/side_reads.h"
#include "core/db/snapshot.h"
#include "core/util/format.h"
#include "core/util/json_text.h"

namespace vantrel::coaching {
namespace {

constexpr const char* kShotsSql = "SELECT t, target FROM shots WHERE arena_id=?1 AND attacker=?2 AND damage>0";
constexpr const char* kAllShotsSql = "SELECT arena_id, attacker, t, target FROM shots WHERE damage>0";
// A hit is the user's when one of the user's damaging shots at the same vehicle is this close in time.
constexpr double kShotMatch = 0.6;

struct Shot {
  double t = 0;
  std::int64_t target = 0;
};

// A probability as a percentage with one decimal (halves away from zero).
double percent(double p) { return std::round(1000 * p) / 10; }

// The time and target of a shot row, or nothing when they cannot be read.
std::optional<Shot> shot_at(const db::Statement& s, int t_column) {
  const int t_type = s.column_type(t_column);
  if ((t_type != SQLITE_INTEGER && t_type != SQLITE_FLOAT) || s.column_type(t_column + 1) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return Shot{s.column_f64(t_column), s.column_i64(t_column + 1)};
}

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
    if (auto shot = shot_at(*stmt, 0)) shots.push_back(*shot);
  }
  stmt->reset();
  return shots;
}

// The damaging shots of the given battles read in one pass over the table, each with its
// attacker (rows whose attacker is not an integer cannot be any vehicle's), in table order.
struct ShotBy {
  std::int64_t attacker = 0;
  Shot shot;
};
using ShotsByArena = std::unordered_map<std::string, std::vector<ShotBy>>;

Result<ShotsByArena> read_all_shots(db::Connection& conn, const std::unordered_set<std::string>& arenas) {
  ShotsByArena out;
  // A battle's shots lie together in the table: the arena id is looked up once per run of them.
  std::string arena;
  bool looked = false;
  std::vector<ShotBy>* kept = nullptr;
  VT_TRY_STATUS(conn.query_each(kAllShotsSql, {}, [&](const db::Statement& s) {
    if (s.column_type(0) != SQLITE_TEXT || s.column_type(1) != SQLITE_INTEGER) return true;
    auto shot = shot_at(s, 2);
    if (!shot) return true;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 0));
    const std::string_view id(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), 0)));
    if (!looked || id != arena) {
      looked = true;
      arena.assign(id);
      kept = arenas.count(arena) ? &out[arena] : nullptr;
    }
    if (kept) kept->push_back(ShotBy{s.column_i64(1), *shot});
    return true;
  }));
  return out;
}

// What read_shots gives for the battle and the vehicle, taken from the whole table's shots.
std::vector<Shot> shots_of(const ShotsByArena& all, const std::string& arena_id, std::int64_t vehicle) {
  std::vector<Shot> shots;
  const auto it = all.find(arena_id);
  if (it == all.end()) return shots;
  for (const ShotBy& s : it->second) {
    if (s.attacker == vehicle) shots.push_back(s.shot);
  }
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

namespace {

// One battle's contribution before it is written out.
struct Contribution {
  std::vector<std::pair<double, double>> curve;
  std::vector<Moment> moments;  // the five kept
  double dealt = 0, lost = 0, enemy_total = 0;
  std::int64_t damage_counted = 0;

  double score() const { return lost + dealt; }
  std::optional<double> share() const {
    if (!(enemy_total > 0)) return std::nullopt;
    return dealt / enemy_total * 100;
  }
};

// The battle's hits replayed through the model, the user's shots claiming theirs.
Contribution replay_contribution(const ContributionBattle& b, const std::vector<Shot>& shots, const WinModel& model) {
  const std::int64_t me = b.user_vehicles.front();
  Contribution c;
  BattleTally tally(b.start_hp, b, b.team);
  c.curve.reserve(b.hits.size() + 1);
  c.curve.emplace_back(0.0, percent(win_probability(model, tally.state(), 0, b.duration)));
  for (const HitEvent& hit : b.hits) {
    const double before = win_probability(model, tally.state(), hit.t, b.duration);
    const bool was_alive = tally.apply(hit);
    const double after = win_probability(model, tally.state(), hit.t, b.duration);
    const bool destroyed = was_alive && tally.hit_points().at(hit.vehicle_id) <= 0;
    const double change = (after - before) * 100;
    if (tally.own_side(hit.vehicle_id)) {
      if (hit.vehicle_id == me) {
        c.moments.push_back(Moment{change, hit.amount, destroyed ? "destroyed" : "hit_taken", hit.t});
        c.lost += change;
      }
    } else {
      c.enemy_total += change;
      const bool mine = std::any_of(shots.begin(), shots.end(), [&](const Shot& s) {
        return s.target == hit.vehicle_id && std::fabs(s.t - hit.t) <= kShotMatch;
      });
      if (mine) {
        c.moments.push_back(Moment{change, hit.amount, destroyed ? "kill" : "hit", hit.t});
        c.dealt += change;
        c.damage_counted = saturating_sub(c.damage_counted, -hit.amount);
      }
    }
    c.curve.emplace_back(hit.t, percent(after));
  }
  keep_biggest_moments(c.moments);
  return c;
}

Result<std::optional<Contribution>> contribution_of(db::Connection& conn, const std::string& arena_id,
                                                    const WinModel& model) {
  VT_TRY(std::optional<ContributionBattle> loaded, load_contribution_battle(conn, arena_id));
  if (!loaded) return std::optional<Contribution>();
  VT_TRY(const std::vector<Shot> shots, read_shots(conn, arena_id, loaded->user_vehicles.front()));
  return std::optional<Contribution>(replay_contribution(*loaded, shots, model));
}

// The battle's row as compact JSON text, its keys in ascending order.
Status append_row(std::string& out, const db::BattleRow& row, const Contribution& c) {
  out += "{\"arena_id\":";
  VT_TRY_STATUS(append_json_text(out, row.arena_id));
  out += ",\"damage\":";
  append_json_int(out, row.damage);
  out += ",\"damage_counted\":";
  append_json_int(out, c.damage_counted);
  out += ",\"dealt\":";
  append_json_number(out, c.dealt);
  out += ",\"lost\":";
  append_json_number(out, c.lost);
  out += ",\"map\":";
  VT_TRY_STATUS(append_json_text(out, row.map_display));
  out += ",\"result\":";
  VT_TRY_STATUS(append_json_text(out, row.result));
  out += ",\"score\":";
  append_json_number(out, c.score());
  out += ",\"share\":";
  if (auto share = c.share()) {
    append_json_number(out, *share);
  } else {
    out += "null";
  }
  out += ",\"tank\":";
  VT_TRY_STATUS(append_json_text(out, row.tank_name));
  out += ",\"tank_type\":";
  VT_TRY_STATUS(append_json_text(out, row.tank_type));
  out += ",\"ts\":";
  append_json_int(out, row.ts);
  out += '}';
  return {};
}

// The row's text, or nothing for a battle without telemetry or a contribution.
Result<std::optional<std::string>> row_text(db::Connection& conn, const db::BattleRow& row, const WinModel& model) {
  if (!row.has_telemetry) return std::optional<std::string>();
  VT_TRY(std::optional<Contribution> c, contribution_of(conn, row.arena_id, model));
  if (!c) return std::optional<std::string>();
  std::string out;
  VT_TRY_STATUS(append_row(out, row, *c));
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::optional<Json>> battle_contribution_of(db::Connection& conn, const std::string& arena_id,
                                                   const WinModel& model) {
  VT_TRY(std::optional<Contribution> c, contribution_of(conn, arena_id, model));
  if (!c) return std::optional<Json>();
  Json moments = Json::array();
  for (const Moment& m : c->moments) moments.push_back(moment_json(m));
  Json out{{"curve", points_to_json(c->curve)}, {"damage_counted", c->damage_counted},
           {"dealt", json_number(c->dealt)},    {"lost", json_number(c->lost)},
           {"moments", std::move(moments)},     {"score", json_number(c->score())},
           {"share", json_number(c->share())}};
  return std::optional<Json>(std::move(out));
}

Result<std::optional<Json>> contribution_row_json(db::Connection& conn, const db::BattleRow& row,
                                                  const WinModel& model) {
  VT_TRY(std::optional<std::string> text, row_text(conn, row, model));
  if (!text) return std::optional<Json>();
  return std::optional<Json>(Json::parse(*text));
}

namespace {

// Battles with a track per run below which they are loaded on one connection, and the most runs.
constexpr std::size_t kBattlesPerRun = 256;
constexpr std::size_t kMostRuns = db::kMostSideRuns;

// The page's battles with a track and what they are replayed from, in the page's order, all in
// one read of the database. The listed battles' rows and shots are read table by table: one pass
// over each rather than two statements per battle; the players and hits are read battle by
// battle as for one battle, in runs side by side on connections that see the same data.
Status read_contribution_battles(db::Connection& conn, const db::Filter& filter, std::optional<db::PageBattles>& page,
                                 ShotsByArena& shots,
                                 std::vector<std::pair<const db::BattleRow*, ContributionBattle>>& battles) {
  VT_TRY(page, db::page_battles(conn, filter));
  std::unordered_set<std::string> listed;
  for (const db::BattleRow* row : page->rows) {
    if (row->has_telemetry) listed.insert(row->arena_id);
  }
  db::SideReads reads(conn, listed.size(), kBattlesPerRun, kMostRuns);
  std::unordered_map<std::string, BattleHead> heads;
  if (!listed.empty()) {
    VT_TRY(shots, read_all_shots(conn, listed));
    VT_TRY(heads, read_battle_heads(conn));
  }
  std::vector<std::pair<const db::BattleRow*, const BattleHead*>> wanted;
  for (const db::BattleRow* row : page->rows) {
    if (!row->has_telemetry) continue;
    const auto head = heads.find(row->arena_id);
    if (head != heads.end()) wanted.emplace_back(row, &head->second);
  }
  std::vector<std::vector<std::pair<const db::BattleRow*, ContributionBattle>>> loaded(reads.runs());
  // The error of the lowest run that met one: the first in the page's order.
  VT_TRY_STATUS(
      reads.split(wanted.size(), [&](std::size_t k, db::Connection& c, std::size_t begin, std::size_t end) -> Status {
        for (std::size_t i = begin; i < end; ++i) {
          const auto [row, head] = wanted[i];
          VT_TRY(std::optional<ContributionBattle> battle, load_contribution_battle(c, row->arena_id, *head));
          if (battle) loaded[k].emplace_back(row, std::move(*battle));
        }
        return {};
      }));
  for (auto& run : loaded) {
    for (auto& entry : run) battles.push_back(std::move(entry));
  }
  return {};
}

}  // namespace

Result<std::string> contribution_over_text(db::Connection& conn, const db::Filter& filter) {
  // The model (kept over many changes of the data; its own reads run side by side) is fitted
  // beside one read of the database for every battle's statements; the battles are replayed
  // through it once both are done.
  Result<WinModel> model = Error("the win model was not fitted");
  Status read;
  std::optional<db::PageBattles> page;
  std::vector<std::pair<const db::BattleRow*, ContributionBattle>> battles;
  ShotsByArena shots;
  db::run_parts_side_by_side(
      conn, {[&](db::Connection& c) { read = read_contribution_battles(c, filter, page, shots, battles); },
             [&](db::Connection& c) { model = fit_win_model(c); }});
  VT_TRY_STATUS(model);
  VT_TRY_STATUS(read);
  std::string out = "{\"battles\":[";
  bool first = true;
  for (const auto& [row, battle] : battles) {
    const Contribution c =
        replay_contribution(battle, shots_of(shots, row->arena_id, battle.user_vehicles.front()), *model);
    if (!first) out += ',';
    first = false;
    VT_TRY_STATUS(append_row(out, *row, c));
  }
  out += "],\"model\":[";
  for (std::size_t k = 0; k < model->w.size(); ++k) {
    if (k > 0) out += ',';
    append_json_number(out, model->w[k]);
  }
  out += "]}";
  return out;
}

Result<Json> contribution_over(db::Connection& conn, const db::Filter& filter) {
  VT_TRY(std::string text, contribution_over_text(conn, filter));
  return Json::parse(text);
}

}  // namespace vantrel::coaching
