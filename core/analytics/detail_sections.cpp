/*
 * Turns stored battle rows into JSON lists and matches respawn lives to tank rows. The three list
 * loaders share one path: read_list prepares and steps the statement, and a mapping function reads
 * each row through Cells, which notes type mismatches so that the row can be dropped as a whole.
 * Player rows also get tank data and a WN8 computed from the values just read. The column
 * positions in the mappings must match the order of the SELECT texts. Life matching and the
 * equipment document do not touch the database.
 */
#include "core/analytics/detail_sections.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "core/analytics/stats.h"
#include "core/db/wn8_sums.h"
#include "core/platform/folders.h"
#include "core/util/file.h"

namespace vantrel::analytics {

namespace {

// Columns are read by position in load_player_list, so a new column belongs at the end or all
// later indexes shift. COALESCE matters because a NULL does not pass as an integer: without it, a
// row lacking deaths or tanks_used would be left out entirely.
constexpr const char* kPlayers =
    "SELECT account_id,vehicle_id,name,clan,team,prebattle_id,tank_id,tank_tag,damage,kills,spotted,assist,blocked,xp,\n"
    "                shots,hits,pens,damage_received,life_time,survived,max_health,dropped_cap,COALESCE(deaths,0),"
    "COALESCE(tanks_used,1) FROM battle_players WHERE arena_id=?1 ORDER BY team, damage DESC";
constexpr const char* kEvents = "SELECT vehicle_id,kind,t,amount,x,z FROM events WHERE arena_id=?1 ORDER BY t";
constexpr const char* kShots =
    "SELECT t,attacker,target,component,effect,shell,caliber,damage,sx,sy,sz,ex,ey,ez FROM shots WHERE arena_id=?1 "
    "ORDER BY t";

// Strict reads of one result row: the first column of another type marks the row as misfit.
class Cells {
 public:
  // Keeps only a reference, so an instance is made for each row and must not outlive the statement
  // or its current step.
  explicit Cells(const db::Statement& s) : s_(s) {}
  std::int64_t integer(int i) {
    // Returns a placeholder 0 on a mismatch, so a mapping can read all its columns first and ask
    // fits() once before using any of them.
    if (s_.column_type(i) != SQLITE_INTEGER) return misfit();
    return s_.column_i64(i);
  }
  std::string text(int i) {
    if (s_.column_type(i) != SQLITE_TEXT) {
      misfit();
      return {};
    }
    return s_.column_text(i);
  }
  // A real column; integers are widened.
  double real(int i) {
    const int t = s_.column_type(i);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return static_cast<double>(misfit());
    return s_.column_f64(i);
  }
  Json optional_real(int i) {
    // NULL is a valid value here and must be tested before real(), which would mark the row as
    // misfit.
    if (s_.column_type(i) == SQLITE_NULL) return nullptr;
    return json_number(real(i));
  }
  bool fits() const { return fits_; }

