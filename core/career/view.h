// The career view: the whole answer of the career page from what the database holds (stored
// answers, account snapshots, the player's own battles, the tanks and WN8 tables, settings). It
// never contacts a service and writes nothing but missing career tables.
#pragma once

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

// The ten members of the answer, written in key order.
struct CareerView {
  Json account;    // {id, name} or null
  Json by_nation;  // breakdown rows
  Json by_tier;
  Json by_type;
  Json coverage;   // {replay_battles, replay_first}
  Json lifetime;   // LifetimeFigures or null
  Json snapshots;  // {days: interval rows, wn8: snapshot rows}
  Json synced;     // career_synced (Unix seconds) or null
  Json tanks;      // CareerTankRow list
  Json tomato;     // the Tomato figures
};

Json career_view_json(CareerView view);

// Fails only when the career tables cannot be made, the WN8 expected values or the tanks cannot
// be read, or the snapshot query cannot be prepared or stepped; everything else that is missing
// or unreadable reads as nothing.
Result<CareerView> compute_career(db::Connection& conn);

}  // namespace vantrel::career
