#pragma once
// A small RAII layer over the SQLite C API: a connection with a cache of
// prepared statements, statements with typed binds and column reads, and a
// transaction guard that rolls back whatever it did not commit.
//
// Errors are the library's own message texts. A connection is used by one
// thread at a time; its statements must not outlive it.
//
// `sqlite_db`: RAII over the SQLite C API: connection with a 16-statement cache and the first
// failure that found its file not a database or malformed (`damage`), typed statements, a
// transaction guard that rolls back what it did not commit.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quillfen::sqlite_db {

class Connection;
struct ConnectionState;

// Something a connection's owner keeps with the connection and that goes
// with it (for example what it looked up through it); see
// Connection::attachment.
struct Attachment {
  virtual ~Attachment() = default;
};

// The storage class of a column value in the current row.
enum class ValueType { Integer, Real, Text, Blob, Null };

std::string_view value_type_name(ValueType t);

// A text a statement reads where it lies instead of copying it: its bytes
// must stay as they are until the parameter is bound again or the statement
// is reset with its bindings cleared, finalized or given back to the cache.
// For writes that bind a row's texts and run the statement at once.
struct InPlace {
  std::string_view text;
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds by 1-based position. Each returns the library's message on failure.
  std::expected<void, std::string> bind(int index, std::int64_t value);
  std::expected<void, std::string> bind(int index, double value);
  std::expected<void, std::string> bind(int index, std::optional<double> value);
  std::expected<void, std::string> bind(int index, std::string_view value);
  std::expected<void, std::string> bind(int index, InPlace value);
  std::expected<void, std::string> bind_null(int index);
  // Bytes as they are (a BLOB).
  std::expected<void, std::string> bind_blob(int index, std::string_view bytes);
  std::expected<void, std::string> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  // Binds every value in order from position 1; stops at the first failure.
  template <typename... Values>
  std::expected<void, std::string> bind_all(const Values&... values) {
    std::expected<void, std::string> r;
    int index = 0;
    ((r = r ? bind(++index, values) : r), ...);
    return r;
  }

  // One step: true when a row is ready, false when the statement is done.
  std::expected<bool, std::string> step();
  // Steps a statement that yields no rows (or whose rows are ignored) to its end.
  std::expected<void, std::string> run();
  // Back to the start, bindings cleared, ready for the next use.
  void reset();

  int column_count() const;
  ValueType column_type(int col) const;
  std::string column_name(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string_view column_text(int col) const;
  // A BLOB's bytes, valid until the next step or reset.
  std::string_view column_blob(int col) const;

  // Checked reads: fail with a message naming the column when the stored
  // value is not of the asked kind (text must also be valid UTF-8).
  std::expected<std::string, std::string> get_text(int col) const;
  std::expected<std::int64_t, std::string> get_int64(int col) const;
  std::expected<double, std::string> get_double(int col) const;
  std::expected<std::optional<double>, std::string> get_optional_double(int col) const;
  std::expected<std::optional<std::int64_t>, std::string> get_optional_int64(int col) const;

  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, ConnectionState* owner);
  void release();
  std::string error() const;
  std::string column_type_error(int col) const;

  sqlite3_stmt* stmt_ = nullptr;
  ConnectionState* owner_ = nullptr;  // its connection's: failures are noted there
  bool cached_ = false;               // goes back to the connection's cache
};

class Connection {
 public:
  // Opens (creating when missing) read-write, URI names accepted, without
  // the library's per-connection mutex: callers serialise all use.
  static std::expected<Connection, std::string> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements separated by semicolons.
  std::expected<void, std::string> execute_batch(const char* sql);
  // Prepares afresh; the statement is finalised when it goes out of scope.
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // Takes the statement from the connection's cache (up to 16 kept), or
  // prepares it; it goes back to the cache when it goes out of scope.
  std::expected<Statement, std::string> prepare_cached(std::string_view sql);

  std::expected<void, std::string> busy_timeout(int ms);
  // A single-row integer query such as "PRAGMA page_count".
  std::expected<std::int64_t, std::string> query_int64(std::string_view sql);

  bool is_autocommit() const;
  std::int64_t changes() const;
  // Rows inserted, updated or deleted through this connection since it was
  // opened (rolled-back changes included): unchanged between two reads
  // means nothing was written through it in between.
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  std::string last_error() const;
  // The library's message of the first failure through this connection that
  // found the file not a database or malformed; nothing while none has.
  // Unlike the last error it stays: the statement that failed is reset and
  // the transaction rolled back before the failure reaches the owner.
  const std::optional<std::string>& damage() const;
  sqlite3* handle() const { return db_; }

  // The owner's attachment (null until one is set); it lives as long as the
  // connection, or until replaced.
  Attachment* attachment() const { return attachment_.get(); }
  void set_attachment(std::unique_ptr<Attachment> a) { attachment_ = std::move(a); }

  static constexpr std::size_t kStatementCacheCapacity = 16;

 private:
  explicit Connection(sqlite3* db);

  sqlite3* db_ = nullptr;
  std::unique_ptr<ConnectionState> state_;
  std::unique_ptr<Attachment> attachment_;
};

// "BEGIN DEFERRED" on construction through begin(); rolls back on
// destruction unless committed, so a failure between the two never leaves
// the connection inside a transaction.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Commits; when the commit fails and a transaction is still open it is
  // rolled back, and the library's message is returned.
  std::expected<void, std::string> commit();
  // Rolls back now (its own failure is ignored).
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
  bool done_ = false;
};

}  // namespace quillfen::sqlite_db
