#include "journal/tick_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/error.h"
#include "platform/system.h"

#include "journal/sqlite_statement.h"

namespace nalvor::journal {
namespace {

// Another copy of the program may be writing its batch; a write waits this long for it.
constexpr int kBusyTimeoutMs = 250;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kBucketSeconds = 900;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// A symbol is kept once, its ticks by a small number: the code would cost its bytes in every row.
// The quote is kept as a whole number of pips (123456 for 1234.56 at two decimals), which takes
// three or four bytes where a floating-point number takes eight; a quote that a whole number of
// pips does not give back exactly is kept as it came. The column has no declared type, so SQLite
// keeps either as written. `tick_counts` counts the ticks of each quarter of an hour, so that the
// days of a month are summed from a few thousand rows instead of millions: every time zone's
// midnight falls on a quarter of an hour.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS symbols (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS ticks (
  symbol_id INTEGER NOT NULL,
  epoch INTEGER NOT NULL,
  quote NOT NULL,
  pip_size INTEGER NOT NULL,
  PRIMARY KEY (symbol_id, epoch)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS tick_counts (
  symbol_id INTEGER NOT NULL,
  bucket INTEGER NOT NULL,
  ticks INTEGER NOT NULL,
  PRIMARY KEY (symbol_id, bucket)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS gaps (
  symbol_id INTEGER NOT NULL,
  from_epoch INTEGER NOT NULL,
  to_epoch INTEGER NOT NULL,
  PRIMARY KEY (symbol_id, to_epoch)
) WITHOUT ROWID;
)sql";

// Powers of ten a double holds exactly.
constexpr int kMaxScaledPips = 15;
double scaleOf(int pipSize) {
  double scale = 1;
  for (int i = 0; i < pipSize; ++i) scale *= 10;
  return scale;
}

[[noreturn]] void fail(sqlite3* db, const char* what) { failSqlite(db, "tick store", what); }

// The file is made private before SQLite first writes to it; SQLite gives its write-ahead log and
// shared-memory files the same mode.
void createPrivateFile(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  platform::makePrivateFile(file);
}

void execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw Error("tick store: " + reason);
  }
}

