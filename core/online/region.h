// The process-wide server region of the online services (Europe or North America).
// Held behind a read-write lock; nothing of it is stored in the database.
#pragma once

#include <string_view>

namespace vantrel::online {

enum class Region { Europe, NorthAmerica };

// "na" in any letter case selects North America; every other text selects Europe.
void set_region(std::string_view text);
Region current_region();

}  // namespace vantrel::online
