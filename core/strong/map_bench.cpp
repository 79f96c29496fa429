/*
 * Computes where players stood on a map at three moments and what those squares yielded, from the
 * rows of table `bench`. One query loads the matching rows as samples, which are split into a
 * comparison population and the user's own battles; make_phase then groups both by square once per
 * moment. The strong threshold and the mean come from the whole population before that, so the
 * moments share them. The battle comparison looks up the user's row first, and its map, side,
 * class and tier choose the population. Both build functions refresh the table before they read
 * it.
 */
#include "core/strong/map_bench.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "core/strong/bench.h"

namespace vantrel::strong {

namespace {

// The position in kMoments is also the index into a sample's `squares`, so the order here must
// match sq0, sq1, sq2.
struct Moment {
  const char* label;
  double t;
};
constexpr std::array<Moment, 3> kMoments = {{{"1:30", 90}, {"2:30", 150}, {"4:00", 240}}};

// read_sample takes these columns by position, so both must change together. A row whose `mine` or
// `tier` is NULL fails the comparison and is left out.
constexpr std::string_view kSamples =
    "SELECT team, class, rdmg, win, sq0, sq1, sq2, mine FROM bench WHERE map_name=?1 AND mine>=0 AND tier>=?2";
constexpr std::string_view kSamplesOfSide = " AND team=?3";
constexpr std::string_view kUserRow =
    "SELECT map_name, team, class, tier, sq0, sq1, sq2 FROM bench WHERE arena_id=?1 AND mine=1";

constexpr double kPriorWeight = 8;           // samples at which a square's mean and the map's weigh the same
constexpr double kMinTopSamples = 3;         // a top square needs this many samples
constexpr std::size_t kTopSquares = 3;       // top squares per phase of the battle benchmark
constexpr std::int64_t kAvailableFrom = 20;  // population samples before the battle card shows

struct Sample {
  std::int64_t team = 0, mine = 0;
  std::string cls;
  double rdmg = 0;
  bool win = false;
  std::array<std::optional<std::string>, 3> squares;  // sq0, sq1, sq2
};

// The row as a sample, or nothing when a column is NULL or of another type.
std::optional<Sample> read_sample(const db::Statement& st) {
  if (st.column_type(0) != SQLITE_INTEGER || st.column_type(1) != SQLITE_TEXT || st.column_type(3) != SQLITE_INTEGER ||
      st.column_type(7) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  const int rdmg_type = st.column_type(2);
  // SQLite types each value rather than the column, so a whole ratio may arrive as an integer.
  if (rdmg_type != SQLITE_FLOAT && rdmg_type != SQLITE_INTEGER) return std::nullopt;
  Sample s;
  s.team = st.column_i64(0);
  s.cls = st.column_text(1);
  s.rdmg = st.column_f64(2);
  s.win = st.column_i64(3) != 0;
  s.mine = st.column_i64(7);
  for (int i = 0; i < 3; ++i) {
    // NULL leaves the square empty and the sample still counts at the other moments; any other
    // type drops the whole row.
    const int type = st.column_type(4 + i);
    if (type == SQLITE_TEXT) {
      s.squares[static_cast<std::size_t>(i)] = st.column_text(4 + i);
    } else if (type != SQLITE_NULL) {
      return std::nullopt;
    }
  }
  return s;
}

Result<std::vector<Sample>> read_samples(db::Connection& conn, std::string_view map, std::optional<std::int64_t> team,
                                         std::int64_t min_tier) {
  std::string sql(kSamples);
  db::Params params{std::string(map), min_tier};
  // ?3 is bound only when the side clause is appended, which keeps placeholders and parameters
  // equal in number.
  if (team) {
    sql += kSamplesOfSide;
    params.emplace_back(*team);
  }
  VT_TRY(auto st, conn.prepare(sql));
  VT_TRY_STATUS(st->bind(params));
  std::vector<Sample> out;
  for (bool started = false;; started = true) {
    auto more = st->step();
    if (!more.ok()) {
      if (!started) return more.error();  // the query did not start
      break;                              // stepping failed later: keep what was read
    }
    if (!*more) break;
    if (auto s = read_sample(*st)) out.push_back(std::move(*s));
  }
  return out;
}

struct SquareSums {
  double n = 0, rdmg = 0, wins = 0, strong = 0;
};

// Counts are whole numbers, so the floor of 1 matters only for an empty whole: 3 of 12 gives 25,
// and 0 of 0 gives 0 instead of NaN.
double percent_of(double part, double whole) { return 100.0 * part / std::max(whole, 1.0); }

// `threshold` and `mean` describe the whole population as plain ratios, including samples without
// a square at this moment; the factor 100 is applied only to the results.
BenchPhase make_phase(std::size_t moment, const std::vector<const Sample*>& population,
                      const std::vector<const Sample*>& own, std::optional<double> threshold, double mean) {
  BenchPhase phase;
  phase.label = kMoments[moment].label;
  phase.t = kMoments[moment].t;

  std::map<std::string, SquareSums> sums;  // by square, ascending; "dead" a key like the others
  double strong_total = 0;
  for (const Sample* s : population) {
    const auto& square = s->squares[moment];
    if (!square) continue;
    SquareSums& e = sums[*square];
    e.n += 1;
    e.rdmg += s->rdmg;
    if (s->win) e.wins += 1;
    if (threshold && s->rdmg >= *threshold) {
      e.strong += 1;
      strong_total += 1;
    }
  }
  // The total must be complete before the next loop divides by it. It includes "dead", so the
  // shares of the squares and dead_share together make 100.
  for (const auto& [square, e] : sums) phase.samples += e.n;
  for (const auto& [square, e] : sums) {
    if (square == "dead") continue;
    SquareStats q;
    q.square = square;
    q.n = e.n;
    q.share = percent_of(e.n, phase.samples);
    q.strong_share = strong_total > 0 ? 100.0 * e.strong / strong_total : 0;
    q.rdmg = 100.0 * e.rdmg / e.n;
    // Acts as if eight more samples with the map's mean stood here, so a few good games cannot
    // lift a rare square far. Two samples of 2.0 against a mean of 1.0 give 100 * (4 + 8) / (2 +
    // 8) = 120, where the plain mean is 200.
    q.rdmg_shrunk = 100.0 * (e.rdmg + kPriorWeight * mean) / (e.n + kPriorWeight);
    q.winrate = 100.0 * e.wins / e.n;
    phase.squares.push_back(std::move(q));
  }
  // The map delivered the squares in ascending order, and only a stable sort keeps that order
  // among equal shares.
  std::stable_sort(phase.squares.begin(), phase.squares.end(),
                   [](const SquareStats& a, const SquareStats& b) { return a.strong_share > b.strong_share; });
  if (auto dead = sums.find("dead"); dead != sums.end()) phase.dead_share = percent_of(dead->second.n, phase.samples);

  std::map<std::string, double> counts;
  double total = 0;
  for (const Sample* s : own) {
    const auto& square = s->squares[moment];
    if (!square) continue;
    counts[*square] += 1;
    total += 1;
  }
  // Unlike the population's squares, "dead" stays in this list as an entry of its own.
  for (const auto& [square, n] : counts) phase.mine.push_back(MineEntry{square, percent_of(n, total), n});
  std::stable_sort(phase.mine.begin(), phase.mine.end(),
                   [](const MineEntry& a, const MineEntry& b) { return a.n > b.n; });
  return phase;
}

}  // namespace

// Side and tier are filtered by the query, the class here. A sample whose `mine` is neither 0 nor
// 1, such as a mate's, lands in neither group.
Result<MapBench> read_map_bench(db::Connection& conn, std::string_view map, std::optional<std::int64_t> team,
                                const std::optional<std::string>& cls, std::int64_t min_tier) {
  VT_TRY(auto samples, read_samples(conn, map, team, min_tier));
  // These point into `samples`, which must not grow or be reordered while they are in use. The
  // result holds copies, so nothing in it refers back to them.
  std::vector<const Sample*> population, own;
  for (const Sample& s : samples) {
    if (cls && s.cls != *cls) continue;
    if (s.mine == 0) population.push_back(&s);
    if (s.mine == 1) own.push_back(&s);
  }

  MapBench out;
  out.map = std::string(map);
  out.team = team;
  out.cls = cls;
  out.players = static_cast<std::int64_t>(population.size());
  out.my_battles = static_cast<std::int64_t>(own.size());

  std::optional<double> threshold;
  double mean = 0;
  if (!population.empty()) {
    std::vector<double> values;
    values.reserve(population.size());
    double sum = 0;
    for (const Sample* s : population) {
      values.push_back(s->rdmg);
      sum += s->rdmg;
    }
    std::sort(values.begin(), values.end());
    // The value at three quarters of the sorted list: with 8 values it is index 6, so the top two
    // and any ties with it count as strong. The index stays below the size even for a single
    // value.
    threshold = values[3 * values.size() / 4];
    mean = sum / static_cast<double>(values.size());
    out.strong_rdmg = 100.0 * *threshold;
  }
  if (!own.empty()) {
    double sum = 0;
    for (const Sample* s : own) sum += s->rdmg;
    out.my_rdmg = 100.0 * sum / static_cast<double>(own.size());
  }
  for (std::size_t m = 0; m < kMoments.size(); ++m)
    out.phases.push_back(make_phase(m, population, own, threshold, mean));
  return out;
}

Result<MapBench> build_map_bench(db::Connection& conn, std::string_view map, std::optional<std::int64_t> team,
                                 const std::optional<std::string>& cls, std::int64_t min_tier) {
  VT_TRY_STATUS(refresh_bench_for_page(conn));
  return read_map_bench(conn, map, team, cls, min_tier);
}

Json square_stats_json(const SquareStats& q) {
  return Json{{"square", q.square},
              {"n", json_number(q.n)},
              {"share", json_number(q.share)},
              {"strong_share", json_number(q.strong_share)},
              {"rdmg", json_number(q.rdmg)},
              {"rdmg_shrunk", json_number(q.rdmg_shrunk)},
              {"winrate", json_number(q.winrate)}};
}

Json map_bench_json(const MapBench& bench) {
  Json phases = Json::array();
  for (const BenchPhase& p : bench.phases) {
    Json squares = Json::array();
    for (const SquareStats& q : p.squares) squares.push_back(square_stats_json(q));
    Json mine = Json::array();
    for (const MineEntry& e : p.mine)
      mine.push_back(Json{{"square", e.square}, {"share", json_number(e.share)}, {"n", json_number(e.n)}});
    phases.push_back(Json{{"label", p.label},
                          {"t", json_number(p.t)},
                          {"squares", std::move(squares)},
                          {"dead_share", json_number(p.dead_share)},
                          {"mine", std::move(mine)},
                          {"samples", json_number(p.samples)}});
  }
  return Json{{"map", bench.map},
              {"team", bench.team ? Json(*bench.team) : Json(nullptr)},
              {"class", bench.cls ? Json(*bench.cls) : Json(nullptr)},
              {"players", bench.players},
              {"my_battles", bench.my_battles},
              {"strong_rdmg", json_number(bench.strong_rdmg)},
              {"my_rdmg", json_number(bench.my_rdmg)},
              {"phases", std::move(phases)}};
}

// Start with `pos` at 0 and pass the same variable again for each further entry. Rejected entries
// are skipped for good, and the order of `squares` decides which comes first. The pointer refers
// into `squares`, so the vector must outlive it unchanged.
const SquareStats* next_top_square(const std::vector<SquareStats>& squares, std::size_t& pos) {
  while (pos < squares.size()) {
    const SquareStats& q = squares[pos++];
    if (q.n >= kMinTopSamples && q.strong_share > 0) return &q;
  }
  return nullptr;
}

Result<Json> build_battle_bench(db::Connection& conn, std::string_view arena_id) {
  VT_TRY_STATUS(refresh_bench_for_page(conn));

  struct UserRow {
    std::string map, cls;
    std::int64_t team = 0, tier = 0;
    std::array<std::optional<std::string>, 3> squares;
  };
  std::optional<UserRow> user;
  // A query that fails here only means there is nothing to compare.
  (void)conn.query_each(kUserRow, {std::string(arena_id)}, [&](const db::Statement& st) {
    // A row with an unexpected type leaves `user` unset, which is answered like a battle without a
    // row.
    if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_INTEGER || st.column_type(2) != SQLITE_TEXT ||
        st.column_type(3) != SQLITE_INTEGER) {
      return false;
    }
    UserRow u;
    u.map = st.column_text(0);
    u.team = st.column_i64(1);
    u.cls = st.column_text(2);
    u.tier = st.column_i64(3);
    for (int i = 0; i < 3; ++i) {
      const int type = st.column_type(4 + i);
      if (type == SQLITE_TEXT) {
        u.squares[static_cast<std::size_t>(i)] = st.column_text(4 + i);
      } else if (type != SQLITE_NULL) {
        return false;
      }
    }
    user = std::move(u);
    return false;
  });
  if (!user) return Json{{"available", false}};