// A statement prepared once for the store's life.
class Prepared {
 public:
  Prepared(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      fail(db, "cannot prepare a query");
    }
  }
  ~Prepared() { sqlite3_finalize(stmt_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3* db() const { return db_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One use of one of the store's statements.
class Use : public StatementUse {
 public:
  explicit Use(Prepared& prepared) : StatementUse(prepared.db(), prepared.get(), "tick store") {}
};

// Rolls back unless committed: a batch that fails midway leaves the file as it was.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { execute(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    execute(db_, "COMMIT");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

}  // namespace

struct TickStore::Statements {
  explicit Statements(sqlite3* db)
      : addSymbol(db, "INSERT OR IGNORE INTO symbols (code) VALUES (?1)"),
        symbolId(db, "SELECT id FROM symbols WHERE code = ?1"),
        insertTick(db,
                   "INSERT INTO ticks (symbol_id, epoch, quote, pip_size) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT DO NOTHING"),
        countTicks(db,
                   "INSERT INTO tick_counts (symbol_id, bucket, ticks) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT DO UPDATE SET ticks = ticks + excluded.ticks"),
        lastBefore(db, "SELECT MAX(epoch) FROM ticks WHERE symbol_id = ?1 AND epoch < ?2"),
        insertGap(db,
                  "INSERT INTO gaps (symbol_id, from_epoch, to_epoch) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT DO NOTHING"),
        ticks(db,
              "SELECT epoch, quote, pip_size FROM ticks WHERE symbol_id = "
              "(SELECT id FROM symbols WHERE code = ?1) AND epoch >= ?2 AND epoch < ?3 "
              "ORDER BY epoch"),
        gaps(db,
             "SELECT from_epoch, to_epoch FROM gaps WHERE symbol_id = "
             "(SELECT id FROM symbols WHERE code = ?1) AND to_epoch > ?2 AND from_epoch < ?3 "
             "ORDER BY to_epoch"),
        // Each local day of each symbol with its ticks, and the gaps that reach into the day:
        // from the quarter-hour counts, or from the ticks for an offset off the quarter hours.
        days(db, R"sql(
WITH d AS (
  SELECT symbol_id, (bucket * 900 + ?1) / 86400 AS day, SUM(ticks) AS n FROM tick_counts
  GROUP BY symbol_id, day HAVING n > 0
)
SELECT s.code, d.day * 86400 - ?1, d.n,
  (SELECT COUNT(*) FROM gaps g WHERE g.symbol_id = d.symbol_id
     AND g.to_epoch > d.day * 86400 - ?1 AND g.from_epoch < (d.day + 1) * 86400 - ?1)
FROM d JOIN symbols s ON s.id = d.symbol_id
ORDER BY d.day DESC, s.code
)sql"),
        daysFromTicks(db, R"sql(
WITH d AS (
  SELECT symbol_id, (epoch + ?1) / 86400 AS day, COUNT(*) AS n FROM ticks
  GROUP BY symbol_id, day
)
SELECT s.code, d.day * 86400 - ?1, d.n,
  (SELECT COUNT(*) FROM gaps g WHERE g.symbol_id = d.symbol_id
     AND g.to_epoch > d.day * 86400 - ?1 AND g.from_epoch < (d.day + 1) * 86400 - ?1)
FROM d JOIN symbols s ON s.id = d.symbol_id
ORDER BY d.day DESC, s.code
)sql"),
        pruneTicks(db,
                   "DELETE FROM ticks WHERE symbol_id IN (SELECT id FROM symbols) AND epoch < ?1"),
        pruneGaps(db,
                  "DELETE FROM gaps WHERE symbol_id IN (SELECT id FROM symbols) AND to_epoch < ?1"),
        pruneCounts(db,
                    "DELETE FROM tick_counts WHERE symbol_id IN (SELECT id FROM symbols) AND "
                    "bucket < ?1"),
        // The quarter hour the cutoff falls in keeps only the ticks it still holds.
        recount(db,
                "UPDATE tick_counts SET ticks = (SELECT COUNT(*) FROM ticks t WHERE "
                "t.symbol_id = tick_counts.symbol_id AND t.epoch >= ?2 AND t.epoch < ?3) "
                "WHERE bucket = ?1") {}

  Prepared addSymbol;
  Prepared symbolId;
  Prepared insertTick;
  Prepared countTicks;
  Prepared lastBefore;
  Prepared insertGap;
  Prepared ticks;
  Prepared gaps;
  Prepared days;
  Prepared daysFromTicks;
  Prepared pruneTicks;
  Prepared pruneGaps;
  Prepared pruneCounts;
  Prepared recount;
};

TickStore::TickStore(const std::filesystem::path& file) {
  createPrivateFile(file);
  int opened = sqlite3_open_v2(platform::utf8Path(file).c_str(), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (opened != SQLITE_OK) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw Error("cannot open the tick store: " + reason);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    execute(db_, "PRAGMA journal_mode=WAL");
    // Ticks are not money: a batch lost to a power cut costs a second of replay data, never a
    // contract. NORMAL on a write-ahead log syncs only at checkpoints, so a batch costs no fsync,
    // and the file still never comes back corrupt.
    execute(db_, "PRAGMA synchronous=NORMAL");
    execute(db_, kSchema);
    statements_ = std::make_unique<Statements>(db_);
  } catch (...) {
    statements_.reset();
    sqlite3_close(db_);
    throw;
  }
}

TickStore::~TickStore() {
  statements_.reset();
  sqlite3_close(db_);
}

std::int64_t TickStore::symbolId(const std::string& symbol) {
  Use(statements_->addSymbol).bind(1, symbol).step();
  Use query(statements_->symbolId);
  query.bind(1, symbol);
  if (!query.step()) fail(db_, "a symbol was not kept");
  return query.integer(0);
}

void TickStore::record(const std::vector<RecordedTick>& ticks, bool firstAfterGap) {
  if (ticks.empty()) return;
  auto& s = *statements_;
  Transaction transaction(db_);
  const std::string* symbol = nullptr;
  std::int64_t id = 0;
  // The ticks stored, counted by quarter hour: a batch rarely spans more than one.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::int64_t>> counted;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const auto& tick = ticks[i];
    if (!symbol || *symbol != tick.symbol) {
      symbol = &tick.symbol;
      id = symbolId(tick.symbol);
    }
    const bool gapEnds = i == 0 && firstAfterGap;
    std::optional<std::int64_t> before;
    if (gapEnds) {
      Use last(s.lastBefore);
      last.bind(1, id).bind(2, tick.epoch);
      if (last.step() && !last.isNull(0)) before = last.integer(0);
    }
    Use insert(s.insertTick);
    insert.bind(1, id).bind(2, tick.epoch).bind(4, static_cast<std::int64_t>(tick.pipSize));
    bool scaled = false;
    if (std::isfinite(tick.quote) && tick.pipSize >= 0 && tick.pipSize <= kMaxScaledPips) {
      const double scale = scaleOf(tick.pipSize);
      const double pips = std::round(tick.quote * scale);
      if (std::fabs(pips) < 9.0e15 && pips / scale == tick.quote) {
        insert.bind(3, static_cast<std::int64_t>(pips));
        scaled = true;
      }
    }
    // A quote that is not a number binds as NULL and fails the batch: only a tick already stored
    // is passed over.
    if (!scaled) insert.bind(3, tick.quote);
    insert.step();
    const bool stored = sqlite3_changes(db_) == 1;
    if (stored) {
      const std::pair key{id, floorDiv(tick.epoch, kBucketSeconds)};
      if (counted.empty() || counted.back().first != key) counted.push_back({key, 0});
      ++counted.back().second;
    }
    // A gap ends at a tick that was not stored before, after one that was.
    if (gapEnds && before && stored) {
      Use(s.insertGap).bind(1, id).bind(2, *before).bind(3, tick.epoch).step();
    }
  }
  for (const auto& [key, count] : counted) {
    Use(s.countTicks).bind(1, key.first).bind(2, key.second).bind(3, count).step();
  }
  transaction.commit();
}

std::vector<RecordedTick> TickStore::ticks(const std::string& symbol, std::int64_t fromEpoch,
                                           std::int64_t toEpoch) {
  std::vector<RecordedTick> result;
  Use query(statements_->ticks);
  query.bind(1, symbol).bind(2, fromEpoch).bind(3, toEpoch);
  while (query.step()) {
    RecordedTick tick{
        .symbol = symbol, .epoch = query.integer(0), .pipSize = static_cast<int>(query.integer(2))};
    tick.quote = query.isInteger(1) && tick.pipSize >= 0 && tick.pipSize <= kMaxScaledPips
                     ? static_cast<double>(query.integer(1)) / scaleOf(tick.pipSize)
                     : query.real(1);
    result.push_back(std::move(tick));
  }
  return result;
}

std::vector<TickGap> TickStore::gaps(const std::string& symbol, std::int64_t fromEpoch,
                                     std::int64_t toEpoch) {
  std::vector<TickGap> result;
  Use query(statements_->gaps);
  query.bind(1, symbol).bind(2, fromEpoch).bind(3, toEpoch);
  while (query.step()) result.push_back({symbol, query.integer(0), query.integer(1)});
  return result;
}

std::vector<RecordedDay> TickStore::days(std::int64_t utcOffsetSeconds) {
  std::vector<RecordedDay> result;
  Use query(utcOffsetSeconds % kBucketSeconds == 0 ? statements_->days
                                                   : statements_->daysFromTicks);
  query.bind(1, utcOffsetSeconds);
  while (query.step()) {
    result.push_back(
        {query.text(0), query.integer(1), query.integer(2), static_cast<int>(query.integer(3))});
  }
  return result;
}

void TickStore::prune(std::int64_t nowEpoch, int retentionDays) {
  const std::int64_t cutoff = nowEpoch - std::max(retentionDays, 1) * kDaySeconds;
  Transaction transaction(db_);
  Use(statements_->pruneTicks).bind(1, cutoff).step();
  Use(statements_->pruneGaps).bind(1, cutoff).step();
  const std::int64_t bucket = floorDiv(cutoff, kBucketSeconds);
  Use(statements_->pruneCounts).bind(1, bucket).step();
  Use(statements_->recount)
      .bind(1, bucket)
      .bind(2, bucket * kBucketSeconds)
      .bind(3, (bucket + 1) * kBucketSeconds)
      .step();
  transaction.commit();
}

}  // namespace nalvor::journal
