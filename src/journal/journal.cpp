#include "journal/journal.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/failpoint.h"
#include "platform/system.h"

#include "journal/sqlite_statement.h"

namespace nalvor::journal {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Another copy of the program may hold the file for a moment; a write waits this long for it.
constexpr int kBusyTimeoutMs = 250;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  started_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS contracts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  account_id TEXT NOT NULL,
  account_type TEXT NOT NULL,
  contract_id TEXT NOT NULL,
  contract_type TEXT NOT NULL,
  symbol TEXT NOT NULL,
  digit INTEGER,
  stake REAL NOT NULL,
  buy_price REAL NOT NULL,
  bought_at INTEGER NOT NULL,
  origin TEXT NOT NULL,
  status TEXT,
  profit REAL,
  payout REAL,
  settled_at INTEGER,
  UNIQUE (account_id, contract_id)
);
CREATE INDEX IF NOT EXISTS contracts_by_session ON contracts (session_id);
)sql";

// Each step brings a file of the version before it (PRAGMA user_version) to the next one. A file
// begins at version 0, the schema above, whichever version creates it. Columns and tables are only
// ever added, so an earlier version still reads and writes the contracts.
constexpr const char* kMigrations[] = {
    // The run answerable for a contract; none for one written before runs were kept.
    "ALTER TABLE contracts ADD COLUMN run_id TEXT",
    // Buys written ahead of their sending; `outcome` stays NULL until the buy is known to have
    // bought its `contract_id` ('bought') or nothing ('not bought').
    R"sql(
CREATE TABLE buy_intents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  account_type TEXT NOT NULL,
  contract_type TEXT NOT NULL,
  symbol TEXT NOT NULL,
  digit INTEGER,
  stake REAL NOT NULL,
  price REAL NOT NULL,
  sent_at INTEGER NOT NULL,
  origin TEXT NOT NULL,
  run_id TEXT,
  outcome TEXT,
  contract_id TEXT,
  resolved_at INTEGER
);
CREATE INDEX buy_intents_pending ON buy_intents (account_id) WHERE outcome IS NULL;
)sql",
};

std::int64_t millisOf(platform::WallTime time) {
  return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

platform::WallTime timeOf(std::int64_t millis) { return platform::WallTime(milliseconds(millis)); }

// The id is kept as its JSON text, so a number comes back a number and a text a text.
std::string idKey(const Json& contractId) { return contractId.dump(); }

// The file is made private before SQLite first writes to it; SQLite gives its write-ahead log and
// shared-memory files the same mode.
void createPrivateFile(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  platform::makePrivateFile(file);
}

}  // namespace

std::string_view originName(Origin origin) {
  return origin == Origin::Automatic ? "automatic" : "manual";
}

