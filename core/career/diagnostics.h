// The API-shapes dump: the structure of every stored online answer (field names, nesting, array
// lengths and one sample of each scalar) from tables `remote_raw` and `tomato_archive`, never
// the answers whole and never a setting (so no credential). The caller writes the file.
#pragma once

#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

inline constexpr std::string_view kApiShapesFileName = "vantrel-api-shapes.json";
inline constexpr int kShapeMaxDepth = 6;
inline constexpr std::size_t kShapeMaxKeys = 60;
inline constexpr std::size_t kShapeTextChars = 24;
inline constexpr std::size_t kArchiveShapeGroups = 41;

// The shape of a value met at `depth` (the stored answer is at depth 0).
Json json_shape(const Json& value, int depth = 0);

// The group of a `tomato_archive` key: "tank:KIND" for per-tank answers, "log:PAGE" for log
// pages, else the key up to its second ":".
std::string archive_shape_group(std::string_view key);

// Into `out`: each `remote_raw` key mapped to {shape, synced}. Fails only when the career tables
// cannot be made or the query cannot be prepared; unreadable rows are skipped and a failure
// while stepping keeps the rows read so far.
Status add_remote_raw_shapes(db::Connection& conn, Json& out);

// The archive object: each group mapped to the shape of its first answer that parses, at most 41
// groups. Empty when `tomato_archive` is missing or cannot be read; never fails.
Json archive_shapes(db::Connection& conn);

// The file's indented text.
std::string api_shapes_text(const Json& dump);

}  // namespace vantrel::career
