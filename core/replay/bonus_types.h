// Names of the game's bonus types (the kind of battle): a display name and its group.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::replay {

struct BonusTypeName {
  std::string_view name;
  std::string_view group;
};

// Numbers outside the known table answer "Other" and "Other".
BonusTypeName bonus_type_name(std::int64_t bonus_type);

}  // namespace vantrel::replay
