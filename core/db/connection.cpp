/*
 * Wraps SQLite's connections, statements and transactions and turns its result codes into Status
 * and Result. open_raw makes a connection; prepare hands out a statement the caller owns, while
 * cached lends one that stays the connection's. The query and execute calls all bind, step and
 * reset such a statement. A Transaction ends through commit, or is rolled back when it is
 * destroyed.
 */
#include "core/db/connection.h"

#include <atomic>
#include <mutex>

namespace vantrel::db {

const char* column_type_name(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// A real loses its fraction (2.9 gives 2); a text is not parsed and gives the fallback, as do a
// blob and null.
std::int64_t Value::as_i64(std::int64_t fallback) const {
  if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
  if (auto p = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*p);
  return fallback;
}

double Value::as_f64(double fallback) const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
  return fallback;
}

// A blob's bytes are taken as they are; a number is not written out as text but gives the
// fallback.
std::string Value::as_text(std::string fallback) const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  if (auto p = std::get_if<Blob>(&v_)) return std::string(p->begin(), p->end());
  return fallback;
}

// The reference points into this Value, or to one shared empty blob when it holds another type.
const Blob& Value::as_blob() const {
  static const Blob empty;
  if (auto p = std::get_if<Blob>(&v_)) return *p;
  return empty;
}

// Stricter than as_i64: a real gives nothing, even a whole one.
std::optional<std::int64_t> Value::int_opt() const {
  if (auto p = std::get_if<std::int64_t>(&v_)) return *p;
  return std::nullopt;
}

std::optional<double> Value::real_opt() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
  return std::nullopt;
}

// Stricter than as_text: a blob gives nothing.
std::optional<std::string> Value::text_opt() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  return std::nullopt;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The reset comes first because SQLite refuses to bind to a statement that is still in the middle
// of its rows.
Status Statement::bind(const Params& params) {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  const int expected = sqlite3_bind_parameter_count(stmt_);
  // SQLite reports the highest parameter number, so a statement that uses ?1 twice still takes one
  // value. A mismatch is an error rather than a silent null.
  if (static_cast<int>(params.size()) != expected) {
    return make_error("wrong number of parameters: the statement takes {}, {} given", expected, params.size());
  }
  for (int i = 0; i < expected; ++i) {
    const auto& v = params[static_cast<std::size_t>(i)].variant();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt_, i + 1);
    } else if (auto p = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, i + 1, *p);
    } else if (auto p = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, i + 1, *p);
    } else if (auto p = std::get_if<std::string>(&v)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so `params` may be gone before the first
      // step.
      rc = sqlite3_bind_text64(stmt_, i + 1, p->data(), p->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto p = std::get_if<Blob>(&v)) {
      // A null pointer would bind NULL, so an empty blob passes a pointer to something and stays a
      // blob of length 0.
      rc = sqlite3_bind_blob64(stmt_, i + 1, p->empty() ? "" : static_cast<const void*>(p->data()), p->size(),
                               SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return Error(conn_->last_error()).with_code(rc);
  }
  return {};
}

// True with a row ready, false at the end. On an error the message is copied before the reset, and
// the statement can be bound again.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e(conn_->last_error());
  e.with_code(rc);
  sqlite3_reset(stmt_);
  return e;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_text(int i) const {
  const auto* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  // The length is asked for after the text, since reading a column as text may convert it and
  // change its size. Using it also keeps zero bytes inside the text. NULL and an empty text both
  // give an empty string.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

Value Statement::column_value(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt_, i));
    case SQLITE_TEXT:
      return Value(column_text(i));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
      // SQLite gives a null pointer for a blob of length 0; it still becomes a blob here, not a
      // null.
      return Value(p ? Blob(p, p + n) : Blob{});
    }
    default:
      return Value();
  }
}

// Copies every column, as SQLite's own pointers last only until the next step or reset.
Row Statement::row() const {
  std::vector<Value> cols;
  const int n = column_count();
  cols.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cols.push_back(column_value(i));
  return Row(std::move(cols));
}

