/*
 * Reads an SQLite journal through short-lived read-only connections, one for each query, and turns
 * the results into plain values. The constructor opens the file and prepares the statement, step()
 * moves to a row, and the column readers then apply to that row. SQLite errors while opening,
 * preparing or stepping come out as std::runtime_error.
 */
#include "journal_file.h"

#include <sqlite3.h>

#include <stdexcept>

namespace nalvor::crash {
namespace {

// A read-only connection and one query on it, closed whatever happens.
class Query {
 public:
  Query(const std::filesystem::path& file, const char* sql) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      fail("cannot open " + file.string());
    }
    // The program may be committing at this moment.
    sqlite3_busy_timeout(db_, 2000);
    // The timeout is set first because preparing reads the schema and can already meet a lock.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(sql);
  }
  ~Query() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // True means a row is ready, false that the rows have ended. Anything else throws, so a read cut
  // short by a lock is not taken for a complete one.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail("cannot read the journal");
    return false;
  }
  bool isNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // NULL reads as an empty string, so where the difference matters isNull is asked first.
  std::string text(int column) {
    auto* bytes = sqlite3_column_text(stmt_, column);
    return bytes ? reinterpret_cast<const char*>(bytes) : "";
  }
  double real(int column) { return sqlite3_column_double(stmt_, column); }
  std::size_t count(int column) {
    return static_cast<std::size_t>(sqlite3_column_int64(stmt_, column));
  }

  static bool hasTable(const std::filesystem::path& file, const std::string& table) {
    Query query(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    sqlite3_bind_text(query.stmt_, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    return query.step() && query.count(0) > 0;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The journal keeps an id as its JSON text: a text id is quoted.
std::string plainId(std::string key) {
  // "123" in quotes becomes 123, and a bare 123 stays as it is. The size check keeps a lone quote
  // from counting as both ends.
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"')
    return key.substr(1, key.size() - 2);
  return key;
}

}  // namespace

std::string integrityCheck(const std::filesystem::path& file) {
  Query query(file, "PRAGMA integrity_check");
  std::string verdict;
  while (query.step()) verdict += (verdict.empty() ? "" : "; ") + query.text(0);
  return verdict;
}

// Repeated contracts are kept as separate rows, which the audit needs to count doubles. The query
// sets no order.
std::vector<JournalRow> journalRows(const std::filesystem::path& file) {
  Query query(file, "SELECT account_id, contract_id, stake, status, profit FROM contracts");
  std::vector<JournalRow> rows;
  while (query.step()) {
    JournalRow row{query.text(0), plainId(query.text(1)), query.real(2)};
    if (!query.isNull(3)) row.status = query.text(3);
    if (!query.isNull(4)) row.profit = query.real(4);
    rows.push_back(std::move(row));
  }
  return rows;
}

JournalState journalState(const std::filesystem::path& file) {
  JournalState state;
  {
    Query open(file, "SELECT count(*) FROM contracts WHERE status IS NULL");
    if (open.step()) state.openContracts = open.count(0);
  }
  // Preparing a query on a missing table would throw, so the table is looked for first and the
  // count otherwise stays 0.
  if (Query::hasTable(file, "buy_intents")) {
    Query pending(file, "SELECT count(*) FROM buy_intents WHERE outcome IS NULL");
    if (pending.step()) state.pendingIntents = pending.count(0);
  }
  return state;
}

}  // namespace nalvor::crash
