/*
 * Counts the shots that hit the user's own vehicle and the shots it fired, as two sides of the
 * same shape. compute_armor takes the battles of a filter and reads their shot rows in runs; each
 * run fills its own pair of Side objects, and the runs are then merged into the first one in
 * reading order. A row becomes a Hit, which count_hit files under a total, four breakdowns and a
 * capped point list, and side_json writes the result. Sides hold views into the battle rows, so
 * the loaded page must outlive both counting and writing.
 */
#include "core/pages/armor.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/snapshot.h"
#include "core/pages/arena_rows.h"

namespace vantrel::pages {
namespace {

// The whole-table scan and the single-row fetch list the same 14 columns in the same order,
// because compute_armor reads them by position: 1 and 2 are the vehicles, 5 to 10 the two points,
// 13 the time. A change to one list must be made in the other and in that reader.
constexpr ArenaRowsQuery kShots = {
    "SELECT arena_id, attacker, target, component, effect, sx, sy, sz, ex, ey, ez, shell, damage, t FROM shots",
    "SELECT rowid FROM shots WHERE arena_id=?1",
    "SELECT arena_id, attacker, target, component, effect, sx, sy, sz, ex, ey, ez, shell, damage, t FROM shots "
    "WHERE rowid=?1",
    "shots",
};

// The user's own vehicle in a battle: the row of the recording account.
constexpr const char* kOwnVehicle = "SELECT vehicle_id FROM battle_players WHERE arena_id=?1 AND account_id=?2";

// A face band: a hit-box coordinate within 6 of a box face.
constexpr std::int64_t kBandLow = 6;
// The low test is < 6 and the high one >= 250, so on a 0 to 255 axis both bands are six values
// wide: 0 to 5 and 250 to 255.
constexpr std::int64_t kBandHigh = 250;

// A hit with neither flag set still raises hits, so pens and bounces need not add up to it.
void add_hit(HitTally& tally, bool pen, bool bounce, std::int64_t damage) {
  tally.hits += 1;
  tally.pens += pen ? 1 : 0;
  tally.bounces += bounce ? 1 : 0;
  tally.damage = wrapping_add(tally.damage, damage);
}

// The shot's time as whole seconds toward zero: 0 when negative or not a number, the largest
// integer beyond it.
std::int64_t whole_seconds(double t) {
  // The negated test also catches NaN, for which t > 0 is false; testing t <= 0 would let it
  // through to the cast.
  if (!(t > 0)) return 0;
  // As a double this literal is 2^63, one above the largest integer, so whatever passes the test
  // fits and the cast below is defined.
  if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(t);
}

// Coordinates far outside the box are held to a range where their differences cannot overflow.
std::int64_t held(std::int64_t v) {
  // Two held values differ by at most 2^41, so classify_face can subtract and negate them freely.
  // Coordinates of 0 to 255 pass unchanged.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  return std::clamp(v, -kLimit, kLimit);
}

// The counts of one direction of fire. Ordered maps make the output order depend on the keys and
// not on the order of the rows, while points keeps reading order.
struct Side {
  HitTally total;
  std::map<std::int64_t, HitTally> components;
  std::map<std::pair<std::int64_t, std::string_view>, HitTally> faces;
  std::map<std::int64_t, HitTally> shells;
  std::map<std::string_view, HitTally> tanks;  // views into the battles' tank names
  // Battles with at least one counted hit, not all battles of the filter.
  std::unordered_set<std::string_view> battles;
  Json points = Json::array();

  // Adds the hits of a side counted after this one's, as though each were counted in turn.
  void add_later(Side& later) {
    add_tally(total, later.total);
    for (const auto& [k, t] : later.components) add_tally(components[k], t);
    for (const auto& [k, t] : later.faces) add_tally(faces[k], t);
    for (const auto& [k, t] : later.shells) add_tally(shells[k], t);
    for (const auto& [k, t] : later.tanks) add_tally(tanks[k], t);
    battles.insert(later.battles.begin(), later.battles.end());
    // A run drops points only once it holds 4000 itself, so the merged list equals that of a
    // single run: if this side has 3990 points, the first 10 of the later one are taken.
    for (auto& point : later.points) {
      if (points.size() >= kMaxHitPoints) break;
      points.push_back(std::move(point));
    }
  }

