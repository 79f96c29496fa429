// The process-wide server region of the online services (Europe or North America).
// Held behind a read-write lock; nothing of it is stored in the database.
#pragma once

#include <string_view>

namespace vantrel::online {

enum class Region { Europe, NorthAmerica };

// Exactly the two letters "na" in any letter case select North America; every other text
// (also the empty text, " na" or "nas") selects Europe. Europe until the first call.
void set_region(std::string_view text);
Region current_region();
// "na" or "eu".
std::string_view region_text();
// "com" for North America, else "eu": what tells the regional hosts apart, and the region
// segment of the Tomato paths.
std::string_view api_host_suffix();

}  // namespace vantrel::online
