/*
 * Reads the status file as JSON and folds read and parse failures into null, so callers can't tell
 * a missing file from a broken one.
 */
#include "core/mod/status.h"
#include "core/util/file.h"

#include <iterator>
#include <string>

namespace vantrel::mod {

Json read_mod_status(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / "status.json", kMaxJsonBytes);
  if (!text.ok()) return nullptr;
  auto value = parse_json(*text, "status.json");
  if (!value.ok()) return nullptr;
  return std::move(value).value();
}

}  // namespace vantrel::mod
