// The phase log of an event battle (column battles.phase_log: a JSON array of {t, label} in the
// order the phases began) and the damage the user dealt and took in each phase.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/util/json.h"

namespace vantrel::analytics {

// One element of a stored phase log.
struct PhaseMark {
  std::optional<double> t;  // seconds on the battle clock; absent when missing or not a number
  std::string label;        // empty when missing or not a text
  double start() const { return t.value_or(0.0); }
};

// The elements of a stored log text in stored order; nothing when the text is not a JSON array.
// Elements that are not objects read as a mark without time and label.
std::optional<std::vector<PhaseMark>> parse_phase_log(std::string_view text);

// One phase of one battle: its window and the damage dealt (scaled to the battle's recorded
// damage) and received in it, both rounded.
struct PhaseDamageRow {
  std::string label;
  double from = 0;
  double to = 0;
  double dealt = 0;
  double received = 0;
};

// The phases of a battle in log order; empty when the battle has no readable log, no row of the
// user in battle_players, or a read fails. A failed read of the shots or the hits only zeroes
// that column.
std::vector<PhaseDamageRow> phase_damage_rows(db::Connection& conn, std::string_view arena_id);

// [{dealt, from, label, received, to}, ...]
Json phase_damage_json(const std::vector<PhaseDamageRow>& rows);

}  // namespace vantrel::analytics
