// A table or column name inside a statement: double-quoted with every '"' doubled, so no stored
// name can change what the statement does.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::db {

inline std::string quoted_sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace vantrel::db
