#include "core/armour/skin_cache.h"

#include <fmt/format.h>

#include "core/armour/tank_look.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/json_text.h"

namespace vantrel::armour {

std::filesystem::path skins_folder(const std::filesystem::path& data_dir) { return data_dir / "skins2"; }

std::filesystem::path skin_file(const std::filesystem::path& folder, std::int64_t tank_id) {
  return folder / fmt::format("{}.json", tank_id);
}

std::optional<std::string> read_cached_skin(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  // Checked without building the value: the acceptor keeps its own stack, so nesting costs no
  // recursion, and the text is answered as it stands.
  if (!text.ok() || !Json::accept(*text)) return std::nullopt;
  return std::move(*text);
}

Result<std::string> tank_skin_job(const std::filesystem::path& game_folder, std::int64_t tank_id,
                                  const std::filesystem::path& cache_folder) {
  VT_TRY(Json look, build_tank_look(game_folder, tank_id));
  std::string text = to_compact_reserved(look);
  const auto errors = look.find("errors");
  if (errors == look.end() || !errors->is_array() || errors->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cache_folder, ec);
    (void)write_file_replacing(skin_file(cache_folder, tank_id), text);
  }
  return text;
}

}  // namespace vantrel::armour
