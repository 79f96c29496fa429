#include "core/armour/model_cache.h"

#include <fmt/format.h>

#include "core/armour/armour_model.h"
#include "core/util/file.h"

namespace vantrel::armour {

std::filesystem::path models_folder(const std::filesystem::path& data_dir) { return data_dir / "models4"; }

std::filesystem::path model_file(const std::filesystem::path& folder, std::uint64_t tank_id) {
  return folder / fmt::format("{}.json", tank_id);
}

bool is_clean_model(const Json& model) {
  if (!model.is_object()) return true;
  for (const char* key : {"errors", "warnings"}) {
    const auto it = model.find(key);
    if (it != model.end() && it->is_array() && !it->empty()) return false;
  }
  return true;
}

std::optional<std::string> read_cached_model(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text.ok()) return std::nullopt;
  if (json_nests_deeper(*text)) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed.ok() || !is_clean_model(*parsed)) return std::nullopt;
  return std::move(*text);
}

Result<Json> tank_model_job(const std::filesystem::path& game_folder, std::uint64_t tank_id,
                            const std::filesystem::path& cache_folder) {
  VT_TRY(Json model, build_armour_model(game_folder, tank_id));
  if (is_clean_model(model)) {
    std::error_code ec;
    std::filesystem::create_directories(cache_folder, ec);
    (void)write_file_replacing(model_file(cache_folder, tank_id), to_compact(model));
  }
  return model;
}

}  // namespace vantrel::armour
