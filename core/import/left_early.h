// The battle of a replay whose player left before the end (no results block): built from the
// arena meta block, with the player's results estimated from the packet stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/records.h"
#include "core/db/tanks.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "core/util/error.h"

namespace vantrel::import {

// Vehicle type text ("nation:tag" and the tag alone) -> tank id.
using TankIdsByType = std::unordered_map<std::string, std::int64_t>;

// Two keys per tank: its nation, ":" and its tag name, and the tag name alone (the tag after
// its last ":").
TankIdsByType tank_ids_by_type(const db::TanksMap& tanks);

// The account a left-early battle stores another player under: minus his vehicle id (never a
// real account id, which is positive). Readers take accounts below 1 for unknown players.
std::int64_t stand_in_account(std::int64_t vehicle_id);

// No battle (nullopt) when the meta block names no player or no vehicle of his; an error only
// from the battle builder. The arena id is "left-{player id}-{ts}"; when "dateTime" does not
// read, ts is `fallback_ts` (the file's modification time) so that two such files differ.
Result<std::optional<db::ParsedReplay>> battle_from_meta(const replay::ReplayContainer& container,
                                                         const TankIdsByType& tanks, const replay::ReplayKey& key,
                                                         std::int64_t fallback_ts);

}  // namespace vantrel::import
