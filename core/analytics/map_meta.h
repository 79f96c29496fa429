// Map bounds and the map description: the arena table read from the game data's "arenas.json"
// (a process-wide cache checked at most once every 5 s), the square a map picture covers, and the
// description object (bounds, bases, spawns, control point, display name, arena key). Also the
// small shared helpers for 3-number points, text-keyed map removal and reading one JSON object.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::analytics {

// The square a map picture covers, in world metres (x east, z north): x from min_x to
// min_x + size, z from min_z to min_z + size.
struct MapBounds {
  double min_x = 0;
  double min_z = 0;
  double size = 0;

  bool operator==(const MapBounds&) const = default;
};

// Arena key -> the arena's JSON value, keys in ascending byte order; only entries with an array
// under "bounds". Never changed once handed out.
using ArenaTable = std::map<std::string, Json, std::less<>>;

// The current arena table (empty when the file is missing, unreadable or not one JSON object).
// Looks at the file's modification time at most once every 5 s. Never fails.
std::shared_ptr<const ArenaTable> arena_bounds_table();
// The same with the clock reading given (tests pin the interval with it).
std::shared_ptr<const ArenaTable> arena_bounds_table(std::chrono::steady_clock::time_point now);

// The key under which the arena table holds a map: the name itself, else the longest prefix of
// at least two "_"-separated pieces that is a key; the name unchanged when none is.
std::string arena_bounds(std::string_view map_name);

// A map's square: from its arena entry's "bounds" when usable, else from the map_bounds table
// widened outward to multiples of 50 m (the standard 1000 m square when that fits in +-500 m).
// Nothing when neither source knows the map. Never fails.
std::optional<MapBounds> lookup_map_bounds(db::Connection& conn, std::string_view map_name);

// The map description object: "arena_bounds", "bases", "bounds" ([min_x, min_z, size]),
// "control_point", "geometry" (the arena key), "image" (null), "name", "spawns". An absent
// gameplay means "ctf"; a gameplay the arena does not list falls back to "ctf". Never fails.
Json map_meta(db::Connection& conn, std::string_view map_name,
              const std::optional<std::string>& gameplay = std::nullopt);

// [x, y, z] points: written by core/util/json.
using vantrel::Point3;
using vantrel::point3_to_json;
using vantrel::points3_to_json;

// Takes the list stored under `key` out of the map; nothing when the key is absent.
template <typename T>
std::optional<std::vector<T>> string_map_remove(std::unordered_map<std::string, std::vector<T>>& map,
                                                std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  std::optional<std::vector<T>> out(std::move(it->second));
  map.erase(it);
  return out;
}

// The file of that name in the data folder's game folder read as one JSON object; nothing when it
// is missing, unreadable or anything but one JSON object. Read anew on every call.
std::optional<Json> read_game_data_object(std::string_view file_name);

// Reads a byte buffer as one JSON object (white space around it allowed); anything else is an error.
Result<Json> parse_json_object(std::string bytes);

}  // namespace vantrel::analytics
