// The index of a game folder's packaged model files (".primitives_processed"): which package
// holds which file. Built once per game folder and kept in one process-wide slot behind its own
// lock; concurrent callers wait for one build and share its result.
#pragma once

#include "core/gamedata/packages.h"
#include "core/util/error.h"

#include <filesystem>
#include <memory>

namespace vantrel::maps {

// The index of the game folder: the slot's when it holds the same folder (compared component by
// component), else a new one that replaces it. The packages of res/packages are taken in sorted
// path order and read on at most one thread per processor; a package that is no readable archive
// adds nothing. A file held by several packages is read from the last of them. Error
// "Cannot read {packages folder}" over the system's error; the slot then keeps what it held.
Result<std::shared_ptr<const gamedata::PrimitivesIndex>> load_primitives_index(
    const std::filesystem::path& game_folder);

// What the slot holds now (nothing before the first successful build).
std::shared_ptr<const gamedata::PrimitivesIndex> cached_primitives_index();

}  // namespace vantrel::maps
