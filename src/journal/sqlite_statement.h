#pragma once
// What the journal and the tick store share of SQLite: one use of a prepared statement. Private
// to this library.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/error.h"

namespace nalvor::journal {

// `store` names the file in the message: "journal", "tick store".
[[noreturn]] inline void failSqlite(sqlite3* db, const char* store, const char* what) {
  throw Error(std::string(store) + ": " + what + ": " +
              (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One use of a prepared statement: its values are bound, it is stepped and its row read, and it
// is reset and its values cleared when the use ends, however it ends. Texts are copied as they are
// bound, so a temporary may be bound.
class StatementUse {
 public:
  StatementUse(sqlite3* db, sqlite3_stmt* stmt, const char* store)
      : db_(db), stmt_(stmt), store_(store) {}
  ~StatementUse() { finish(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  StatementUse& bind(int index, const std::string& text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  StatementUse& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  StatementUse& bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
  }
  template <class T>
  StatementUse& bind(int index, const std::optional<T>& value) {
    if (value) {
      return bind(index,
                  static_cast<std::conditional_t<std::is_integral_v<T>, std::int64_t, T>>(*value));
    }
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  // Binds a named parameter when the query has it.
  template <class T>
  StatementUse& bindIfUsed(const char* name, const T& value) {
    int index = sqlite3_bind_parameter_index(stmt_, name);
    return index > 0 ? bind(index, value) : *this;
  }

  // True while there is a row to read.
  bool step() {
    int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    failSqlite(db_, store_, "a query failed");
  }

  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  bool isInteger(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
  }

 protected:
  // Ends the use early: the statement is reset and its values cleared, and may be kept or
  // finalized by its owner.
  sqlite3_stmt* finish() {
    sqlite3_stmt* stmt = stmt_;
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      stmt_ = nullptr;
    }
    return stmt;
  }

 private:
  void check(int result) {
    if (result != SQLITE_OK) failSqlite(db_, store_, "cannot bind a value");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const char* store_;
};

}  // namespace nalvor::journal
