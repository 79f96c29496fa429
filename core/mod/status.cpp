#include "core/mod/status.h"

#include <fstream>
#include <iterator>
#include <string>

namespace vantrel::mod {

Json read_mod_status(const std::filesystem::path& folder) {
  std::ifstream in(folder / "status.json", std::ios::binary);
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

}  // namespace vantrel::mod