// Ends the statement's read and drops its bound values, so nothing carries over to the next use.
// The code of sqlite3_reset only repeats the last step's failure.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Rows the statement returns are stepped over and dropped.
Status Statement::run(const Params& params) {
  VT_TRY_STATUS(bind(params));
  while (true) {
    VT_TRY(bool more, step());
    if (!more) break;
  }
  reset();
  return {};
}

namespace {

// Before SQLite's first use in the process: no count of the memory it holds (the count takes one
// lock for the whole process at every allocation, which the connections reading side by side
// would wait on). Once SQLite has started (another library of the process may have started it),
// its settings stay as they are.
void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

Connection::Connection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {
  static std::atomic<std::uint64_t> opened{0};
  // Numbers start at 1 and none repeats within the process, so a serial tells connections apart
  // even where a new one reuses a freed address.
  serial_ = ++opened;
}

Result<std::unique_ptr<Connection>> Connection::open_raw(const std::string& path) {
  configure_sqlite();
  sqlite3* db = nullptr;
  // With NOMUTEX SQLite does not lock the connection itself, so two threads must not use it at the
  // same time. With URI a path that begins with "file:" is read as a URI.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails. It holds the message, so it is
    // closed only after that is copied.
    Error e(db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc)));
    if (db) sqlite3_close(db);
    return e;
  }
  // Error codes then carry a detail above the low 8 bits, which is_damaged_data masks off.
  sqlite3_extended_result_codes(db, 1);
  // Before anything else runs on the connection: even the first pragma may meet another
  // process's lock on a database that is being created.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::unique_ptr<Connection>(new Connection(db, path));
}

Connection::~Connection() {
  // The cached statements are finalized before the connection closes. Should a caller still own
  // one, sqlite3_close_v2 puts off the real close until that is finalized.
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Result<sqlite3_stmt*> Connection::prepare_raw(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return Error(last_error()).with_code(rc);
  // SQLite reports success without a statement for text that holds only white space or comments.
  if (!stmt) return Error("empty SQL statement");
  return stmt;
}

Result<std::unique_ptr<Statement>> Connection::prepare(std::string_view sql) {
  VT_TRY(auto stmt, prepare_raw(sql));
  return std::make_unique<Statement>(this, stmt);
}

// The most recently used statement is at the front and the last is dropped when the list is full.
// The pointer belongs to the cache and holds until later calls push the entry out. The same text
// gives the same statement, reset: asking for it again while stepping through its rows would
// restart them.
Result<Statement*> Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      cache_.front().stmt->reset();
      return cache_.front().stmt.get();
    }
  }
  VT_TRY(auto stmt, prepare(sql));
  cache_.push_front(CacheEntry{std::string(sql), std::move(stmt)});
  while (cache_.size() > kCacheSize) cache_.pop_back();
  return cache_.front().stmt.get();
}

// Each statement is compiled only after the one before has run, so it can use a table that one
// created. The first failure ends the batch; what ran before stays unless a transaction of the
// caller undoes it.
Status Connection::exec_batch(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &stmt, &next);
    if (rc != SQLITE_OK) return Error(last_error()).with_code(rc);
    tail = next;
    if (!stmt) continue;  // white space or a comment
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return Error(last_error()).with_code(rc);
  }
  return {};
}

namespace {

Result<std::int64_t> run_to_end(Connection& conn, Statement& stmt, const Params& params) {
  VT_TRY_STATUS(stmt.bind(params));
  while (true) {
    VT_TRY(bool more, stmt.step());
    if (!more) break;
  }
  stmt.reset();
  // The count is that of the latest INSERT, UPDATE or DELETE on the connection; another kind of
  // statement does not set it to 0.
  return static_cast<std::int64_t>(sqlite3_changes64(conn.raw()));
}

}  // namespace

Result<std::int64_t> Connection::execute(std::string_view sql, const Params& params) {
  VT_TRY(auto stmt, prepare(sql));
  return run_to_end(*this, *stmt, params);
}

Result<std::int64_t> Connection::execute_cached(std::string_view sql, const Params& params) {
  VT_TRY(auto* stmt, cached(sql));
  return run_to_end(*this, *stmt, params);
}

