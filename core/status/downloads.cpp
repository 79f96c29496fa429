/*
 * Turns a wanted file name and its bytes into a new file in the Downloads folder.
 * save_download_base64 decodes first and then goes through save_to_downloads, which cleans the
 * name and tries it and its numbered forms until one can be created. download_name_from_header
 * only picks a name and does no cleaning of its own.
 */
#include "core/status/downloads.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/platform/folders.h"
#include "core/util/base64.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace vantrel::status {

namespace fs = std::filesystem;

std::string clean_download_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // A control character would reach the file name (a NUL even cut the path short).
    if (b < 32 || b == 127 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

std::string numbered_download_name(std::string_view cleaned, int n) {
  // Only the last "." counts: "a.tar.gz" with 2 gives "a.tar (2).gz", and ".cfg" with 1 has an
  // empty stem and gives " (1).cfg". Without a dot the number goes at the end.
  const std::size_t dot = cleaned.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? cleaned : cleaned.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : cleaned.substr(dot);
  return fmt::format("{} ({}){}", stem, n, ext);
}

Result<std::string> save_to_downloads(std::string_view name, std::span<const std::uint8_t> bytes) {
  VT_TRY(fs::path folder, platform::downloads_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);  // a folder that cannot be made fails the write below
  const std::string cleaned = clean_download_name(name);
  for (int n = 0; n <= kMaxDownloadNumber; ++n) {
    // "", "." and ".." name the folder itself or its parent: taken.
    if (n == 0 && (cleaned.empty() || cleaned == "." || cleaned == "..")) continue;
    const fs::path candidate = folder / (n == 0 ? cleaned : numbered_download_name(cleaned, n));
    // A false answer means the name is taken and the next number is tried; an error ends the whole
    // save, since another name would not help.
    VT_TRY(bool written, write_new_file(candidate, bytes));
    if (written) return candidate.string();
  }
  return make_error("{} already holds {} and its numbered names up to ({})", folder.string(), cleaned,
                    kMaxDownloadNumber);
}

std::string download_name_from_header(const std::optional<std::string>& header) {
  if (!header || !is_header_text(*header)) return std::string(kDefaultDownloadName);
  return percent_decode_name(*header);
}

Result<std::string> save_download_base64(std::string_view name, std::string_view base64) {
  VT_TRY(std::vector<std::uint8_t> bytes, base64_decode(base64));
  return save_to_downloads(name, bytes);
}

}  // namespace vantrel::status
