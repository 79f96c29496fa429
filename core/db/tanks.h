// Table `tanks`: one row per vehicle type (names, tier, class, nation, premium flag, tag, icon),
// read into the tanks map and written from the vehicle lists of the mod, the game files and the API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

struct TankInfo {
  std::int64_t tank_id = 0;
  std::string name;
  std::string short_name;
  std::int64_t tier = 0;
  std::string type;  // "lightTank", "mediumTank", "heavyTank", "AT-SPG", "SPG"
  std::string nation;
  bool is_premium = false;
  std::string tag;
  std::string image;  // may be empty

  bool operator==(const TankInfo&) const = default;
};

using TanksMap = std::unordered_map<std::int64_t, TankInfo>;

// The short class label of a tank type, matched exactly: "lightTank" Light, "mediumTank" Medium,
// "heavyTank" Heavy, "AT-SPG" TD, "SPG" SPG; anything else (the empty type included) Other.
std::string_view role_class_label(std::string_view type);

// Every readable row; a row with a NULL or a value of the wrong type is left out. Fails only when
// the table cannot be read at all.
Result<TanksMap> load_tanks(Connection& conn);
// Inserts or replaces each record, all or nothing; other rows stay.
Status store_tanks(Connection& conn, const std::vector<TankInfo>& tanks);

}  // namespace vantrel::db
