// The companion mod's status file ("status.json" in its inbox folder) as the program reads it.
#pragma once

#include <filesystem>

#include "core/util/json.h"

namespace vantrel::mod {

// The parsed content of "status.json" in `folder`, unchanged; null when the file is missing,
// unreadable or not one valid JSON value (white space may follow it). Never fails.
Json read_mod_status(const std::filesystem::path& folder);

}  // namespace vantrel::mod
