// Saving a file that the interface made (a chart's picture, a rendered video) into the user's
// Downloads folder under a free name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel::status {

// The name of a raw save without a usable "x-name" header.
inline constexpr std::string_view kDefaultDownloadName = "vantrel-file";
// The numbered names tried after the name itself.
inline constexpr int kMaxDownloadNumber = 10000;

// The name as it is written: each of < > : " / \ | ? * and each control character (below 32, or
// 127) becomes "_"; every other character, non-ASCII letters included, stays.
std::string clean_download_name(std::string_view name);
// STEM (N)EXT, stem and extension split at the cleaned name's last "." (the extension keeps it).
std::string numbered_download_name(std::string_view cleaned, int n);

// Writes the bytes into the Downloads folder ($USERPROFILE/Downloads, else $HOME/Downloads, made
// with its parents when missing) under the cleaned name, or its first numbered name that is free.
// Each candidate is created only when nothing has its name, so concurrent saves never share a
// file and no link is followed. Answers the path written, or the system's reason; a write failing
// part-way removes the file it began.
Result<std::string> save_to_downloads(std::string_view name, std::span<const std::uint8_t> bytes);

// The file name a raw save takes from its "x-name" header: the percent-decoded value; "vantrel-file"
// when the header is missing or holds other than visible ASCII and tabs (empty stays empty).
std::string download_name_from_header(const std::optional<std::string>& header);

// `save_download`: the Base64 text decoded (its fault named, nothing written, when it does not
// decode), then saved as save_to_downloads saves.
Result<std::string> save_download_base64(std::string_view name, std::string_view base64);

}  // namespace vantrel::status