// A query prepared once and kept by the journal for the next use of the same text: preparing costs
// more than running most of them. Each use finds it reset, its values unbound.
class Journal::Statement : public StatementUse {
 public:
  Statement(Journal& journal, const std::string& sql)
      : StatementUse(journal.db_, acquire(journal, sql), "journal"), journal_(journal), sql_(sql) {}
  ~Statement() {
    sqlite3_stmt* stmt = finish();
    if (journal_.statements_.size() < kStatementsKept && !journal_.statements_.contains(sql_)) {
      journal_.statements_.emplace(std::move(sql_), stmt);
    } else {
      sqlite3_finalize(stmt);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

 private:
  static sqlite3_stmt* acquire(Journal& journal, const std::string& sql) {
    if (auto kept = journal.statements_.find(sql); kept != journal.statements_.end()) {
      sqlite3_stmt* stmt = kept->second;
      journal.statements_.erase(kept);
      return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(journal.db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      failSqlite(journal.db_, "journal", "cannot prepare a query");
    }
    return stmt;
  }
  // More than the journal's own queries, which are all it keeps.
  static constexpr std::size_t kStatementsKept = 32;
  Journal& journal_;
  std::string sql_;
};

// Rolls back unless committed: a write that fails midway leaves the journal as it was.
class Journal::Transaction {
 public:
  explicit Transaction(Journal& journal) : journal_(journal) {
    journal_.execute("BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!committed_) sqlite3_exec(journal_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    journal_.execute("COMMIT");
    committed_ = true;
  }

 private:
  Journal& journal_;
  bool committed_ = false;
};

Journal::Journal(const std::filesystem::path& file) {
  createPrivateFile(file);
  run_ = std::make_unique<RunLock>(file.string() + "-runs");
  int opened = sqlite3_open_v2(platform::utf8Path(file).c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw Error("cannot open the journal: " + reason);
  }
  runId_ = run_->id();
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=FULL");
    prepare();
  } catch (...) {
    close();
    throw;
  }
}

Journal::Journal(InMemory) : runId_("in-memory") {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw Error("cannot open the journal: " + reason);
  }
  try {
    prepare();
  } catch (...) {
    close();
    throw;
  }
}

void Journal::prepare() {
  execute("PRAGMA foreign_keys=ON");
  execute(kSchema);
  migrate();
}

Journal::~Journal() { close(); }

void Journal::close() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

std::int64_t Journal::schemaVersion() {
  Statement query(*this, "PRAGMA user_version");
  return query.step() ? query.integer(0) : 0;
}

void Journal::migrate() {
  const auto latest = static_cast<std::int64_t>(std::size(kMigrations));
  // An up-to-date file is only read: opening it never waits for another run's write.
  if (schemaVersion() >= latest) return;
  // One transaction, the version read again inside it: of two runs opening an earlier version's
  // file at once, the second finds it up to date.
  Transaction transaction(*this);
  for (auto step = schemaVersion(); step < latest; ++step) execute(kMigrations[step]);
  execute(("PRAGMA user_version = " + std::to_string(latest)).c_str());
  transaction.commit();
}

void Journal::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error("journal: " + reason);
  }
}

std::int64_t Journal::sessionIdFor(const std::string& accountId, platform::WallTime now) {
  Statement latest(*this, "SELECT id FROM sessions WHERE account_id = ?1 ORDER BY id DESC LIMIT 1");
  latest.bind(1, accountId);
  if (latest.step()) return latest.integer(0);
  Statement insert(*this, "INSERT INTO sessions (account_id, started_at) VALUES (?1, ?2)");
  insert.bind(1, accountId).bind(2, millisOf(now)).step();
  return sqlite3_last_insert_rowid(db_);
}

void Journal::insertContract(const Contract& c) {
  auto session = sessionIdFor(c.accountId, c.boughtAt);
  Statement insert(*this,
                   "INSERT INTO contracts (session_id, account_id, account_type, contract_id, "
                   "contract_type, symbol, digit, stake, buy_price, bought_at, origin, run_id) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
                   "ON CONFLICT (account_id, contract_id) DO NOTHING");
  insert.bind(1, session)
      .bind(2, c.accountId)
      .bind(3, c.accountType)
      .bind(4, idKey(c.contractId))
      .bind(5, c.contractType)
      .bind(6, c.symbol)
      .bind(7, c.digit)
      .bind(8, c.stake)
      .bind(9, c.buyPrice)
      .bind(10, millisOf(c.boughtAt))
      .bind(11, std::string(originName(c.origin)))
      .bind(12, runId_);
  insert.step();
  if (!c.intent) return;
  Statement bought(*this,
                   "UPDATE buy_intents SET outcome = 'bought', contract_id = ?2, resolved_at = ?3 "
                   "WHERE id = ?1 AND outcome IS NULL");
  bought.bind(1, *c.intent).bind(2, idKey(c.contractId)).bind(3, millisOf(c.boughtAt)).step();
}