 private:
  // Tallies hold plain sums and no rate, which is why they can be merged field by field;
  // tally_to_json works out the rate at the end.
  static void add_tally(HitTally& into, const HitTally& later) {
    into.hits += later.hits;
    into.pens += later.pens;
    into.bounces += later.bounces;
    into.damage = wrapping_add(into.damage, later.damage);
  }
};

struct Hit {
  std::int64_t component = 0, effect = 0, shell = 0, damage = 0;
  HitBoxPoint entry{}, end{};
  double t = 0;
};

// Each breakdown receives the hit exactly once, so within a side the tallies of any one map sum to
// the total. The arena id and tank name are kept as views, so the battle must outlive the side.
void count_hit(Side& side, const db::BattleRow& battle, const Hit& hit) {
  // An effect code outside 0 to 6 leaves both flags false and adds to hits and damage alone.
  const bool pen = hit.effect == 0 || hit.effect == 4 || hit.effect == 5 || hit.effect == 6;
  const bool bounce = hit.effect == 1 || hit.effect == 2 || hit.effect == 3;
  const std::string_view face = classify_face(hit.entry, hit.end);
  side.battles.insert(battle.arena_id);
  add_hit(side.total, pen, bounce, hit.damage);
  add_hit(side.components[hit.component], pen, bounce, hit.damage);
  add_hit(side.faces[{hit.component, face}], pen, bounce, hit.damage);
  add_hit(side.shells[hit.shell], pen, bounce, hit.damage);
  add_hit(side.tanks[battle.tank_name], pen, bounce, hit.damage);
  // The cap limits the points to draw; the tallies above go on counting past it.
  if (side.points.size() < kMaxHitPoints) {
    // The values carry no keys, so their order is part of the format. The position given is where
    // the shell ended, not where it entered.
    side.points.push_back(Json::array({hit.component, hit.end[0], hit.end[1], hit.end[2], hit.effect, face, hit.damage,
                                       hit.shell, whole_seconds(hit.t)}));
  }
}

// Moves the points out of the side, so a side can be written only once.
Json side_json(Side& side) {
  Json components = Json::array();
  for (const auto& [code, tally] : side.components) {
    Json o = tally_to_json(tally);
    // Codes outside 0 to 3 share the name "Other" but stay separate entries, which the id tells
    // apart.
    o["component"] = component_name(code);
    o["id"] = code;
    components.push_back(std::move(o));
  }
  Json faces = Json::array();
  // Pairs sort by component code and then by face name, so within one component "bottom" comes
  // before "front".
  for (const auto& [key, tally] : side.faces) {
    Json o = tally_to_json(tally);
    o["component"] = component_name(key.first);
    o["face"] = key.second;
    faces.push_back(std::move(o));
  }
  Json shells = Json::array();
  for (const auto& [code, tally] : side.shells) {
    Json o = tally_to_json(tally);
    o["shell"] = shell_name(code);
    shells.push_back(std::move(o));
  }
  // Most hits first; equal counts in the order of the names.
  std::vector<std::pair<std::string_view, HitTally>> named;
  for (const auto& [name, tally] : side.tanks) {
    // Hits in a battle without a tank name stay in the total, so the listed tanks can sum to less
    // than it.
    if (!name.empty()) named.emplace_back(name, tally);
  }
  // The map already yields the names in order, and a stable sort keeps that order among equal
  // counts.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.second.hits > b.second.hits; });
  Json tanks = Json::array();
  for (const auto& [name, tally] : named) {
    Json o = tally_to_json(tally);
    o["tank"] = name;
    tanks.push_back(std::move(o));
  }
  Json out = Json::object();
  out["battles"] = static_cast<std::int64_t>(side.battles.size());
  out["components"] = std::move(components);
  out["faces"] = std::move(faces);
  out["points"] = std::move(side.points);
  out["shells"] = std::move(shells);
  out["tanks"] = std::move(tanks);
  out["total"] = tally_to_json(side.total);
  return out;
}

// The own vehicle of each battle, looked up once on its first hit; nothing when the recording
// account has no row (or its vehicle id is NULL).
class OwnVehicles {
 public:
  // Keeps only a reference, so the connection must outlive this object.
  explicit OwnVehicles(db::Connection& conn) : conn_(conn) {}
  Result<std::optional<std::int64_t>> of(const db::BattleRow& battle) {
    // A battle is known by the address of its row, so the rows must stay in place. A missing
    // vehicle is remembered too, which spares a second query for that battle.
    auto it = known_.find(&battle);
    if (it != known_.end()) return it->second;
    if (!stmt_) {
      VT_TRY(stmt_, conn_.prepare(kOwnVehicle));
    }
    VT_TRY_STATUS(stmt_->bind({battle.arena_id, battle.account_id}));
    std::optional<std::int64_t> vehicle;
    VT_TRY(bool found, stmt_->step());
    if (found) {
      RowColumns c(*stmt_);
      const std::int64_t id = c.integer(0);
      if (c.error()) return *c.error();
      if (!c.has_null()) vehicle = id;
    }
    // SQLite refuses new bindings on a stepped statement until it is reset, and the next battle
    // binds this one again.
    stmt_->reset();
    known_.emplace(&battle, vehicle);
    return vehicle;
  }

