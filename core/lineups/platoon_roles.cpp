/*
 * Turns the filtered battles into the roles answer in one pass over the platoon battles.
 * compute_platoon_roles first gathers the member rows and then, in a single request, the tracks
 * they need. The pass makes each member row a RoleBattle stored under its account, while the class
 * labels of the battle form a key that collects wins and losses. Only afterwards are the profiles
 * scored and sorted and the best and worst combinations chosen. The monthly trend alone reads the
 * solo battles too.
 */
#include "core/lineups/platoon_roles.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/analytics/map_meta.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"
#include "core/db/tanks.h"
#include "core/db/tracks.h"
#include "core/db/wn8_sums.h"
#include "core/lineups/platoon_team.h"
#include "core/lineups/roles.h"

namespace vantrel::lineups {
namespace {

using analytics::json_number;

// Members with fewer battles get no player object, though their battles still count towards the
// combinations.
constexpr std::size_t kMinRoleBattles = 3;
// A combination below this is still listed but cannot become best or worst.
constexpr std::int64_t kMinComboBattles = 8;
// Applied to solo and platoon separately: a month may show one rate and null for the other.
constexpr double kMonthMinBattles = 5;
constexpr double kWindowStart = 60;
constexpr double kWindowEnd = 300;
constexpr std::size_t kMinForwardPoints = 5;

// One battle with its members' rows. The battle is borrowed from the loaded page, and both readers
// drop a battle without usable rows, so `rows` is not empty in what they return.
struct PlatoonBattle {
  const db::BattleRow* battle = nullptr;
  std::vector<PlatoonTeamRow> rows;
};

// The rows of each platoon battle, battles in loader order. A row with a NULL or a value of the
// wrong type is skipped; a failing step ends the reading and what was read is used.
Result<std::vector<PlatoonBattle>> read_platoon_rows(db::Connection& conn,
                                                     const std::vector<const db::BattleRow*>& battles) {
  // Failing to prepare is the only error passed on to the caller; a failing bind or step below
  // just shortens the result.
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(kPlatoonTeamQuery));
  std::vector<PlatoonBattle> out;
  for (const auto* b : battles) {
    if (b->platoon_id <= 0) continue;
    if (!stmt->bind({b->arena_id, b->team, b->platoon_id, b->account_id}).ok()) break;
    PlatoonBattle group{b, {}};
    bool failed = false;
    for (;;) {
      auto more = stmt->step();
      if (!more.ok()) {
        failed = true;
        break;
      }
      if (!*more) break;
      PlatoonTeamRow r = read_platoon_team_row(*stmt);
      if (!r.role_typed) continue;
      group.rows.push_back(std::move(r));
    }
    // Runs before the check of `failed`, so the rows read from a battle before its step failed are
    // kept.
    if (!group.rows.empty()) out.push_back(std::move(group));
    if (failed) break;
  }
  return out;
}

// The rows of the platoon battles among `battles` (in their order): from a snapshot, out of its
// platoon rows read once for every battle; else (or when that read failed) battle by battle.
Result<std::vector<PlatoonBattle>> page_platoon_rows(db::Connection& conn, const db::PageBattles& page,
                                                     const std::vector<const db::BattleRow*>& battles) {
  const db::BattleSnapshot* snapshot = page.snapshot();
  if (!snapshot) return read_platoon_rows(conn, battles);
  auto teams = platoon_teams(conn, *snapshot);
  if (!teams.ok()) return read_platoon_rows(conn, battles);
  std::vector<PlatoonBattle> out;
  for (const auto* b : battles) {
    PlatoonBattle group{b, {}};
    for (const auto& t : (*teams)->of(b)) {
      // The snapshot's rows also include ones typed well enough only for the mates, so they are
      // filtered again here. They are copied because the snapshot shares them with other readers.
      if (t.role_typed) group.rows.push_back(t);
    }
    if (!group.rows.empty()) out.push_back(std::move(group));
  }
  return out;
}

// The own and the enemy point of a battle: its team's base, else its spawn, in the gameplay
// entry of the battle's mode (else "ctf").
struct BasePoints {
  TeamPoint own;
  TeamPoint enemy;
};

std::optional<TeamPoint> team_point(const Json& entry, std::int64_t team) {
  if (auto p = arena_team_point(entry, "teamBasePositions", team)) return p;
  return arena_team_point(entry, "teamSpawnPoints", team);
}

std::optional<BasePoints> base_points(const analytics::ArenaTable& arenas, const std::string& key,
                                      const db::BattleRow& battle) {
  auto record = arenas.find(key);
  if (record == arenas.end() || !record->second.is_object()) return std::nullopt;
  auto modes = record->second.find("gameplay");
  if (modes == record->second.end() || !modes->is_object()) return std::nullopt;
  auto entry = modes->find(battle.gameplay);
  if (entry == modes->end()) entry = modes->find("ctf");
  if (entry == modes->end()) return std::nullopt;
  auto own = team_point(*entry, battle.team);
  // Teams are numbered 1 and 2, so 3 minus the own team gives the other one. Both points are
  // needed: with one missing, no member gets a forward position in this battle.
  auto enemy = team_point(*entry, 3 - battle.team);
  if (!own || !enemy) return std::nullopt;
  return BasePoints{*own, *enemy};
}

// A percentage. `whole` is not checked, so callers rule out zero first: month_rate by its minimum,
// combo_stats_json by its early return.
double ratio(double part, double whole) { return 100.0 * part / whole; }

// The month of a play day ("%Y-%m"); empty when the day is too short or cut inside a character.
std::string month_of(const std::string& play_day) {
  if (play_day.size() < 7) return {};
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would leave half
  // a character in the key.
  if (play_day.size() > 7 && (static_cast<unsigned char>(play_day[7]) & 0xC0) == 0x80) return {};
  return play_day.substr(0, 7);
}

struct MonthCounts {
  double solo_wins = 0, solo = 0, platoon_wins = 0, platoon = 0;
};

// Three wins in 5 battles give 60, while two in 4 give null.
Json month_rate(double wins, double n) { return n >= kMonthMinBattles ? json_number(ratio(wins, n)) : Json(nullptr); }

// Counts each battle on the solo or the platoon side of its month; any result other than "win"
// adds no win. The map orders months by their text, which for year-month keys is time order.
Json trend_of(const std::vector<const db::BattleRow*>& battles) {
  std::map<std::string, MonthCounts> months;
  for (const auto* ref : battles) {
    const db::BattleRow& b = *ref;
    MonthCounts& m = months[month_of(b.play_day)];
    const double win = b.result == "win" ? 1.0 : 0.0;
    if (b.platoon_size >= 2) {
      m.platoon += 1;
      m.platoon_wins += win;
    } else {
      m.solo += 1;
      m.solo_wins += win;
    }
  }
  Json trend = Json::array();
  for (const auto& [month, m] : months) {
    trend.push_back(Json{{"month", month},
                         {"solo", month_rate(m.solo_wins, m.solo)},
                         {"solo_n", json_number(m.solo)},
                         {"platoon", month_rate(m.platoon_wins, m.platoon)},
                         {"platoon_n", json_number(m.platoon)}});
  }
  return trend;
}

// A number of a combination object, lower than any number when missing.
double combo_value(const Json& combo, const char* key) {
  auto it = combo.find(key);
  if (it == combo.end() || !it->is_number()) return -std::numeric_limits<double>::infinity();
  return it->get<double>();
}

// Players: the user first, then by battles, most first; the rest in ascending account id.
void sort_players(std::vector<Json>& players) {
  auto me_rank = [](const Json& p) {
    auto it = p.find("is_me");
    if (it == p.end() || !it->is_boolean()) return 2;
    return it->get<bool>() ? 0 : 1;
  };
  auto battles = [](const Json& p) -> std::optional<std::int64_t> {
    auto s = p.find("stats");
    if (s == p.end() || !s->is_object()) return std::nullopt;
    auto n = s->find("battles");
    if (n == s->end()) return std::nullopt;
    return json_exact_i64(*n);
  };
  // Has to be stable: the players arrive in ascending account id, and that order must survive
  // among equal battle counts. A player without a count goes after those of the same rank that
  // have one.
  std::stable_sort(players.begin(), players.end(), [&](const Json& a, const Json& b) {
    const int ra = me_rank(a), rb = me_rank(b);
    if (ra != rb) return ra < rb;
    const auto na = battles(a), nb = battles(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    return na && *na > *nb;
  });
}

}  // namespace

std::optional<TeamPoint> arena_team_point(const Json& entry, std::string_view key, std::int64_t team) {
  if (!entry.is_object()) return std::nullopt;
  auto points = entry.find(key);
  if (points == entry.end() || !points->is_object()) return std::nullopt;
  auto list = points->find("team" + std::to_string(team));
  if (list == points->end() || !list->is_array() || list->empty()) return std::nullopt;
  double x = 0, z = 0;
  // The points (100, -50) and (300, -150) give (200, -100). The empty list was turned away above,
  // so the division by its size is defined.
  for (const auto& p : *list) {
    if (!p.is_array()) continue;
    if (p.size() > 0 && p[0].is_number()) x += p[0].get<double>();
    if (p.size() > 1 && p[1].is_number()) z += p[1].get<double>();
  }
  const double n = static_cast<double>(list->size());
  return TeamPoint{x / n, z / n};
}

Json combo_stats_json(const std::string& combo, const std::vector<bool>& wins) {
  const auto n = static_cast<std::int64_t>(wins.size());
  const auto w = static_cast<std::int64_t>(std::count(wins.begin(), wins.end(), true));
  Json o = Json::object();
  o["combo"] = combo;
  o["battles"] = n;
  // Without battles there is no rate to divide, so the widest possible range is written instead.
  if (n == 0) {
    o["winrate"] = nullptr;
    o["winrate_lo"] = 0.0;
    o["winrate_hi"] = 100.0;
    return o;
  }
  const auto range = analytics::wilson_interval(w, n);
  o["winrate"] = json_number(ratio(static_cast<double>(w), static_cast<double>(n)));
  // The interval comes back as fractions, so it is scaled to percent like the rate beside it.
  o["winrate_lo"] = json_number(100.0 * range.lo);
  o["winrate_hi"] = json_number(100.0 * range.hi);
  return o;
}

// Sorting makes the key independent of the order of the members. Repeated labels stay, so "b",
// "a", "b" becomes "a + b + b" and is kept apart from "a + b".
std::string combo_key(std::vector<std::string_view> labels) {
  std::sort(labels.begin(), labels.end());
  std::string key;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) key += " + ";
    key += labels[i];
  }
  return key;
}

