/*
 * Keeps finished armour models as one JSON file per tank. tank_model_job builds a model, turns it
 * into text and stores that text when the model has no errors or warnings. read_cached_model
 * returns a stored text unchanged after streaming it through CleanModelCheck, which applies the
 * same rule without building the document.
 */
#include "core/armour/model_cache.h"

#include <fmt/format.h>

#include "core/armour/armour_model.h"
#include "core/util/file.h"
#include "core/util/json_text.h"

namespace vantrel::armour {

std::filesystem::path models_folder(const std::filesystem::path& data_dir) { return data_dir / "models4"; }

std::filesystem::path model_file(const std::filesystem::path& folder, std::uint64_t tank_id) {
  return folder / fmt::format("{}.json", tank_id);
}

// A non-object counts as clean, as does a member that is missing or not an array. CleanModelCheck
// must follow the same rule, or a stored file would be refused when read.
bool is_clean_model(const Json& model) {
  if (!model.is_object()) return true;
  for (const char* key : {"errors", "warnings"}) {
    const auto it = model.find(key);
    if (it != model.end() && it->is_array() && !it->empty()) return false;
  }
  return true;
}

namespace {

// Checks a JSON text without building it: it must parse, and a top-level object's "errors" and
// "warnings" members, when they are arrays, must be empty. The parser keeps its own stack, so
// deep nesting costs no recursion.
class CleanModelCheck : public nlohmann::json_sax<Json> {
 public:
  bool clean = true;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // Called before the depth grows, so the object counts as a value of whatever contains it.
    value();
    if (depth_ == 0) top_object_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && top_object_) watched_key_ = name == "errors" || name == "warnings";
    return true;
  }
  bool start_array(std::size_t) override {
    // Must be read before value(), which clears watched_key_ at this depth.
    const bool watched = depth_ == 1 && top_object_ && watched_key_;
    value();
    if (watched) watched_array_ = true;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    // Depth 1 means a member of the top object has closed; arrays nested deeper end at depth 2 or
    // more and leave the watch on.
    if (depth_ == 1) watched_array_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Any value (an element included) inside a watched array makes the model unclean.
  bool value() {
    // In {"errors": ["x"]} the array raises the depth to 2, so "x" clears the flag; with [] no
    // value arrives and it stays set.
    if (watched_array_ && depth_ == 2) clean = false;
    if (depth_ == 1) watched_key_ = false;
    return true;
  }

  int depth_ = 0;
  bool top_object_ = false;
  bool watched_key_ = false;
  bool watched_array_ = false;
};

}  // namespace

std::optional<std::string> read_cached_model(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text.ok()) return std::nullopt;
  CleanModelCheck check;
  // The first true refuses text after the JSON value, and the second lets comments pass.
  if (!Json::sax_parse(*text, &check, nlohmann::detail::input_format_t::json, true, true) || !check.clean)
    return std::nullopt;
  return std::move(*text);
}

Result<std::string> tank_model_job(const std::filesystem::path& game_folder, std::uint64_t tank_id,
                                   const std::filesystem::path& cache_folder) {
  VT_TRY(Json model, build_armour_model(game_folder, tank_id));
  std::string text = to_compact_reserved(model);
  if (is_clean_model(model)) {
    // Storing is best effort: a failure to create the folder or write the file is ignored, and the
    // caller still gets the text.
    std::error_code ec;
    std::filesystem::create_directories(cache_folder, ec);
    (void)write_file_replacing(model_file(cache_folder, tank_id), text);
  }
  return text;
}

}  // namespace vantrel::armour