  // Two tiers below the user's, but never under 1: tier 10 gives 8, tier 4 gives 2, and tiers 3, 2
  // and 1 give 1.
  const std::int64_t min_tier = user->tier - 2 >= 2 ? user->tier - 2 : 1;
  // The refresh above has just run: read the rows as they stand.
  VT_TRY(MapBench bench, read_map_bench(conn, user->map, user->team, user->cls, min_tier));

  Json phases = Json::array();
  for (std::size_t i = 0; i < bench.phases.size(); ++i) {
    const BenchPhase& phase = bench.phases[i];
    std::optional<std::string> you;
    // The phases and the user's squares follow the same order of moments, so the index pairs them.
    if (i < user->squares.size()) you = user->squares[i];
    Json top = Json::array();
    bool in_top = false;
    std::size_t pos = 0;
    // Ends early when fewer than three squares qualify. in_top compares only with the squares
    // listed here, and "dead" never matches, since make_phase keeps it out of `squares`.
    while (top.size() < kTopSquares) {
      const SquareStats* q = next_top_square(phase.squares, pos);
      if (!q) break;
      if (you && q->square == *you) in_top = true;
      top.push_back(square_stats_json(*q));
    }
    Json your_square = nullptr;
    if (you) {
      // Searches every square of the phase, so one with too few samples for the top list still
      // shows its numbers. It stays null when the user was dead or nobody in the population stood
      // there.
      auto it = std::find_if(phase.squares.begin(), phase.squares.end(),
                             [&](const SquareStats& q) { return q.square == *you; });
      if (it != phase.squares.end()) your_square = square_stats_json(*it);
    }
    phases.push_back(Json{{"label", phase.label},
                          {"you", you ? Json(*you) : Json(nullptr)},
                          {"in_top", in_top},
                          {"top", std::move(top)},
                          {"your_square", std::move(your_square)}});
  }
  // The phases are filled in even when `available` is false for too small a population.
  return Json{{"available", bench.players >= kAvailableFrom},
              {"map", user->map},
              {"class", user->cls},
              {"team", user->team},
              {"players", bench.players},
              {"phases", std::move(phases)}};
}

}  // namespace vantrel::strong
