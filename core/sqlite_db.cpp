/*
 * Wraps SQLite handles in owning types that report failures as message texts. A Connection owns
 * the database handle and a heap-allocated ConnectionState; the statements it prepares carry a
 * pointer to that state, through which they record file damage and, if cached, return for reuse.
 * Because the state stays at its address when a Connection is moved, statements already handed out
 * remain attached to it. They must be gone before the connection is destroyed or assigned over.
 * Transaction issues its SQL through the same connection and uses the autocommit flag to tell
 * whether a rollback is still needed.
 */
#include "core/sqlite_db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "core/strict_json.hpp"

namespace quillfen::sqlite_db {

// What a connection keeps beside its handle: the idle prepared statements
// keyed by their SQL text, most recently used first, and the first failure
// that found the file itself unusable.
struct ConnectionState {
  sqlite3* db = nullptr;
  std::deque<std::pair<std::string, sqlite3_stmt*>> idle;
  std::optional<std::string> damage;

  // Finalizes just the idle statements; those lent out are not in the list and belong to their
  // Statement.
  ~ConnectionState() {
    for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
  }
  // Matches the SQL text exactly, so a difference in spacing is a miss. The entry leaves the list,
  // which keeps two users from sharing one statement.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = std::find_if(idle.begin(), idle.end(), [&](auto& e) { return e.first == sql; });
    if (it == idle.end()) return nullptr;
    sqlite3_stmt* stmt = it->second;
    idle.erase(it);
    return stmt;
  }
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    // Clearing drops pointers to texts bound in place, whose bytes may be gone by the next use,
    // and keeps old values from leaking into it.
    sqlite3_clear_bindings(stmt);
    idle.emplace_front(sqlite3_sql(stmt), stmt);
    // New entries go in at the front, so the back holds the one unused for longest.
    while (idle.size() > Connection::kStatementCacheCapacity) {
      sqlite3_finalize(idle.back().second);
      idle.pop_back();
    }
  }
  // A call failed with `rc` and `message`: a file that is not a database or
  // is malformed is remembered (the first such message).
  void note(int rc, const std::string& message) {
    // Extended result codes carry the primary code in the low byte: SQLITE_CORRUPT_VTAB, 267,
    // becomes 11, SQLITE_CORRUPT. Comparing the full code would miss such variants.
    const int primary = rc & 0xff;
    if ((primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) && !damage) damage = message;
  }
};

namespace {

// Copies the message at once, because later calls on the same handle can overwrite it.
std::unexpected<std::string> fail(sqlite3* db) {
  return std::unexpected(std::string(sqlite3_errmsg(db)));
}

}  // namespace

std::string_view value_type_name(ValueType t) {
  switch (t) {
    case ValueType::Integer:
      return "Integer";
    case ValueType::Real:
      return "Real";
    case ValueType::Text:
      return "Text";
    case ValueType::Blob:
      return "Blob";
    case ValueType::Null:
      return "Null";
  }
  return "Null";
}

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, ConnectionState* owner) : stmt_(stmt), owner_(owner) {}

