// The user's own marks, kept apart from the measured figures: good (+1) or bad (-1) on a battle,
// on one player of a battle or on a battle planner scenario, with reasons from a fixed list and a
// free note, in the table `feedback`. Saving, listing and deleting marks, and the sum of the marks
// each player received over a set of battles (for the Maneuvers team review).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::status {

// The reasons a mark may name, compared byte for byte.
inline constexpr std::string_view kMarkReasons[] = {"route",    "decisions", "positioning",
                                                    "tank use", "teamwork",  "objectives"};

inline constexpr std::string_view kRatingMessage = "A mark is either good (+1) or bad (-1).";
inline constexpr std::string_view kSubjectMessage = "A mark needs a battle or a planner scenario.";
inline constexpr std::string_view kGoneMessage = "This mark no longer exists.";
inline constexpr std::size_t kNoteChars = 2000;

// The elements of `reasons` that are texts equal to one of the known reasons, in the order given
// (a repeat stays); anything else is dropped. Not a list: none.
std::vector<std::string> keep_known_reasons(const Json& reasons);

// Writes `mark` (a JSON object as the interface sends it): with an integer `id`, new rating,
// reasons and note for that mark; otherwise a new mark. `now` is Unix seconds (UTC). Gives the
// mark's id. Fails with the rating message, the subject message, kGoneMessage for an id that
// matches no mark, or the database's message; nothing is written then.
Result<std::int64_t> save_feedback(db::Connection& conn, const Json& mark, std::int64_t now);

// The marks of one battle and/or one plan (each absent: not narrowed by it), newest `updated`
// first, each with the name of the player it rates. Rows of unexpected types are left out; a
// database failure while reading is an error, never a shorter list.
Result<Json> list_feedback(db::Connection& conn, const std::optional<std::string>& arena_id,
                           const std::optional<std::string>& plan);

// Deletes the mark; an id that matches none succeeds as well.
Status delete_feedback(db::Connection& conn, std::int64_t id);

// The marks one player received.
struct PlayerMarks {
  std::int64_t good = 0;
  std::int64_t bad = 0;
  std::map<std::string, std::int64_t> reasons;  // reason -> sum of the ratings naming it
  friend bool operator==(const PlayerMarks&, const PlayerMarks&) = default;
};

// The marks on players in the given battles, by account id. Never fails: a statement that cannot
// be prepared gives none, a failure while reading ends the reading, a row of other types is skipped.
std::map<std::int64_t, PlayerMarks> read_player_marks(db::Connection& conn, const std::vector<std::string>& arena_ids);

}  // namespace vantrel::status