std::optional<double> single_battle_wn8(const db::Exp& expected, double damage, double spotted, double kills,
                                        bool win) {
  if (!(expected.expDamage > 0)) return std::nullopt;
  db::Wn8Sums sums{};
  sums[db::kWn8Damage] = damage;
  sums[db::kWn8Spot] = spotted;
  sums[db::kWn8Frag] = kills;
  sums[db::kWn8Wins] = win ? 1.0 : 0.0;
  sums[db::kWn8ExpDamage] = expected.expDamage;
  sums[db::kWn8ExpSpot] = expected.expSpot;
  sums[db::kWn8ExpFrag] = expected.expFrag;
  sums[db::kWn8ExpDef] = expected.expDef;
  // The expected win rate is in percent while the win above is 1 or 0, so 52 becomes 0.52 to put
  // both on one scale.
  sums[db::kWn8ExpWin] = expected.expWinRate / 100.0;
  sums[db::kWn8Weight] = 1;
  return db::wn8_of_sums(sums);
}

std::optional<double> forward_position(const std::vector<db::TrackPoint>& points, std::int64_t vehicle_id,
                                       const TeamPoint& own, const TeamPoint& enemy) {
  const double dx = enemy.first - own.first;
  const double dz = enemy.second - own.second;
  const double length2 = dx * dx + dz * dz;
  // Guards the division by length2 below.
  if (length2 < 1) return std::nullopt;
  std::vector<double> along;
  for (const auto& p : points) {
    if (static_cast<std::int64_t>(p.vehicle_id) != vehicle_id) continue;
    const double t = p.t / 10.0;
    if (t < kWindowStart || t > kWindowEnd) continue;
    const double x = p.x / 10.0, z = p.z / 10.0;
    // The position along the axis from the own point (0) to the enemy's (1); sideways distance
    // drops out. With bases at (0, 0) and (400, 0), a vehicle at (300, 50) gives 300 * 400 /
    // 160000 = 0.75.
    const double q = ((x - own.first) * dx + (z - own.second) * dz) / length2;
    along.push_back(std::clamp(q, -0.2, 1.2));
  }
  if (along.size() < kMinForwardPoints) return std::nullopt;
  std::sort(along.begin(), along.end());
  // For an even count this is the upper of the two middle values: with 6 points, the fourth.
  return along[along.size() / 2];
}

