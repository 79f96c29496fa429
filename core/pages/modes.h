// The game modes page: the user's own battles grouped by mode family, each with its group, bonus
// types, figures, difficulties and, for the temporary modes, its seasons; and the user's own names
// for the families (setting `mode_names`, written by `rename_mode`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

inline constexpr std::string_view kModeNamesSetting = "mode_names";
// A family's key on the page and in `mode_names`: this prefix and the family text.
inline constexpr std::string_view kFamilyKeyPrefix = "fam:";
// A battle more than this many seconds after the one before it starts a new season.
inline constexpr std::int64_t kSeasonGapSeconds = 864000;

// One of the user's battles as the page reads it.
struct ModeRow {
  std::string family;  // empty when the battle has none
  std::string event;   // empty when the battle has none
  std::optional<std::string> difficulty;
  std::int64_t bonus_type = 0;
  std::int64_t ts = 0;
  std::int64_t duration = 0;
  std::int64_t phases_total = 0;
  bool win = false;
};

// True for the families that are always on ("Random", "Training", "Skirmish", ...): they have no
// seasons.
bool is_standard_family(std::string_view family);

// The JSON object of one family from its battles (oldest first, at least one). `mode_names` is
// the parsed setting (anything but an object counts as no names).
Json build_mode_family(const Json& mode_names, const std::string& family, std::span<const ModeRow> rows);

// {"modes": [...]}: every family of the user's own battles (clan imports left out), most battles
// first. Classifies the battles that have no family yet when `conn` can write. A failure while
// reading the battles is an error, never a shorter list.
Result<Json> compute_modes(db::Connection& conn);

// A setting that holds one JSON object (`mode_names`, `difficulty_names`): absent, unparsable or
// not an object reads as an empty object.
Json read_name_object(db::Connection& conn, std::string_view setting);

// Stores the user's name under `key` in the object of `setting` (trimmed of Unicode white space),
// or removes the entry when nothing is left of the name, and writes the whole object back. The
// caller holds the connection's lock from this read to this write.
Status store_user_name(db::Connection& conn, std::string_view setting, const std::string& key, std::string_view name);

// The user's name of one family (key "fam:" and its text); an empty name clears it.
Status rename_mode(db::Connection& conn, const std::string& key, std::string_view name);

}  // namespace vantrel::pages
