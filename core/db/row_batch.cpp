/*
 * Collects row values in one flat list and sends them as multi-row INSERT statements; rows still
 * waiting are lost unless the caller ends with finish().
 */
#include "core/db/row_batch.h"

namespace vantrel::db {

RowBatch::RowBatch(Connection& conn, std::string_view head, std::size_t columns)
    : conn_(conn), head_(head), columns_(columns) {
  values_.reserve(kRowsPerStatement * columns_);
}

Status RowBatch::write_all() {
  std::size_t from = 0;
  const std::size_t rows = values_.size() / columns_;
  // At finish(), 15 waiting rows go out as 4, 4, 4, 1, 1 and 1, so one head needs at most three
  // statements in the cache.
  for (const std::size_t size : {kRowsPerStatement, std::size_t{4}, std::size_t{1}}) {
    while (rows - from / columns_ >= size) {
      VT_TRY_STATUS(write(size, from));
      from += size * columns_;
    }
  }
  values_.clear();
  return {};
}

Status RowBatch::write(std::size_t rows, std::size_t from) {
  std::string sql = head_;
  sql += " VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r ? ",(" : "(";
    for (std::size_t c = 0; c < columns_; ++c) sql += c ? ",?" : "?";
    sql += ')';
  }
  VT_TRY(Statement * st, conn_.cached(sql));
  one_.clear();
  for (std::size_t i = 0; i < rows * columns_; ++i) one_.push_back(std::move(values_[from + i]));
  return st->run(one_);
}

}  // namespace vantrel::db