std::int64_t Journal::recordIntent(const Contract& c, platform::WallTime sentAt) {
  Transaction transaction(*this);
  Statement insert(*this,
                   "INSERT INTO buy_intents (account_id, account_type, contract_type, symbol, "
                   "digit, stake, price, sent_at, origin, run_id) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  insert.bind(1, c.accountId)
      .bind(2, c.accountType)
      .bind(3, c.contractType)
      .bind(4, c.symbol)
      .bind(5, c.digit)
      .bind(6, c.stake)
      .bind(7, c.buyPrice)
      .bind(8, millisOf(sentAt))
      .bind(9, std::string(originName(c.origin)))
      .bind(10, runId_);
  insert.step();
  auto id = sqlite3_last_insert_rowid(db_);
  transaction.commit();
  return id;
}

void Journal::recordNotBought(std::int64_t intent, platform::WallTime at) {
  Transaction transaction(*this);
  Statement update(*this,
                   "UPDATE buy_intents SET outcome = 'not bought', resolved_at = ?2 "
                   "WHERE id = ?1 AND outcome IS NULL");
  update.bind(1, intent).bind(2, millisOf(at)).step();
  transaction.commit();
}

void Journal::recordBought(const Contract& contract) {
  Transaction transaction(*this);
  insertContract(contract);
  transaction.commit();
}

bool Journal::recordSettled(const Contract& contract, const Settlement& settlement) {
  Transaction transaction(*this);
  insertContract(contract);
  Statement update(*this,
                   "UPDATE contracts SET status = ?3, profit = ?4, payout = ?5, settled_at = ?6 "
                   "WHERE account_id = ?1 AND contract_id = ?2 AND status IS NULL");
  update.bind(1, contract.accountId)
      .bind(2, idKey(contract.contractId))
      .bind(3, settlement.status)
      .bind(4, settlement.profit)
      .bind(5, settlement.payout)
      .bind(6, millisOf(settlement.settledAt));
  update.step();
  bool settled = sqlite3_changes(db_) > 0;
  platform::failpoint("settling");
  transaction.commit();
  return settled;
}

std::vector<Entry> Journal::select(const std::string& condition, const std::string& accountId,
                                   std::int64_t since) {
  Statement query(
      *this,
      "SELECT session_id, account_id, account_type, contract_id, contract_type, symbol, "
      "digit, stake, buy_price, bought_at, origin, status, profit, payout, settled_at, run_id "
      "FROM contracts WHERE account_id = ?1 AND " +
          condition + " ORDER BY bought_at, id");
  query.bind(1, accountId).bindIfUsed(":run", runId_).bindIfUsed(":since", since);
  std::vector<Entry> entries;
  while (query.step()) {
    Entry entry;
    entry.session = query.integer(0);
    auto& c = entry.contract;
    c.accountId = query.text(1);
    c.accountType = query.text(2);
    c.contractId = Json::parse(query.text(3), nullptr, /*allow_exceptions=*/false);
    c.contractType = query.text(4);
    c.symbol = query.text(5);
    if (!query.isNull(6)) c.digit = static_cast<int>(query.integer(6));
    c.stake = query.real(7);
    c.buyPrice = query.real(8);
    c.boughtAt = timeOf(query.integer(9));
    c.origin = query.text(10) == "automatic" ? Origin::Automatic : Origin::Manual;
    if (!query.isNull(11)) {
      Settlement s;
      s.status = query.text(11);
      if (!query.isNull(12)) s.profit = query.real(12);
      if (!query.isNull(13)) s.payout = query.real(13);
      s.settledAt = timeOf(query.integer(14));
      entry.settlement = std::move(s);
    }
    entry.run = query.text(15);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::int64_t> Journal::sessionOf(const std::string& accountId,
                                               const Json& contractId) {
  Statement query(*this,
                  "SELECT session_id FROM contracts WHERE account_id = ?1 AND contract_id = ?2");
  query.bind(1, accountId).bind(2, idKey(contractId));
  if (!query.step()) return std::nullopt;
  return query.integer(0);
}

std::vector<Entry> Journal::openContracts(const std::string& accountId) {
  return select("status IS NULL", accountId);
}

void Journal::takeOverFromEndedRuns(const std::string& table, const std::string& pending,
                                    const std::string& accountId) {
  std::vector<std::string> others;
  {
    Statement query(*this, "SELECT DISTINCT IFNULL(run_id, '') FROM " + table +
                               " WHERE account_id = ?1 AND " + pending +
                               " AND IFNULL(run_id, '') <> ?2");
    query.bind(1, accountId).bind(2, runId_);
    while (query.step()) others.push_back(query.text(0));
  }
  for (const auto& other : others) {
    // In memory there is no other run: every other identity has ended.
    if (run_ && run_->isAlive(other)) continue;
    Statement takeOver(*this, "UPDATE " + table + " SET run_id = ?3 WHERE account_id = ?1 AND " +
                                  pending + " AND IFNULL(run_id, '') = ?2");
    takeOver.bind(1, accountId).bind(2, other).bind(3, runId_).step();
  }
}

std::vector<Entry> Journal::takeOverOpenContracts(const std::string& accountId) {
  // The write lock is held from the start: no other run takes over the same contracts meanwhile.
  Transaction transaction(*this);
  takeOverFromEndedRuns("contracts", "status IS NULL", accountId);
  auto open = select("status IS NULL AND run_id = :run", accountId);
  transaction.commit();
  return open;
}

std::vector<BuyIntent> Journal::takeOverPendingIntents(const std::string& accountId) {
  Transaction transaction(*this);
  takeOverFromEndedRuns("buy_intents", "outcome IS NULL", accountId);
  Statement query(*this,
                  "SELECT id, account_type, contract_type, symbol, digit, stake, price, sent_at, "
                  "origin FROM buy_intents WHERE account_id = ?1 AND outcome IS NULL AND "
                  "run_id = ?2 ORDER BY sent_at, id");
  query.bind(1, accountId).bind(2, runId_);
  std::vector<BuyIntent> pending;
  while (query.step()) {
    BuyIntent intent{.id = query.integer(0), .sentAt = timeOf(query.integer(7))};
    auto& c = intent.contract;
    c.accountId = accountId;
    c.accountType = query.text(1);
    c.contractType = query.text(2);
    c.symbol = query.text(3);
    if (!query.isNull(4)) c.digit = static_cast<int>(query.integer(4));
    c.stake = query.real(5);
    c.buyPrice = query.real(6);
    c.origin = query.text(8) == "automatic" ? Origin::Automatic : Origin::Manual;
    c.intent = intent.id;
    pending.push_back(std::move(intent));
  }
  transaction.commit();
  return pending;
}

std::vector<Entry> Journal::entries(const std::string& accountId) { return select("1", accountId); }

std::vector<Entry> Journal::settledSince(const std::string& accountId, platform::WallTime since) {
  return select("status IS NOT NULL AND settled_at >= :since", accountId, millisOf(since));
}

std::vector<Entry> Journal::sessionEntries(const std::string& accountId) {
  return select("session_id = (SELECT MAX(id) FROM sessions WHERE account_id = ?1)", accountId);
}

Session Journal::currentSession(const std::string& accountId, platform::WallTime now) {
  Transaction transaction(*this);
  auto id = sessionIdFor(accountId, now);
  Statement query(*this, "SELECT started_at FROM sessions WHERE id = ?1");
  query.bind(1, id);
  query.step();
  Session session{id, timeOf(query.integer(0))};
  transaction.commit();
  return session;
}

Session Journal::startSession(const std::string& accountId, platform::WallTime now) {
  Transaction transaction(*this);
  Statement insert(*this, "INSERT INTO sessions (account_id, started_at) VALUES (?1, ?2)");
  insert.bind(1, accountId).bind(2, millisOf(now)).step();
  Session session{sqlite3_last_insert_rowid(db_), timeOf(millisOf(now))};
  transaction.commit();
  return session;
}

}  // namespace nalvor::journal
