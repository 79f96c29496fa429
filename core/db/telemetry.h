// The rows a battle's packet-stream telemetry adds inside the save's transaction: equipment and
// anomalies columns, hit and death events, shots, the thinned track and the map's bounds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/records.h"
#include "core/util/error.h"

namespace vantrel::db {

// What of the telemetry rows depends on the telemetry alone: the map position of every health
// drop and every shot (from the positions), and the stored track. Worked out ahead of the
// write, it leaves the writer only the statements (the import makes it on its parse threads).
struct MapPoint {
  float x, z;
};
struct PlacedTelemetry {
  std::vector<std::optional<MapPoint>> drops;  // where each health drop was, in order (unknown: none)
  std::vector<std::optional<MapPoint>> shots;  // where each shot's target was, in order
  Blob track;                                  // encode_track(thin_track(telemetry))
};
PlacedTelemetry place_telemetry(const db::Telemetry& telemetry);

// Writes the telemetry rows of one battle; the caller holds the transaction and rolls it back on
// an error (the first failing statement's, after which nothing more is written). `ahead`, when
// given, is place_telemetry of this telemetry.
Status write_telemetry_rows(Connection& conn, std::string_view arena_id, std::string_view map_name,
                            const db::Telemetry& telemetry, const PlacedTelemetry* ahead = nullptr);

// The track kept from the position samples: one sample per vehicle every 2 s, times from the
// battle start in tenths of a second, coordinates in tenths of a metre.
std::vector<db::TrackPoint> thin_track(const db::Telemetry& telemetry);

// A 32-bit time as a JSON number text: the shortest form that reads back as the widened value
// ("301.5", "3.0", "0.10000000149011612"); "null" when not finite.
std::string json_time(float t);
// The phase log as compact JSON: [{"label":…,"t":…},…]; "[]" for no marks.
std::string phase_log_json(const std::vector<db::PhaseEntry>& phases);

}  // namespace vantrel::db
