// One line-up of the Platoons page: the user with one exact set of platoon mates. Its detail (each
// member's share of the damage, first deaths, early HP loss and classes, its maps, combinations
// and rolling win rate, staying together against splitting up), the advice drawn from it, and
// each member's squares on one map beside strong players'. Reads the database only, apart from
// the benchmark refresh before the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::lineups {

// The two figures of a set of battles the advice reads.
struct WinFigures {
  std::int64_t battles = 0;
  double winrate = 0;  // percent
};

// What the advice looks at: the statistics, the member rows (the user's first, named "You"), the
// combination rows and the map rows as the line-up detail writes them (both sorted, most battles
// first), and the platoon's totals.
struct LineupAdviceInput {
  WinFigures lineup;
  WinFigures solo;
  WinFigures together;
  WinFigures split;
  std::vector<Json> members;
  std::vector<Json> combos;
  std::vector<Json> maps;
  double platoon_damage = 0;
  double early_hp = 0;
  double total_hp = 0;
  std::int64_t battles = 0;
};

struct LineupAdvice {
  std::vector<std::string> good;  // "What you do well together"
  std::vector<std::string> work;  // "What to improve"
};

// The eight advice rules, always in the same order. Never fails.
LineupAdvice lineup_advice(const LineupAdviceInput& in);

// The detail of the line-up of `members` (the mates' account ids, any order) over the filter's
// battles; {"battles": 0} when no battle has exactly these mates. Fails with the loader's error or
// that of the mates or hit-events query.
Result<Json> build_lineup_detail(db::Connection& conn, db::Filter filter, const std::vector<std::int64_t>& members);

// The three squares with most battles, equal counts in ascending square order, as {square, n}.
Json top_squares_json(std::map<std::string, std::int64_t> counts);

// Walks a phase's `squares` list for the strong squares: objects whose `n` is a number of at
// least 3 and whose `strong_share` is a number above 0; stops after three.
class StrongSquares {
 public:
  explicit StrongSquares(const Json* squares) : squares_(squares) {}
  const Json* next_strong_square();

 private:
  const Json* squares_;
  std::size_t pos_ = 0;
  int given_ = 0;
};

// Each member's squares at 1:30, 2:30 and 4:00 of the line-up's (newest 30) battles on `map`, by
// spawn side, in won and lost battles, beside the strong players of the member's class there.
// Refreshes the benchmark rows once first; fails with that failure, the detail's or the
// benchmark's.
Result<Json> build_lineup_map(db::Connection& conn, db::Filter filter, const std::vector<std::int64_t>& members,
                              const std::string& map);

}  // namespace vantrel::lineups
