// The cache of rendered recap and film videos: MP4 files in the data folder's "recaps" folder,
// named by the interface (kind-key-count[-3d].mp4), kept as opaque bytes. A new render replaces
// the older renders of its period: the files that share its name up to the last "-".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::recap {

// The largest video that is read back whole.
inline constexpr std::size_t kRecapVideoLimit = std::size_t{2} << 30;

// The cache folder (data folder / "recaps"), created with its parents at each call (a failure to
// create it is left to the file operation that follows). An error only when the data folder
// itself is not known (no home folder).
Result<std::filesystem::path> recap_cache_dir();

// The path of a video in the cache folder, or "bad recap name" when the name is empty, holds
// "/", "\", ":", "..", a control character (below 32, or 127), or does not end in ".mp4".
Result<std::filesystem::path> recap_cache_path(std::string_view name);

// The name a save takes from its "x-name" header: the percent-decoded value, or the empty text
// (refused by the name check) when the header is missing or holds other than visible ASCII.
std::string recap_name_from_header(const std::optional<std::string>& header);

// The videos in the folder, in listing order: [{"name", "size"}] for each regular file whose
// name ends in ".mp4" (lower case) and is longer than 3 bytes.
Result<Json> recap_cache_list();

// The bytes of one video.
Result<std::vector<std::uint8_t>> recap_cache_read(std::string_view name);

// Stores a video: writes NAME.part (created new, never through a leftover file or link), moves
// it over NAME, then removes the other files whose name begins with the part of NAME before its
// last "-" and that "-". A failed write removes its .part and leaves every video in place.
Status recap_cache_save(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace vantrel::recap
