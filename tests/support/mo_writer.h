// Test fixtures: GNU gettext .mo catalogues in either byte order.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

// A .mo catalogue holding the pairs (msgid, msgstr) in order, each string followed by a NUL.
std::string build_mo(const std::vector<std::pair<std::string, std::string>>& pairs, bool big_endian = false);

}  // namespace vantrel::testing