Result<Json> compute_platoon_roles(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  // The context and the battle pointers used below come from `page`, so it has to stay alive to
  // the end.
  const db::StatsContext& context = page.context();

  std::vector<const db::BattleRow*> platoon;
  for (const auto* b : page.rows) {
    if (b->platoon_size >= 2) platoon.push_back(b);
  }
  // The 0 for no platoon battles is not scored, since there are then no groups and so no profiles.
  const std::int64_t me = platoon.empty() ? 0 : platoon.front()->account_id;

  VT_TRY(std::vector<PlatoonBattle> groups, page_platoon_rows(conn, page, platoon));

  // One request for the tracks of every battle with telemetry, narrowed to its members.
  db::WantedTracks wanted;
  for (const auto& g : groups) {
    // A battle without telemetry asks for no tracks; its members are still counted, only without a
    // forward position.
    if (!g.battle->has_telemetry) continue;
    std::unordered_set<std::int32_t> vehicles;
    for (const auto& r : g.rows) vehicles.insert(static_cast<std::int32_t>(r.vehicle_id));
    wanted.emplace(g.battle->arena_id, std::move(vehicles));
  }
  const db::TrackMap tracks =
      wanted.empty() ? db::TrackMap{} : db::load_tracks(conn, wanted, db::TrackReading::kSpread);
  // A lasting empty list, so that `points` can refer to it for battles without tracks.
  static const std::vector<db::TrackPoint> kNoPoints;

  const auto arenas = analytics::arena_bounds_table();
  // Looks up each map name's arena key once. Inserting into an unordered_map does not move its
  // elements, so the references handed out stay valid.
  std::unordered_map<std::string, std::string> arena_keys;
  auto arena_key = [&](const std::string& map_name) -> const std::string& {
    auto it = arena_keys.find(map_name);
    if (it == arena_keys.end()) it = arena_keys.emplace(map_name, analytics::arena_bounds(map_name)).first;
    return it->second;
  };

  // Ordered by account id, which sort_players relies on for its ties.
  std::map<std::int64_t, RoleProfile> profiles;
  std::map<std::string, std::vector<bool>> combos;
  for (const auto& g : groups) {
    const db::BattleRow& b = *g.battle;
    const bool win = b.result == "win";
    const auto bases = base_points(*arenas, arena_key(b.map_name), b);
    const auto track = tracks.find(b.arena_id);
    const auto& points = track == tracks.end() ? kNoPoints : track->second;
    std::vector<std::string_view> labels;
    for (const auto& r : g.rows) {
      RoleBattle rb;
      const auto tank = context.tanks.find(r.tank_id);
      if (tank != context.tanks.end()) rb.tank_type = tank->second.type;
      // Added for every row, even when the tank is unknown, so the key has one label per member.
      labels.push_back(db::role_class_label(rb.tank_type));
      if (bases) rb.forward = forward_position(points, r.vehicle_id, bases->own, bases->enemy);
      // Without expected values the battle still joins the profile, but with no WN8 and no
      // expected damage.
      if (auto exp = context.expected.find(r.tank_id); exp != context.expected.end()) {
        rb.exp_damage = exp->second.expDamage;
        rb.wn8 = single_battle_wn8(exp->second, static_cast<double>(r.damage), static_cast<double>(r.spotted),
                                   static_cast<double>(r.kills), win);
      }
      rb.tank_id = r.tank_id;
      rb.damage = static_cast<double>(r.damage);
      rb.assist = static_cast<double>(r.assist);
      rb.spotted = static_cast<double>(r.spotted);
      rb.kills = static_cast<double>(r.kills);
      rb.blocked = static_cast<double>(r.blocked);
      rb.life_time = static_cast<double>(r.life_time);
      rb.survived = r.survived;
      rb.duration = static_cast<double>(b.duration);
      rb.win = win;
      RoleProfile& profile = profiles[r.account_id];
      // Overwritten with each row, so the name from the last battle processed stands.
      profile.name = r.name;
      profile.battles.push_back(std::move(rb));
    }
    // One entry per battle, however many members it has.
    combos[combo_key(std::move(labels))].push_back(win);
  }

  std::vector<Json> players;
  for (const auto& [account_id, profile] : profiles) {
    if (profile.battles.size() < kMinRoleBattles) continue;
    players.push_back(score_roles(context, me, account_id, profile));
  }
  sort_players(players);

  std::vector<Json> combo_list;
  for (const auto& [key, wins] : combos) combo_list.push_back(combo_stats_json(key, wins));
  db::sort_rows_by_battles(combo_list);

  // Both point into combo_list, which must not change until they have been copied into the answer.
  const Json* best = nullptr;
  const Json* worst = nullptr;
  for (const auto& c : combo_list) {
    auto n = c.find("battles");
    const auto count = n == c.end() ? std::nullopt : json_exact_i64(*n);
    if (!count || *count < kMinComboBattles) continue;
    // Best is the highest low end, worst the lowest high end, so uncertain combinations are held
    // back from both. Ties go to the later row for best and the earlier for worst; a single
    // eligible combination is both.
    if (!best || combo_value(c, "winrate_lo") >= combo_value(*best, "winrate_lo")) best = &c;
    if (!worst || combo_value(c, "winrate_hi") < combo_value(*worst, "winrate_hi")) worst = &c;
  }

  Json out = Json::object();
  // Counts by platoon size, so battles that yielded no member rows are included and the total can
  // exceed the sum over the combinations.
  out["battles"] = static_cast<std::int64_t>(platoon.size());
  out["best_combo"] = best ? *best : Json(nullptr);
  out["worst_combo"] = worst ? *worst : Json(nullptr);
  // The move must come after the two copies above, because `best` and `worst` point into this
  // list.
  out["combos"] = Json(std::move(combo_list));
  out["players"] = Json(std::move(players));
  // Takes all the page's battles and not just `platoon`, since the solo rates need the others.
  out["trend"] = trend_of(page.rows);
  return out;
}

}  // namespace vantrel::lineups
