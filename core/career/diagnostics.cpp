/*
 * Reduces stored online answers to descriptions of their structure, for a dump that can be read
 * without the full data. Both database readers step through rows, parse each text value and hand
 * it to json_shape, which recurses with limits on depth, keys and text length. One reader keeps an
 * entry per key with its stored time; the other merges keys into groups and keeps one shape for
 * each.
 */
#include "core/career/diagnostics.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/career/store.h"

namespace vantrel::career {
namespace {

// The byte length of the first `chars` UTF-8 characters of the text.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars) {
  // Each round takes one lead byte and then its continuation bytes (10xxxxxx), so the cut does not
  // split a valid character: one character of "é1" gives 2 bytes. Shorter text gives its whole
  // length.
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// The replace handler puts a substitute character in place of invalid UTF-8, where the default
// handler would throw.
std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A row's text column; nothing for another type.
std::optional<std::string> text_column(const db::Statement& s, int i) {
  // The type is checked first because SQLite would otherwise convert a number to text when it is
  // read as such.
  if (s.column_type(i) != SQLITE_TEXT) return std::nullopt;
  return s.column_text(i);
}

}  // namespace

Json json_shape(const Json& value, int depth) {
  // Depths 0 to 5 are described; anything at depth 6, even a scalar, becomes an ellipsis, which
  // also bounds the recursion.
  if (depth >= kShapeMaxDepth) return "\u2026";
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number e.g. " + dump_compact(value);
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return "string e.g. " + text.substr(0, utf8_prefix_bytes(text, kShapeTextChars));
    }
    case Json::value_t::array: {
      Json shape = Json::object();
      shape["_len"] = value.size();
      // Only the first element stands for the array, one level deeper; an empty array gives _len 0
      // and a JSON null.
      shape["_first"] = value.empty() ? Json(nullptr) : json_shape(value.front(), depth + 1);
      return shape;
    }
    case Json::value_t::object: {
      // The parsed object keeps its keys in ascending byte order already.
      Json shape = Json::object();
      std::size_t n = 0;
      // Keys past the 60th are dropped with no marker in the shape.
      for (auto it = value.begin(); it != value.end() && n < kShapeMaxKeys; ++it, ++n) {
        shape[it.key()] = json_shape(it.value(), depth + 1);
      }
      return shape;
    }
    default:
      return "null";
  }
}

std::string archive_shape_group(std::string_view key) {
  const std::size_t first = key.find(':');
  const std::size_t second = first == std::string_view::npos ? first : key.find(':', first + 1);
  const std::string_view cut = second == std::string_view::npos ? key : key.substr(0, second);
  // These keys carry an id in the middle, so the part after the last colon is kept instead:
  // "tank:123:moe" has the cut "tank:123" and becomes "tank:moe", while "a:b:c" becomes "a:b".
  if (cut.starts_with("tank:") || cut.starts_with("replay:") || cut.starts_with("log:")) {
    const std::size_t last = key.rfind(':');
    return std::string(key.substr(0, first)) + ":" + std::string(key.substr(last + 1));
  }
  return std::string(cut);
}

Status add_remote_raw_shapes(db::Connection& conn, Json& out) {
  VT_TRY_STATUS(ensure_career_tables(conn));
  VT_TRY(auto stmt, conn.prepare("SELECT key,ts,value FROM remote_raw"));
  struct RawRow {
    std::string key;
    std::int64_t ts;
    std::string value;
  };
  std::vector<RawRow> rows;
  while (true) {
    auto stepped = stmt->step();
    if (!stepped.ok() || !*stepped) break;  // a failure while stepping keeps what was read
    auto key = text_column(*stmt, 0);
    auto value = text_column(*stmt, 2);
    if (!key || !value || stmt->column_type(1) != SQLITE_INTEGER) continue;
    rows.push_back({std::move(*key), stmt->column_i64(1), std::move(*value)});
  }
  for (const RawRow& row : rows) {
    auto parsed = parse_json(row.value, "stored answer");
    Json entry = Json::object();
    // An answer that does not parse still gets an entry, with the shape "null" and its stored
    // time.
    entry["shape"] = json_shape(parsed.ok() ? *parsed : Json(nullptr), 0);
    entry["synced"] = row.ts;
    out[row.key] = std::move(entry);
  }
  return {};
}

Json archive_shapes(db::Connection& conn) {
  Json groups = Json::object();
  auto stmt = conn.prepare("SELECT key, value FROM tomato_archive WHERE status=200 AND value IS NOT NULL");
  if (!stmt.ok()) return groups;
  while (true) {
    auto stepped = (*stmt)->step();
    if (!stepped.ok() || !*stepped) break;
    auto key = text_column(**stmt, 0);
    auto value = text_column(**stmt, 1);
    if (!key || !value) continue;
    std::string group = archive_shape_group(*key);
    // Testing this before parsing spares the work for groups already described. Without an ORDER
    // BY, SQLite decides which answer of a group comes first.
    if (groups.contains(group)) continue;
    if (groups.size() >= kArchiveShapeGroups) continue;
    auto parsed = parse_json(*value, "archive answer");
    if (!parsed.ok()) continue;  // the group stays open for a later row
    groups[group] = json_shape(*parsed, 0);
  }
  return groups;
}

std::string api_shapes_text(const Json& dump) { return dump.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace vantrel::career
