// SQLite access layer: one connection (handle plus a 16-entry cache of prepared statements),
// bound parameter values, result rows, and a transaction guard.
// A connection is used by one thread at a time; shared ones sit behind their owner's lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/error.h"

namespace vantrel::db {

using Blob = std::vector<std::uint8_t>;

// One SQL value: null, integer, real, text or blob.
class Value {
 public:
  using Variant = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}                             // NOLINT
  Value(std::nullopt_t) : v_(nullptr) {}                             // NOLINT
  Value(bool b) : v_(static_cast<std::int64_t>(b ? 1 : 0)) {}        // NOLINT
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}                 // NOLINT
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}            // NOLINT
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}                // NOLINT
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}           // NOLINT
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}       // NOLINT
  Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
  Value(double d) : v_(d) {}                                         // NOLINT
  Value(float d) : v_(static_cast<double>(d)) {}                     // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                       // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}                  // NOLINT
  Value(Blob b) : v_(std::move(b)) {}                                // NOLINT
  template <typename T>
  Value(const std::optional<T>& o) : Value() {  // NOLINT
    if (o) *this = Value(*o);
  }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_real() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  bool is_blob() const { return std::holds_alternative<Blob>(v_); }

  // Lenient reads: integers and reals convert into each other; null and other kinds give the fallback.
  std::int64_t as_i64(std::int64_t fallback = 0) const;
  double as_f64(double fallback = 0.0) const;
  std::string as_text(std::string fallback = {}) const;  // text (or a blob's bytes)
  const Blob& as_blob() const;                           // empty for anything but a blob
  // Strict reads: a value of another kind (or null) gives nothing.
  std::optional<std::int64_t> int_opt() const;
  std::optional<double> real_opt() const;  // integers count as reals
  std::optional<std::string> text_opt() const;

  const Variant& variant() const { return v_; }
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Variant v_;
};

using Params = std::vector<Value>;

// The name a column read error gives a stored type: "Integer", "Real", "Text", "Blob" or "Null".
const char* column_type_name(int sqlite_type);

// One result row; columns by index.
class Row {
 public:
  Row() = default;
  explicit Row(std::vector<Value> cols) : cols_(std::move(cols)) {}
  std::size_t size() const { return cols_.size(); }
  const Value& operator[](std::size_t i) const { return cols_.at(i); }
  std::int64_t i64(std::size_t i, std::int64_t fallback = 0) const { return cols_.at(i).as_i64(fallback); }
  double f64(std::size_t i, double fallback = 0.0) const { return cols_.at(i).as_f64(fallback); }
  std::string text(std::size_t i, std::string fallback = {}) const { return cols_.at(i).as_text(std::move(fallback)); }
  const Blob& blob(std::size_t i) const { return cols_.at(i).as_blob(); }
  bool is_null(std::size_t i) const { return cols_.at(i).is_null(); }
  std::optional<std::int64_t> opt_i64(std::size_t i) const { return cols_.at(i).int_opt(); }
  std::optional<double> opt_f64(std::size_t i) const { return cols_.at(i).real_opt(); }
  std::optional<std::string> opt_text(std::size_t i) const { return cols_.at(i).text_opt(); }
  friend bool operator==(const Row&, const Row&) = default;

 private:
  std::vector<Value> cols_;
};

class Connection;

// A prepared statement. Cached statements belong to their connection; others are owned by the caller.
class Statement {
 public:
  Statement(Connection* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resets the statement and binds the values; fails when the count differs from the parameters.
  Status bind(const Params& params);
  // Advances one row: true when a row is ready, false when done.
  Result<bool> step();
  Row row() const;
  int column_count() const;
  std::int64_t column_i64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_f64(int i) const { return sqlite3_column_double(stmt_, i); }
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::string column_text(int i) const;
  Value column_value(int i) const;
  void reset();
  // Binds the values, steps through every row and resets: one run of a statement that answers
  // no rows the caller wants (an insert or update of a prepared batch).
  Status run(const Params& params);
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
};

enum class OpenKind { Write, Read };

// How long a statement waits for another connection's lock before it fails "database is locked".
inline constexpr int kBusyTimeoutMs = 8000;

class Connection {
 public:
  // Opens (read-write, creating the file when missing) with only the busy timeout set; the
  // callers in database.h apply the pragma batches and the schema.
  static Result<std::unique_ptr<Connection>> open_raw(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a multi-statement text in order; the first failure stops it.
  Status exec_batch(std::string_view sql);
  // Runs one statement (prepared for this call); returns the number of changed rows.
  Result<std::int64_t> execute(std::string_view sql, const Params& params = {});
  // Runs one statement from the statement cache.
  Result<std::int64_t> execute_cached(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> query(std::string_view sql, const Params& params = {});
  // One row, or nothing when the query returns none; with `cached`, from the statement cache.
  Result<std::optional<Row>> query_row(std::string_view sql, const Params& params = {}, bool cached = false);
  // Streams rows to the callback; the callback returns false to stop early.
  Status query_each(std::string_view sql, const Params& params, const std::function<bool(const Statement&)>& fn,
                    bool cached = false);
  // A statement from the connection's cache (at most 48, least recently used finalized first). The
  // statement stays valid until the next statement is taken from the cache.
  Result<Statement*> cached(std::string_view sql);
  Result<std::unique_ptr<Statement>> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* raw() const { return db_; }
  const std::string& path() const { return path_; }
  // A number no other connection of this process has had, so that a connection opened later at
  // the same address is not taken for this one.
  std::uint64_t serial() const { return serial_; }
  std::string last_error() const;
  bool table_exists(std::string_view table);
  bool column_exists(std::string_view table, std::string_view column);

 private:
  Connection(sqlite3* db, std::string path);
  Result<sqlite3_stmt*> prepare_raw(std::string_view sql);

  sqlite3* db_;
  std::string path_;
  std::uint64_t serial_;
  struct CacheEntry {
    std::string sql;
    std::unique_ptr<Statement> stmt;
  };
  std::list<CacheEntry> cache_;  // most recently used first
  static constexpr std::size_t kCacheSize = 48;
};

// Begins a transaction; rolls it back when destroyed before commit().
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, std::string_view begin_sql = "BEGIN");
  // begin(), or with `nested` a savepoint of the transaction open on the connection, which
  // commit() releases into it and rollback() undoes alone (the enclosing transaction goes on).
  static Result<Transaction> begin_in(Connection& conn, bool nested, std::string_view begin_sql);
  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), savepoint_(other.savepoint_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection* conn, bool savepoint = false) : conn_(conn), savepoint_(savepoint) {}
  Connection* conn_;
  bool savepoint_;
};

// A read transaction for a page that runs many small statements: one snapshot for all of them,
// and no file lock taken and released per statement. Nothing when the connection is already in a
// transaction (the statements then join it) or BEGIN fails (they then run one by one as before).
std::optional<Transaction> begin_read_snapshot(Connection& conn);

// True for an error that says the stored data itself is damaged: a database page that does not
// read (SQLITE_CORRUPT, SQLITE_NOTADB) or a value that does not decode (no database code). A
// locked, busy or failing database is not.
bool is_damaged_data(const Error& error);

}  // namespace vantrel::db
