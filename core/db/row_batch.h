// Rows of one table written many to a statement: "INSERT ... VALUES (?,..),(?,..),..." of up to
// kRowsPerStatement rows, the rest in statements of 4 rows and of one, each statement from the
// connection's cache. The rows go in the order they were added, as they would one at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

class RowBatch {
 public:
  static constexpr std::size_t kRowsPerStatement = 16;

  // `head` is the statement up to its VALUES ("INSERT INTO events"); `columns` the values a row.
  RowBatch(Connection& conn, std::string_view head, std::size_t columns);
  RowBatch(const RowBatch&) = delete;
  RowBatch& operator=(const RowBatch&) = delete;

  // One row of exactly `columns` values; a full batch is written at once.
  template <typename... V>
  Status add(V&&... values) {
    static_assert(sizeof...(V) > 0);
    if (sizeof...(V) != columns_) return Error("a row of the wrong width for its table");
    (values_.emplace_back(std::forward<V>(values)), ...);
    if (values_.size() < kRowsPerStatement * columns_) return {};
    return write_all();
  }
  // Writes the rows not yet written.
  Status finish() { return write_all(); }

 private:
  Status write_all();
  Status write(std::size_t rows, std::size_t from);

  Connection& conn_;
  const std::string head_;
  const std::size_t columns_;
  Params values_;
  Params one_;  // the values of the statement being written
};

}  // namespace vantrel::db
