// The highlights of a recap: ammo-rack kills, new damage records overall and in one tank, big
// games and big single shots of the period's battles, scored, at most eight different moments
// kept; and the damage record that stood before the period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/loader.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::recap {

inline constexpr std::size_t kMaxHighlights = 8;

// The user's own vehicle id in each battle, looked up once per battle for the highlights and the
// routes of one recap. A battle without one (no row, or an id that is no integer) has none; a
// database failure is an error, while damaged data counts as no vehicle.
class OwnVehicles {
 public:
  Result<std::optional<std::int64_t>> of(db::Connection& conn, const db::BattleRow& battle);
  // Keeps the vehicles another lookup has read (those already known stay).
  void take(OwnVehicles&& other) { known_.merge(other.known_); }

 private:
  std::unordered_map<std::string, std::optional<std::int64_t>> known_;
};

// One highlight object of the battle: kind, title, the moment `t`, the user's vehicle `me`, the
// target with its player name and tank (looked up in battle_players: "" and 0 when not found),
// the damage, and the battle's map, tank, start time and telemetry flag.
Result<Json> build_recap_highlight(db::Connection& conn, const db::BattleRow& battle, std::int64_t me,
                                   bool has_telemetry, std::string_view kind, std::string_view title, double t,
                                   std::int64_t target, std::int64_t damage);

struct RecapHighlights {
  std::vector<Json> highlights;  // best first, at most kMaxHighlights
  std::int64_t damage_before = 0;
};

// `loaded`: every battle of the recap's filter; `period`: the period's battles oldest first;
// `start`: the smallest start time of the period. A battle without its own vehicle is passed
// over; damaged rows of its shots, deaths or details count as none; a database failure fails the
// whole pass, so that no answer goes out with highlights silently missing.
Result<RecapHighlights> collect_recap_highlights(db::Connection& conn, const analytics::RowRefs& loaded,
                                                 const analytics::RowRefs& period, std::int64_t start,
                                                 OwnVehicles& vehicles);

}  // namespace vantrel::recap
