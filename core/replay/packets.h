// Walking the plain packet stream of a replay into its telemetry: positions, shot reports,
// health drops, the battle start, the phase log of event battles, equipment, offers, effects
// and the difficulty.
#pragma once

#include <string_view>

#include "core/db/records.h"

namespace vantrel::replay {

// Health drops come from the vehicles' health property, the health each vehicle shows as it comes
// into view and the deaths the arena announces.
// Never fails: whatever cannot be read is skipped. Reads of the record only the player rows,
// the duration and the recording player's account id.
db::Telemetry parse_packets(std::string_view stream, const db::BattleRecord& record);

}  // namespace vantrel::replay