 private:
  db::Connection& conn_;
  std::unique_ptr<db::Statement> stmt_;
  std::unordered_map<const db::BattleRow*, std::optional<std::int64_t>> known_;
};

}  // namespace

Json tally_to_json(const HitTally& tally) {
  // Without hits the division would give NaN. 3 pens in 8 hits give 37.5.
  const double rate = tally.hits == 0 ? 0.0 : static_cast<double>(tally.pens) / static_cast<double>(tally.hits) * 100.0;
  return Json{{"bounces", tally.bounces},
              {"damage", tally.damage},
              {"hits", tally.hits},
              {"pen_rate", json_number(rate)},
              {"pens", tally.pens}};
}

// Each axis offers at most one face, if the entry lies in one of its bands, and the deepest inward
// travel wins. Entry (3, 100, 252) and end (40, 100, 230) offer "front" with 22 and "side" with
// 37, so the answer is "side".
std::string_view classify_face(const HitBoxPoint& entry, const HitBoxPoint& end) {
  const std::int64_t sx = held(entry[0]), sy = held(entry[1]), sz = held(entry[2]);
  const std::int64_t dx = held(end[0]) - sx, dy = held(end[1]) - sy, dz = held(end[2]) - sz;
  std::string_view face;
  std::int64_t depth = 0;
  // Depth: how far the shell went inward along the axis of the face it came through.
  auto offer = [&](std::string_view name, std::int64_t inward) {
    // The first offer is taken whatever its depth, even a negative one, so an entry in a single
    // band gets that face. A later offer must be strictly deeper, so ties go to front or rear,
    // then side.
    if (face.empty() || inward > depth) {
      face = name;
      depth = inward;
    }
  };
  if (sz >= kBandHigh) {
    offer("front", -dz);
  } else if (sz < kBandLow) {
    offer("rear", dz);
  }
  if (sx < kBandLow) {
    offer("side", dx);
  } else if (sx >= kBandHigh) {
    offer("side", -dx);
  }
  if (sy >= kBandHigh) {
    offer("top", -dy);
  } else if (sy < kBandLow) {
    offer("bottom", dy);
  }
  if (!face.empty()) return face;
  // Outside every band: the axis the shell travelled furthest along.
  const std::int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy, az = dz < 0 ? -dz : dz;
  // Moving toward lower z means coming in from the front. Ties favour z over y and y over x, so a
  // shell with equal entry and end reads as "rear".
  if (az >= std::max(ax, ay)) return dz < 0 ? "front" : "rear";
  if (ay >= ax) return dy < 0 ? "top" : "bottom";
  return "side";
}

std::string_view component_name(std::int64_t code) {
  switch (code) {
    case 0:
      return "Tracks";
    case 1:
      return "Hull";
    case 2:
      return "Turret";
    case 3:
      return "Gun";
    default:
      return "Other";
  }
}

std::string_view shell_name(std::int64_t code) {
  switch (code) {
    case 0:
      return "HEAT";
    case 1:
      return "HE";
    case 2:
      return "AP";
    case 3:
      return "APHE";
    case 4:
      return "APCR";
    case 5:
      return "Smoke";
    default:
      return "Other";
  }
}

Result<Json> compute_armor(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const BattlesByArena battles = battles_by_arena(page.rows);
  VT_TRY(std::int64_t stored, stored_battles(conn, page));

  // Each run of rows counts on its own, its own vehicles read on its connection; the runs are then
  // added up in the order their rows were read.
  struct Run {
    Side received, dealt;
    std::optional<OwnVehicles> own;
  };
  // Sized in full before reading, because the callback holds references into it. Run k touches
  // only runs[k], so the runs share no counts.
  std::vector<Run> runs(kMostArenaRowRuns);
  VT_TRY(const std::size_t used,
         each_arena_row_in_runs(
             conn, kShots, battles, stored, kMostArenaRowRuns,
             [&](std::size_t k, db::Connection& c, const db::Statement& stmt, const db::BattleRow& battle) -> Status {
               RowColumns col(stmt);
               const std::int64_t attacker = col.integer(1), target = col.integer(2);
               Hit hit;
               hit.component = col.integer(3);
               hit.effect = col.integer(4);
               hit.entry = {col.integer(5), col.integer(6), col.integer(7)};
               hit.end = {col.integer(8), col.integer(9), col.integer(10)};
               hit.shell = col.integer(11);
               hit.damage = col.integer(12);
               hit.t = col.number(13);
               if (col.error()) return *col.error();
               // A row with a NULL among the columns read is left out; it does not fail the page.
               if (col.has_null()) return {};
               Run& run = runs[k];
               if (!run.own) run.own.emplace(c);
               VT_TRY(std::optional<std::int64_t> vehicle, run.own->of(battle));
               if (!vehicle) return {};
               // Two independent tests: a shot with the own vehicle as both attacker and target
               // counts on both sides, and one between other vehicles on neither.
               if (target == *vehicle) count_hit(run.received, battle, hit);
               if (attacker == *vehicle) count_hit(run.dealt, battle, hit);
               return {};
             }));
  // The first run doubles as the sum. It exists even when no row was read, and both sides are then
  // written with zero counts.
  Side& received = runs.front().received;
  Side& dealt = runs.front().dealt;
  for (std::size_t k = 1; k < used; ++k) {
    received.add_later(runs[k].received);
    dealt.add_later(runs[k].dealt);
  }

  std::int64_t replay_battles = 0;
  // Looks at all battles of the filter, including those without a counted hit.
  for (const auto* b : page.rows) replay_battles += b->has_telemetry ? 1 : 0;
  Json out = Json::object();
  out["dealt"] = side_json(dealt);
  out["received"] = side_json(received);
  out["replay_battles"] = replay_battles;
  return out;
}

}  // namespace vantrel::pages
