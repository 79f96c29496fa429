// Table `wn8_exp`: the WN8 expected values per tank, parsed from the expected-values document
// (a built-in copy seeds the table), and the start-up refresh of the reference data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::embedded {
// The built-in expected-values document (version 2024-09-12), embedded at build time.
std::span<const unsigned char> wn8_expected_builtin();
}  // namespace vantrel::embedded

namespace vantrel::db {

// The expected values of one tank, named as in the published document.
struct Exp {
  std::int64_t IDNum = 0;
  double expDef = 0;
  double expFrag = 0;
  double expSpot = 0;
  double expDamage = 0;
  double expWinRate = 0;

  bool operator==(const Exp&) const = default;
};

// The document: {"data": [Exp, ...]} (other members such as "header" are not read).
struct ExpFile {
  std::vector<Exp> data;
};

using Wn8Map = std::unordered_map<std::int64_t, Exp>;

Result<ExpFile> parse_exp_file(std::string_view json);
// The document's rows by tank id; a later row with the same id wins.
Result<Wn8Map> parse_wn8_expected(std::string_view json);
// Replaces the whole table, all or nothing.
Status store_wn8_expected(Connection& conn, const Wn8Map& map);
// Rows with a NULL or a value of the wrong type are left out; fails only when the table cannot be read.
Result<Wn8Map> load_wn8_expected(Connection& conn);

// Seeds `wn8_exp` from the built-in document when it is empty, and rewrites the battles' map
// display names when the map-names table changed size since the last rewrite (`map_names_n`).
Status refresh_reference_data(Connection& conn);

}  // namespace vantrel::db