 private:
  std::int64_t misfit() {
    fits_ = false;
    return 0;
  }
  const db::Statement& s_;
  bool fits_ = true;
};

// What a list does when its rows turn out to be damaged: Fail passes the error on, EmptyList
// answers with no rows.
enum class OnDamagedRows { Fail, EmptyList };

// Runs a list statement and maps each row; rows the mapping rejects are left out. Preparing and
// binding failures are the database's error; a failure while stepping through the rows (a
// damaged page of the file) is too, or gives the empty list when `damaged` says so.
template <typename MapRow>
Result<Json> read_list(db::Connection& conn, const char* sql, std::string_view arena_id, OnDamagedRows damaged,
                       MapRow&& map_row) {
  Json out = Json::array();
  VT_TRY(auto stmt, conn.prepare(sql));
  VT_TRY_STATUS(stmt->bind({std::string(arena_id)}));
  while (true) {
    auto more = stmt->step();
    // An error part way drops the rows gathered so far, so callers get a complete list, an empty
    // one or an error, but no silently shortened list.
    if (!more.ok()) {
      // Only damaged rows give the empty list; a locked, busy or failing database is an error,
      // so that the answer is not kept as if the battle had no such rows.
      if (damaged == OnDamagedRows::EmptyList && db::is_damaged_data(more.error())) return Json::array();
      return std::move(more).error();
    }
    if (!*more) break;
    std::optional<Json> item = map_row(*stmt);
    if (item) out.push_back(std::move(*item));
  }
  return out;
}

// One player's WN8 in this battle; nothing when the tank has no expected values.
std::optional<Json> player_wn8(const db::StatsContext& context, const Json& p, bool win) {
  // Expects a player object whose integer fields have already passed the type check, since the
  // reads below take them without testing.
  auto it = context.expected.find(p["tank_id"].get<std::int64_t>());
  if (it == context.expected.end()) return std::nullopt;
  const db::Exp& e = it->second;
  db::Wn8Sums sums{};
  sums[db::kWn8Damage] = static_cast<double>(p["damage"].get<std::int64_t>());
  sums[db::kWn8Spot] = static_cast<double>(p["spotted"].get<std::int64_t>());
  sums[db::kWn8Frag] = static_cast<double>(p["kills"].get<std::int64_t>());
  sums[db::kWn8Def] = static_cast<double>(p["dropped_cap"].get<std::int64_t>());
  sums[db::kWn8Wins] = win ? 1.0 : 0.0;
  sums[db::kWn8ExpDamage] = e.expDamage;
  sums[db::kWn8ExpSpot] = e.expSpot;
  sums[db::kWn8ExpFrag] = e.expFrag;
  sums[db::kWn8ExpDef] = e.expDef;
  // The expected win rate is a percentage while the win above is 0 or 1, so 52.5 becomes 0.525 to
  // put both on one scale.
  sums[db::kWn8ExpWin] = e.expWinRate / 100.0;
  sums[db::kWn8Weight] = 1.0;
  return json_number(db::wn8_of_sums(sums));
}

}  // namespace

Result<Json> load_player_list(db::Connection& conn, std::string_view arena_id, const db::StatsContext& context,
                              std::int64_t user_team, std::string_view user_result) {
  // The names follow columns 8 to 18 of kPlayers in order; index 0 is column 8 (damage) and index
  // 10 is column 18 (life_time).
  static constexpr const char* kCounts[] = {"damage", "kills",           "spotted",   "assist",    "blocked",
                                            "xp",     "shots",           "hits",      "pens",      "damage_received",
                                            "life_time"};
  return read_list(conn, kPlayers, arena_id, OnDamagedRows::Fail, [&](const db::Statement& s) -> std::optional<Json> {
    Cells c(s);
    Json p = Json::object();
    p["account_id"] = c.integer(0);
    p["vehicle_id"] = c.integer(1);
    p["name"] = c.text(2);
    p["clan"] = c.text(3);
    p["team"] = c.integer(4);
    p["prebattle_id"] = c.integer(5);
    p["tank_id"] = c.integer(6);
    const std::string tag = c.text(7);
    for (int i = 0; i < 11; ++i) p[kCounts[i]] = c.integer(8 + i);
    p["survived"] = c.integer(19) != 0;
    p["max_health"] = c.integer(20);
    p["dropped_cap"] = c.integer(21);
    p["deaths"] = c.integer(22);
    p["tanks_used"] = c.integer(23);
    // Must come before the derived fields: after a mismatch the object holds placeholder zeros,
    // which would look up the wrong tank and give a false WN8.
    if (!c.fits()) return std::nullopt;

    const std::int64_t tank_id = p["tank_id"].get<std::int64_t>();
    p["tank_name"] = db::tank_name(context, tank_id, tag);
    const auto tank = context.tanks.find(tank_id);
    p["tier"] = tank == context.tanks.end() ? std::int64_t{0} : tank->second.tier;
    p["tank_type"] = tank == context.tanks.end() ? std::string() : tank->second.type;
    const bool ally = p["team"].get<std::int64_t>() == user_team;
    // The result is told from the user's side, so the other team wins when the user's result is
    // "loss". Any other text, such as a draw, counts as no win for both teams.
    const bool win = ally ? user_result == "win" : user_result == "loss";
    if (auto wn8 = player_wn8(context, p, win)) p["wn8"] = std::move(*wn8);
    return p;
  });
}

Result<Json> load_event_list(db::Connection& conn, std::string_view arena_id) {
  return read_list(conn, kEvents, arena_id, OnDamagedRows::EmptyList, [](const db::Statement& s) -> std::optional<Json> {
    Cells c(s);
    Json e = Json::object();
    e["vehicle_id"] = c.integer(0);
    e["kind"] = c.text(1);
    e["t"] = json_number(c.real(2));
    e["amount"] = c.integer(3);
    // Positions may be NULL and then appear as JSON null; the other columns of an event must have
    // a value or the event is left out.
    e["x"] = c.optional_real(4);
    e["z"] = c.optional_real(5);
    if (!c.fits()) return std::nullopt;
    return e;
  });
}

Result<Json> load_shot_list(db::Connection& conn, std::string_view arena_id) {
  return read_list(conn, kShots, arena_id, OnDamagedRows::EmptyList, [](const db::Statement& s) -> std::optional<Json> {
    Cells c(s);
    Json o = Json::object();
    o["t"] = json_number(c.real(0));
    o["attacker"] = c.integer(1);
    o["target"] = c.integer(2);
    o["component"] = c.integer(3);
    o["effect"] = c.integer(4);
    o["shell"] = c.integer(5);
    o["caliber"] = json_number(c.real(6));
    o["damage"] = c.integer(7);
    // Both end points must be stored as integers; a real number in one coordinate drops the whole
    // shot.
    o["start"] = Json::array({c.integer(8), c.integer(9), c.integer(10)});
    o["end"] = Json::array({c.integer(11), c.integer(12), c.integer(13)});
    if (!c.fits()) return std::nullopt;
    return o;
  });
}

std::vector<std::size_t> assign_lives_to_tanks(const std::vector<Json>& lives,
                                               const std::vector<db::BattleTankRow>& tanks) {
  const std::size_t n = lives.size();
  // An empty result means there is no assignment, so callers must check the size before indexing
  // it by life.
  if (n == 0 || tanks.size() != n) return {};
  // A missing or non-numeric bound counts as 0, so a life without "from" is measured from the
  // start.
  auto number = [](const Json& life, const char* key) {
    auto it = life.find(key);
    return it != life.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  std::vector<double> lengths(n);
  // Converts tenths of a second to seconds, the unit compared with life_time: from 150 to 1350 is
  // 120 seconds.
  for (std::size_t i = 0; i < n; ++i) lengths[i] = (number(lives[i], "to") - number(lives[i], "from")) / 10.0;

  std::vector<std::size_t> perm(n);
  for (std::size_t i = 0; i < n; ++i) perm[i] = i;
  std::vector<std::size_t> best;
  double best_cost = std::numeric_limits<double>::max();
  // Swap order: at depth d, position d takes each of the positions d..n-1 in turn.
  auto visit = [&](auto&& self, std::size_t depth) -> void {
    // A full permutation is ready to be priced. With lengths 120 and 60 and life times 58 and 121,
    // the original order costs 62 + 61 = 123 and the swapped one 1 + 2 = 3, so the result is {1,
    // 0}.
    if (depth == n) {
      double cost = 0;
      for (std::size_t i = 0; i < n; ++i) cost += std::fabs(lengths[i] - static_cast<double>(tanks[perm[i]].life_time));
      // Strictly less, so that a later permutation of equal cost does not replace the first one
      // found.
      if (cost < best_cost) {
        best_cost = cost;
        best = perm;
      }
      return;
    }
    for (std::size_t i = depth; i < n; ++i) {
      std::swap(perm[depth], perm[i]);
      self(self, depth + 1);
      // Undoes the swap so that the next choice starts from the same order; without it some
      // permutations would be repeated and others missed.
      std::swap(perm[depth], perm[i]);
    }
  };
  visit(visit, 0);
  return best;
}

Json load_equipment_list() {
  auto folder = platform::game_data_dir();
  // Without a data folder the path falls back to "game" relative to the working directory.
  const std::filesystem::path path = (folder.ok() ? *folder : std::filesystem::path("game")) / "equipment.json";
  if (auto bytes = read_whole_file(path)) {
    auto doc = parse_json(*bytes, "equipment list");
    if (doc.ok()) return std::move(doc).value();
  }
  // This fallback has no "anomaly_groups" member, so code that uses the groups must cope with its
  // absence.
  return Json{{"anomalies", Json::object()}, {"items", Json::object()}};
}

}  // namespace vantrel::analytics
