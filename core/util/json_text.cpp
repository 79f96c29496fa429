#include "core/util/json_text.h"

#include <algorithm>

namespace vantrel {

namespace {

// The most characters dump() can write for the value: every string character escaped as \uXXXX,
// every number at its longest.
std::size_t longest_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t n = 2 + value.size();
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>())
        n += 6 * key.size() + 3 + longest_text(member);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2 + value.size();
      for (const auto& element : value) n += longest_text(element);
      return n;
    }
    case Json::value_t::string:
      return 6 * value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::binary:
      return 32 + 4 * value.get_binary().size();
    default:
      return 32;  // null, true, false, and numbers
  }
}

}  // namespace

std::string to_compact_reserved(const Json& value) {
  std::string out;
  out.reserve(longest_text(value));
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return out;
}

Status append_json_text(std::string& out, std::string_view text) {
  // Printable ASCII other than the quote and the backslash stands as it is.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
    out += '"';
    out += text;
    out += '"';
    return {};
  }
  try {
    out += Json(std::string(text)).dump();
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
  return {};
}

}  // namespace vantrel