// Leaves the source without a statement, so its destructor neither finalizes nor returns the one
// moved here.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)),
      cached_(std::exchange(other.cached_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be finalized or returned before its pointer is overwritten.
    // The self-assignment test above keeps this from releasing the very statement being assigned.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    owner_ = std::exchange(other.owner_, nullptr);
    cached_ = std::exchange(other.cached_, false);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

// A cached statement goes back to its connection, any other is finalized. Clearing the fields
// afterwards makes a second call do nothing.
void Statement::release() {
  if (!stmt_) return;
  if (cached_ && owner_)
    owner_->give_back(stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  owner_ = nullptr;
  cached_ = false;
}

std::string Statement::error() const {
  return sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

std::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

std::expected<void, std::string> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

std::expected<void, std::string> Statement::bind(int index, std::optional<double> value) {
  if (!value) return bind_null(index);
  return bind(index, *value);
}

std::expected<void, std::string> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes the library copy the text during the call, so the caller's buffer may
  // go away right afterwards.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

std::expected<void, std::string> Statement::bind(int index, InPlace value) {
  // A null pointer would bind NULL, not an empty text.
  const char* bytes = value.text.empty() ? "" : value.text.data();
  // SQLITE_STATIC keeps only the pointer. Since run() resets without clearing bindings, the
  // statement still refers to these bytes after it has run.
  if (sqlite3_bind_text64(stmt_, index, bytes, value.text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK)
    return std::unexpected(error());
  return {};
}

std::expected<void, std::string> Statement::bind_blob(int index, std::string_view bytes) {
  // The library takes the bytes of an empty blob through a non-null pointer.
  if (sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                          SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

std::expected<void, std::string> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

std::expected<bool, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, which is another library call on the same connection.
  // The reset leaves the statement ready to be stepped again from the start, bindings intact.
  std::string msg = error();
  if (owner_) owner_->note(rc, msg);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(msg));
}

std::expected<void, std::string> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
  }
  // Unlike reset(), this keeps the bindings, so a parameter not bound again has the same value in
  // the next run. On failure step() has already done the reset.
  sqlite3_reset(stmt_);
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

// Ask for the type before reading the value: a read that converts it, such as an integer as text,
// can leave the reported type undefined.
ValueType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

std::int64_t Statement::column_int64(int col) const {
  return sqlite3_column_int64(stmt_, col);
}
double Statement::column_double(int col) const {
  return sqlite3_column_double(stmt_, col);
}
std::string_view Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length is asked for after the text, so that it counts the bytes of the converted UTF-8
  // form. Using it instead of a terminator keeps embedded zero bytes.
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::string_view Statement::column_blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite returns a null pointer for an empty blob as well as for NULL, so both give an empty
  // view; column_type tells them apart.
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::string Statement::column_type_error(int col) const {
  return fmt::format("Invalid column type {} at index: {}, name: {}",
                     value_type_name(column_type(col)), col, column_name(col));
}

std::expected<std::string, std::string> Statement::get_text(int col) const {
  if (column_type(col) != ValueType::Text) return std::unexpected(column_type_error(col));
  std::string_view t = column_text(col);
  // SQLite stores text without checking its encoding, so the Text type alone does not prove valid
  // UTF-8.
  if (!strict_json::is_valid_utf8(t))
    return std::unexpected(
        fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, column_name(col)));
  return std::string(t);
}

std::expected<std::int64_t, std::string> Statement::get_int64(int col) const {
  if (column_type(col) != ValueType::Integer) return std::unexpected(column_type_error(col));
  return column_int64(col);
}

// Accepts integers too: a stored 3 reads as 3.0, whereas get_int64 refuses a stored 3.0. Integers
// beyond 2 to the 53rd may lose precision.
std::expected<double, std::string> Statement::get_double(int col) const {
  ValueType t = column_type(col);
  if (t == ValueType::Real) return column_double(col);
  if (t == ValueType::Integer) return static_cast<double>(column_int64(col));
  return std::unexpected(column_type_error(col));
}

std::expected<std::optional<double>, std::string> Statement::get_optional_double(int col) const {
  // Only NULL becomes an empty optional; a text or blob is still an error.
  if (column_type(col) == ValueType::Null) return std::optional<double>();
  auto v = get_double(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>(*v);
}

std::expected<std::optional<std::int64_t>, std::string> Statement::get_optional_int64(
    int col) const {
  if (column_type(col) == ValueType::Null) return std::optional<std::int64_t>();
  auto v = get_int64(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), state_(std::make_unique<ConnectionState>()) {
  state_->db = db;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      state_(std::move(other.state_)),
      attachment_(std::move(other.attachment_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old state goes first, as its idle statements have to be finalized while their database
    // is still open.
    state_.reset();
    attachment_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    state_ = std::move(other.state_);
    attachment_ = std::move(other.attachment_);
  }
  return *this;
}

Connection::~Connection() {
  state_.reset();  // idle statements are finalised before the close
  if (db_) sqlite3_close_v2(db_);
}

std::expected<Connection, std::string> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // It is null when SQLite could not allocate one, and then the text comes from the code alone.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(std::move(msg));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// Execution stops at the first failing statement. The ones before it keep their effect unless a
// surrounding transaction is rolled back.
std::expected<void, std::string> Connection::execute_batch(const char* sql) {
  char* err = nullptr;
  if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    // SQLite allocated this text, so it is copied above and released with the library's own
    // function; freeing null does nothing.
    sqlite3_free(err);
    state_->note(rc, msg);
    return std::unexpected(std::move(msg));
  }
  return {};
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so the view needs no terminating zero.
  if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
      rc != SQLITE_OK) {
    auto failed = fail(db_);
    state_->note(rc, failed.error());
    return failed;
  }
  // SQL made up of blanks or comments prepares successfully but yields no statement.
  if (!stmt) return std::unexpected(std::string("the statement is empty"));
  return Statement(stmt, state_.get());
}

std::expected<Statement, std::string> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = state_->take(sql)) {
    Statement taken(stmt, state_.get());
    taken.cached_ = true;
    return taken;
  }
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  // A fresh statement enters the cache only when released. If the same SQL is requested while one
  // is in use, a second is prepared, and both are returned later.
  fresh->cached_ = true;
  return fresh;
}

std::expected<void, std::string> Connection::busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(db_);
  return {};
}

// Reads the first column of the first row; further rows are ignored, and a NULL or non-integer
// value is an error.
std::expected<std::int64_t, std::string> Connection::query_int64(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return stmt->get_int64(0);
}

bool Connection::is_autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}
std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}
std::int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}
std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
std::string Connection::last_error() const {
  return sqlite3_errmsg(db_);
}
const std::optional<std::string>& Connection::damage() const {
  return state_->damage;
}

// ---- Transaction ----

std::expected<Transaction, std::string> Transaction::begin(Connection& conn) {
  // A deferred transaction takes no lock until its first read or write, so a busy database shows
  // up in a later statement rather than here.
  auto r = conn.execute_batch("BEGIN DEFERRED");
  if (!r) return std::unexpected(r.error());
  return Transaction(conn);
}

// The source is marked done, so only the new object can roll back.
Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), done_(std::exchange(other.done_, true)) {}

Transaction::~Transaction() {
  if (!done_) rollback();
}

std::expected<void, std::string> Transaction::commit() {
  // Set before the outcome is known: the failure case is handled right here, and the destructor
  // has nothing left to do.
  done_ = true;
  auto r = conn_->execute_batch("COMMIT");
  // A COMMIT refused because the database is busy leaves the transaction open, while some other
  // errors have already ended it. The flag tells them apart, and the result keeps the COMMIT's
  // message, not the ROLLBACK's.
  if (!r && !conn_->is_autocommit()) (void)conn_->execute_batch("ROLLBACK");
  return r;
}

void Transaction::rollback() {
  done_ = true;
  // SQLite rolls back by itself after some errors, such as a full disk; a ROLLBACK without an open
  // transaction would then just fail.
  if (!conn_->is_autocommit()) (void)conn_->execute_batch("ROLLBACK");
}

}  // namespace quillfen::sqlite_db
