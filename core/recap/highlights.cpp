/*
 * Finds the period's most notable moments. collect_recap_highlights takes the standing records
 * from battles before the period, reads each period battle's rows in side-by-side runs, and then
 * walks the battles one by one, scoring candidates against records that rise as it goes. The
 * candidates are sorted by score, and those repeating a battle's moment are dropped until the
 * limit is reached. OwnVehicles remembers which vehicle was the user's in each battle, and it has
 * to be known before the other rows can be read.
 */
#include "core/recap/highlights.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/side_reads.h"
#include "core/recap/recap_order.h"
#include "core/util/format.h"

namespace vantrel::recap {
namespace {

// Should the account have several rows in a battle, the lowest vehicle id is taken, so the answer
// does not depend on the storage order.
constexpr const char* kOwnVehicleSql =
    "SELECT vehicle_id FROM battle_players WHERE arena_id=?1 AND account_id=?2 ORDER BY vehicle_id LIMIT 1";
// The time order matters to the search for the biggest shot, which lets a later shot of equal
// damage win.
constexpr const char* kShotsSql =
    "SELECT t, target, damage FROM shots WHERE arena_id=?1 AND attacker=?2 AND damage>0 ORDER BY t";
constexpr const char* kDeathsSql =
    "SELECT vehicle_id, min(t) FROM events WHERE arena_id=?1 AND kind='death' GROUP BY vehicle_id";
// The shift and mask test a single bit of `crits`, the one worth 2 x 4096 = 8192. The vehicle must
// also be dead with the user's vehicle as its killer.
constexpr const char* kAmmoRackSql =
    "SELECT d.vehicle_id FROM battle_details d JOIN battle_players p ON p.arena_id=d.arena_id AND "
    "p.vehicle_id=d.vehicle_id\n"
    "                WHERE d.arena_id=?1 AND ((d.crits >> 12) & 2) != 0 AND p.survived=0 AND p.killer_id=?2";
constexpr const char* kTargetSql = "SELECT name, tank_id FROM battle_players WHERE arena_id=?1 AND vehicle_id=?2";

// The fixed scores share a scale with the two computed ones: a big game of 5000 damage scores 75,
// between the tank record's 60 and the record's 90, and a hit of 1000 scores 50. Changing one of
// them shifts the ranking of the others.
constexpr double kAmmoRackScore = 100;
constexpr double kRecordScore = 90;
constexpr double kTankRecordScore = 60;
constexpr std::int64_t kTankRecordMin = 2000;
constexpr std::int64_t kBigGameMin = 5000;
constexpr std::int64_t kBigHitMin = 1000;
// A shot this long after its victim's death still counts as the killing one.
constexpr double kDeathSlack = 0.5;
// Shots this close to the kill moment are one volley.
constexpr double kSameMoment = 0.01;

struct Shot {
  double t;
  std::int64_t target;
  std::int64_t damage;
};

// SQLite types each value and not the column, so a time may come back as a whole number or as a
// float.
bool is_number(int type) { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }

// A read of one battle's rows: damaged data leaves the read empty (false), any other failure of
// the database is the recap's error.
Result<bool> read_rows(db::Connection& conn, const char* sql, const db::Params& params,
                       const std::function<bool(const db::Statement&)>& row) {
  bool readable = true;
  Status st = conn.query_each(
      sql, params,
      [&](const db::Statement& s) {
        // A false from the callback both stops the query and becomes the result, so a caller can
        // reject a row or simply stop early. A query without rows leaves it true.
        readable = row(s);
        return readable;
      },
      true);
  if (!st.ok()) {
    if (!db::is_damaged_data(st.error())) return std::move(st).error();
    return false;
  }
  return readable;
}

Result<std::vector<Shot>> read_shots(db::Connection& conn, const db::BattleRow& battle, std::int64_t me) {
  std::vector<Shot> shots;
  VT_TRY(
      bool ok, read_rows(conn, kShotsSql, {battle.arena_id, me}, [&](const db::Statement& s) {
        if (!is_number(s.column_type(0)) || s.column_type(1) != SQLITE_INTEGER || s.column_type(2) != SQLITE_INTEGER) {
          return false;
        }
        shots.push_back(Shot{s.column_f64(0), s.column_i64(1), s.column_i64(2)});
        return true;
      }));
  // One row of the wrong type discards the shots collected before it as well, so a battle is
  // judged on its full list or on none. Deaths and victims are handled the same way.
  if (!ok) shots.clear();
  return shots;
}

Result<std::unordered_map<std::int64_t, double>> read_deaths(db::Connection& conn, const db::BattleRow& battle) {
  std::unordered_map<std::int64_t, double> deaths;
  VT_TRY(bool ok, read_rows(conn, kDeathsSql, {battle.arena_id}, [&](const db::Statement& s) {
           if (s.column_type(0) != SQLITE_INTEGER || !is_number(s.column_type(1))) return false;
           deaths.emplace(s.column_i64(0), s.column_f64(1));
           return true;
         }));
  if (!ok) deaths.clear();
  return deaths;
}

Result<std::vector<std::int64_t>> read_ammo_rack_kills(db::Connection& conn, const db::BattleRow& battle,
                                                       std::int64_t me) {
  std::vector<std::int64_t> victims;
  VT_TRY(bool ok, read_rows(conn, kAmmoRackSql, {battle.arena_id, me}, [&](const db::Statement& s) {
           if (s.column_type(0) != SQLITE_INTEGER) return false;
           victims.push_back(s.column_i64(0));
           return true;
         }));
  if (!ok) victims.clear();
  return victims;
}

// One battle's rows its highlights are worked out from: nothing more than the user's vehicle when
// the battle has none.
struct BattleReads {
  std::optional<std::int64_t> me;
  std::vector<Shot> shots;
  std::unordered_map<std::int64_t, double> deaths;
  std::vector<std::int64_t> victims;
};

Status read_battle(db::Connection& conn, const db::BattleRow& battle, OwnVehicles& vehicles, BattleReads& out) {
  VT_TRY(out.me, vehicles.of(conn, battle));
  // Success with empty reads: the later queries need the vehicle id, and the collecting loop skips
  // a battle without one.
  if (!out.me) return {};
  // Shots and events are stored only with a battle's telemetry: a battle without it has none.
  if (battle.has_telemetry) {
    VT_TRY(out.shots, read_shots(conn, battle, *out.me));
    VT_TRY(out.deaths, read_deaths(conn, battle));
  }
  // Read without telemetry too, so such a battle can still give an ammo rack highlight, with time
  // 0 and damage 0 because it has no shots or deaths.
  VT_TRY(out.victims, read_ammo_rack_kills(conn, battle, *out.me));
  return {};
}

// The period's battles are read a stretch at a time, each stretch in runs side by side on
// connections that see the same data (at most `kMostRuns`, each of `kBattlesPerRun` battles or
// more), then looked at one after another in time order.
constexpr std::size_t kStretch = 8192;
constexpr std::size_t kBattlesPerRun = 256;
constexpr std::size_t kMostRuns = db::kMostSideRuns;

// A highlight candidate: the battle and what its object is made of.
struct Candidate {
  // Points at the caller's row, which must outlive the candidate. `kind` is a view as well and is
  // given string literals, while `title` is often built on the spot and therefore owned.
  const db::BattleRow* battle;
  std::int64_t me;
  std::string_view kind;
  std::string title;
  double t;
  std::int64_t target;
  std::int64_t damage;
};

// The moment a victim was killed: its last shot from the user that can have been the killing one.
double kill_moment(const std::vector<Shot>& shots, const std::unordered_map<std::int64_t, double>& deaths,
                   std::int64_t victim) {
  const auto death = deaths.find(victim);
  std::optional<double> moment;
  for (const Shot& s : shots) {
    if (s.target != victim) continue;
    // For a death at 100.0, shots at 98.2, 100.4 and 103.0 give 100.4: it lies within the slack
    // and the last one does not. A victim without a recorded death has no limit, so the last shot
    // at it counts.
    const bool counts = deaths.empty() || death == deaths.end() || s.t <= death->second + kDeathSlack;
    if (counts && (!moment || s.t > *moment)) moment = s.t;
  }
  if (moment) return *moment;
  // No shot fits, so the recorded death itself is the moment, or 0 when that is unknown too.
  return death != deaths.end() ? death->second : 0.0;
}

// The dedupe key of a highlight: its battle and moment as JSON text.
std::string moment_key(const Json& highlight) {
  return fmt::format("{}|{}", highlight.at("arena_id").dump(), highlight.at("t").dump());
}

// A highlight without its target's name and tank, which only the kept ones look up.
Json bare_highlight(const db::BattleRow& battle, std::int64_t me, bool has_telemetry, std::string_view kind,
                    std::string_view title, double t, std::int64_t target, std::int64_t damage) {
  Json h = Json::object();
  h["arena_id"] = battle.arena_id;
  h["damage"] = damage;
  h["has_telemetry"] = has_telemetry;
  h["kind"] = std::string(kind);
  h["map"] = battle.map_name;
  h["map_name"] = battle.map_display;
  h["me"] = me;
  h["t"] = json_number(t);
  h["tank"] = battle.tank_name;
  h["tank_id"] = battle.tank_id;
  h["target"] = target;
  // This and `target_tank` are the values that remain when add_target finds no row or a column of
  // another type.
  h["target_name"] = "";
  h["target_tank"] = 0;
  h["title"] = std::string(title);
  h["ts"] = battle.ts;
  return h;
}

Status add_target(db::Connection& conn, Json& highlight) {
  const std::string arena_id = highlight.at("arena_id").get<std::string>();
  const std::int64_t target = highlight.at("target").get<std::int64_t>();
  VT_TRY(bool ok, read_rows(conn, kTargetSql, {arena_id, target}, [&](const db::Statement& s) {
           if (s.column_type(0) == SQLITE_TEXT) highlight["target_name"] = s.column_text(0);
           if (s.column_type(1) == SQLITE_INTEGER) highlight["target_tank"] = s.column_i64(1);
           // Stopping this way makes read_rows report false even after a good row, which is why
           // its result is ignored here and in OwnVehicles::of.
           return false;  // the first row only
         }));
  (void)ok;
  return {};
}

}  // namespace

Result<std::optional<std::int64_t>> OwnVehicles::of(db::Connection& conn, const db::BattleRow& battle) {
  if (auto it = known_.find(battle.arena_id); it != known_.end()) return it->second;
  std::optional<std::int64_t> vehicle;
  VT_TRY(bool ok, read_rows(conn, kOwnVehicleSql, {battle.arena_id, battle.account_id}, [&](const db::Statement& s) {
           if (s.column_type(0) == SQLITE_INTEGER) vehicle = s.column_i64(0);
           return false;
         }));
  (void)ok;
  // An empty answer is remembered too, so a battle without the user's vehicle is not queried
  // again. A database failure returns before this line and is not remembered.
  known_.emplace(battle.arena_id, vehicle);
  return vehicle;
}

// Looks the target up at once, for a caller that already knows which single highlight it wants.
Result<Json> build_recap_highlight(db::Connection& conn, const db::BattleRow& battle, std::int64_t me,
                                   bool has_telemetry, std::string_view kind, std::string_view title, double t,
                                   std::int64_t target, std::int64_t damage) {
  Json h = bare_highlight(battle, me, has_telemetry, kind, title, t, target, damage);
  VT_TRY_STATUS(add_target(conn, h));
  return h;
}

Result<RecapHighlights> collect_recap_highlights(db::Connection& conn, const analytics::RowRefs& loaded,
                                                 const analytics::RowRefs& period, std::int64_t start,
                                                 OwnVehicles& vehicles) {
  RecapHighlights out;
  // The records that stood before the period.
  bool history = false;
  std::unordered_map<std::int64_t, std::int64_t> tank_best;
  for (const db::BattleRow* r : loaded) {
    // `loaded` may reach into the period; its rows from `start` on must not count as earlier
    // records.
    if (r->ts >= start) continue;
    // The flag makes the first earlier battle set the value whatever its damage. It also tells "no
    // earlier battles" from "a best of 0", which the record checks below rely on.
    if (!history || r->damage > out.damage_before) out.damage_before = r->damage;
    history = true;
    auto [it, fresh] = tank_best.emplace(r->tank_id, r->damage);
    if (!fresh && r->damage > it->second) it->second = r->damage;
  }
  // The running record rises with the period's battles, while `damage_before` keeps the value from
  // before it.
  std::int64_t record = out.damage_before;

  // The candidates' objects are made only for those looked at once they are in order.
  std::vector<std::pair<double, Candidate>> found;
  db::SideReads side_reads(conn, period.size(), kBattlesPerRun, kMostRuns);
  // Run 0 uses the caller's `vehicles` and each further run a cache of its own, because
  // OwnVehicles::of writes to its map and the runs work at the same time.
  std::vector<OwnVehicles> side_vehicles(side_reads.runs() - 1);
  std::vector<BattleReads> reads;
  // Bounds how many battles' rows are held at once: 20000 battles are read as 8192, 8192 and 3616.
  for (std::size_t first = 0; first < period.size(); first += kStretch) {
    const std::size_t count = std::min(kStretch, period.size() - first);
    // Fresh slots for each stretch, since read_battle leaves fields untouched when it returns
    // early and the last stretch's rows would show through.
    reads.assign(count, BattleReads{});
    VT_TRY_STATUS(
        side_reads.split(count, [&](std::size_t k, db::Connection& c, std::size_t begin, std::size_t end) -> Status {
          OwnVehicles& own = k == 0 ? vehicles : side_vehicles[k - 1];
          // `reads` is indexed within the stretch and `period` from its beginning, hence the
          // offset on one side only. Each run fills just the slots of its own range.
          for (std::size_t i = begin; i < end; ++i) VT_TRY_STATUS(read_battle(c, *period[first + i], own, reads[i]));
          return {};
        }));
    for (std::size_t i = 0; i < count; ++i) {
      const db::BattleRow* battle = period[first + i];
      const BattleReads& rows = reads[i];
      // Skips the record updates at the end of the loop as well, so the damage of such a battle
      // does not raise the bar for later ones.
      if (!rows.me) continue;
      const std::int64_t me = *rows.me;
      const std::vector<Shot>& shots = rows.shots;
      const auto& deaths = rows.deaths;
      const std::vector<std::int64_t>& victims = rows.victims;
      auto add = [&](double score, std::string_view kind, std::string title, double t, std::int64_t target,
                     std::int64_t damage) {
        found.emplace_back(score, Candidate{battle, me, kind, std::move(title), t, target, damage});
      };

      for (const std::int64_t victim : victims) {
        const double t = kill_moment(shots, deaths, victim);
        std::int64_t damage = 0;
        for (const Shot& s : shots) {
          // Adds up the hits of one volley on the victim. When the moment came from the death and
          // not from a shot, there may be nothing this close and the damage stays 0.
          if (s.target == victim && std::abs(s.t - t) < kSameMoment) damage += s.damage;
        }
        add(kAmmoRackScore, "ammo_rack", "Ammo rack", t, victim, damage);
      }

      Shot biggest{0, 0, 0};
      for (const Shot& s : shots) {
        // Of equally big shots the last wins, as they come in time order. Without shots the zeros
        // stay, and a record or big game then carries time, target and damage 0.
        if (s.damage >= biggest.damage) biggest = s;
      }
      const std::int64_t d = battle->damage;
      // With no earlier battles there is nothing to beat, so the period's first battles are not
      // announced as records.
      if (history) {
        const auto best = tank_best.find(battle->tank_id);
        const std::int64_t tank = best == tank_best.end() ? 0 : best->second;
        // At most one of the two is added. With a record of 6000 and a tank best of 3000, 6500
        // damage is a new record and 3500 a tank record. 1900 in a tank with a best of 1500 is
        // neither, being below kTankRecordMin.
        if (record >= 1 && d > record) {
          add(kRecordScore, "record", "New damage record: " + format_int_thousands(d), biggest.t, biggest.target,
              biggest.damage);
        } else if (d >= kTankRecordMin && tank >= 1 && d > tank) {
          add(kTankRecordScore, "tank_record",
              fmt::format("Best ever in the {}: {}", battle->tank_name, format_int_thousands(d)), biggest.t,
              biggest.target, biggest.damage);
        }
      }
      if (d >= kBigGameMin) {
        // Added on top of a record: 6500 damage scores 6.5 + 70 = 76.5.
        add(static_cast<double>(d) / 1000.0 + 70.0, "big_game", format_int_thousands(d) + " damage", biggest.t,
            biggest.target, biggest.damage);
      }
      if (!shots.empty() && biggest.damage >= kBigHitMin) {
        // A shot of 1200 scores 12 + 40 = 52.
        add(static_cast<double>(biggest.damage) / 100.0 + 40.0, "big_hit",
            format_int_thousands(biggest.damage) + " in one shot", biggest.t, biggest.target, biggest.damage);
      }
      // Raised only after the checks above, or the battle would be measured against itself and
      // never beat the record.
      record = std::max(record, d);
      auto [it, fresh] = tank_best.emplace(battle->tank_id, d);
      if (!fresh && d > it->second) it->second = d;
    }
  }
  // The vehicles the side runs read serve the page's later reads too.
  for (OwnVehicles& v : side_vehicles) vehicles.take(std::move(v));

  // Has to follow the last stretch: whichever candidate of a shared moment comes first here is the
  // one kept below.
  stable_sort_highlights_by_score(found);
  std::unordered_set<std::string> moments;
  for (const auto& candidate : found) {
    if (out.highlights.size() >= kMaxHighlights) break;
    const Candidate& c = candidate.second;
    Json highlight = bare_highlight(*c.battle, c.me, c.battle->has_telemetry, c.kind, c.title, c.t, c.target, c.damage);
    // A battle's record, big game and big hit all carry the time of its biggest shot, so they
    // share a key and one of them stays. Testing this before add_target spares the dropped ones a
    // query.
    if (!moments.insert(moment_key(highlight)).second) continue;
    VT_TRY_STATUS(add_target(conn, highlight));
    out.highlights.push_back(std::move(highlight));
  }
  return out;
}

}  // namespace vantrel::recap
