// The user's goals: the stored goal list (settings key "goals", written by the interface as a
// whole) and the progress of each goal over the random battles played since it began, or, for a
// mark goal, over its tank's mark history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

inline constexpr const char* kGoalsSetting = "goals";

struct Goal {
  std::string id;
  std::string metric;  // "winrate", "wn8", "damage", "survival", "battles" or "mark"
  double target = 0;
  std::int64_t since = 0;               // battles from this second on count
  std::optional<std::int64_t> battles;  // only the first this many counted battles
  std::optional<std::int64_t> until;    // battles before this second count
  std::optional<std::int64_t> tank_id;
  std::optional<std::string> label;
};

// One goal from an object (unknown keys ignored, a null optional value absent) or from an array
// of the eight values in field order. The error's message is the reason.
Result<Goal> read_goal(const Json& value);
// The goal list: an array of goals, every one of them valid.
Result<std::vector<Goal>> read_goals(const Json& value);

// {"goals": progress of every stored goal, "raw": the stored list as read}. `stored` is the text
// of the setting (absent when there is none); `now` (Unix seconds) decides which goals ended. A
// stored text that does not read as a list of goals gives no goals, and no error.
Result<Json> compute_goals(db::Connection& conn, const std::optional<std::string>& stored, std::int64_t now);

}  // namespace vantrel::pages
