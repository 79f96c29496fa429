// The game's bonus types (the kind of battle): a display name and one of six groups ("Random",
// "Training", "Clan", "Competitive", "Special", "Other"); read by the replay reader and the modes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::db {

struct BonusTypeName {
  std::string_view name;
  std::string_view group;
};

// Numbers outside the known table answer "Other" and "Other".
BonusTypeName bonus_type_name(std::int64_t bonus_type);

}  // namespace vantrel::db
