#include "core/mod/status.h"
#include "core/util/file.h"

#include <iterator>
#include <string>

namespace vantrel::mod {

Json read_mod_status(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / "status.json");
  if (!text.ok()) return nullptr;
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

}  // namespace vantrel::mod