Status Connection::query_each(std::string_view sql, const Params& params,
                              const std::function<bool(const Statement&)>& fn, bool use_cache) {
  std::unique_ptr<Statement> owned;
  Statement* stmt = nullptr;
  if (use_cache) {
    VT_TRY(stmt, cached(sql));
  } else {
    VT_TRY(owned, prepare(sql));
    stmt = owned.get();
  }
  VT_TRY_STATUS(stmt->bind(params));
  while (true) {
    VT_TRY(bool more, stmt->step());
    // `fn` ends the read early by returning false; the reset below then closes the unfinished
    // read.
    if (!more || !fn(*stmt)) break;
  }
  stmt->reset();
  return {};
}

Result<std::vector<Row>> Connection::query(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  VT_TRY_STATUS(query_each(sql, params, [&](const Statement& s) {
    rows.push_back(s.row());
    return true;
  }));
  return rows;
}

Result<std::optional<Row>> Connection::query_row(std::string_view sql, const Params& params, bool cached) {
  std::optional<Row> out;
  VT_TRY_STATUS(query_each(
      sql, params,
      [&](const Statement& s) {
        // The first row is enough. Without one the result is a success that holds nothing,
        // distinct from an error.
        out = s.row();
        return false;
      },
      cached));
  return out;
}

// A failing query also reads as false, so false does not prove that the table is missing.
bool Connection::table_exists(std::string_view table) {
  auto r = query_row("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", {std::string(table)});
  return r.ok() && r->has_value();
}

bool Connection::column_exists(std::string_view table, std::string_view column) {
  auto r = query_row("SELECT 1 FROM pragma_table_info(?1) WHERE name=?2", {std::string(table), std::string(column)});
  return r.ok() && r->has_value();
}

Result<Transaction> Transaction::begin(Connection& conn, std::string_view begin_sql) {
  VT_TRY_STATUS(conn.exec_batch(begin_sql));
  return Transaction(&conn);
}

// SQLite does not allow BEGIN inside a transaction, so a nested one is a savepoint. The fixed name
// may nest again, as SQLite takes the most recent savepoint of that name.
Result<Transaction> Transaction::begin_in(Connection& conn, bool nested, std::string_view begin_sql) {
  if (!nested) return begin(conn, begin_sql);
  VT_TRY_STATUS(conn.exec_batch("SAVEPOINT vantrel_nested"));
  return Transaction(&conn, true);
}

// Does nothing after a commit, which clears `conn_`.
Transaction::~Transaction() { rollback(); }

std::optional<Transaction> begin_read_snapshot(Connection& conn) {
  // With autocommit off a transaction is already open and its view of the data serves. A plain
  // BEGIN reads nothing yet: the snapshot starts at the first read after it.
  if (!sqlite3_get_autocommit(conn.raw())) return std::nullopt;
  auto tx = Transaction::begin(conn, "BEGIN");
  if (!tx.ok()) return std::nullopt;
  return std::optional<Transaction>(std::move(tx).value());
}

Status Transaction::commit() {
  if (!conn_) return Error("transaction already finished");
  auto st = conn_->exec_batch(savepoint_ ? "RELEASE vantrel_nested" : "COMMIT");
  if (!st.ok()) {
    // A commit that fails, for instance on a lock, can leave the transaction open, so it is rolled
    // back here; the caller gets the commit's error.
    rollback();
    return st;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // After some errors SQLite has already rolled back by itself, and another ROLLBACK would fail.
  // ROLLBACK TO undoes the changes but keeps the savepoint, so the RELEASE must follow to remove
  // it.
  if (!sqlite3_get_autocommit(conn_->raw())) {
    (void)conn_->exec_batch(savepoint_ ? "ROLLBACK TO vantrel_nested; RELEASE vantrel_nested" : "ROLLBACK");
  }
  conn_ = nullptr;
}

bool is_damaged_data(const Error& error) {
  // The low 8 bits are the primary code: 267, a detailed form of SQLITE_CORRUPT, gives 267 - 256 =
  // 11. Errors with code 0 count as damaged data too.
  const int primary = error.code() & 0xFF;
  return error.code() == 0 || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace vantrel::db
