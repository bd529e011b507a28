#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/run_lock.h"
#include "platform/clock.h"
#include "platform/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nalvor::journal {

enum class Origin { Manual, Automatic };

// "manual" or "automatic", as the journal and its export write it.
std::string_view originName(Origin origin);

// A contract as confirmed by the broker's reply to the buy.
struct Contract {
  std::string accountId;
  std::string accountType;  // "demo" or "real"
  Json contractId;          // as the broker sent it: a number or a text
  std::string contractType;
  std::string symbol;
  std::optional<int> digit;  // the barrier digit of a digit trade
  double stake = 0;
  double buyPrice = 0;
  platform::WallTime boughtAt;
  Origin origin = Origin::Manual;
  // The buy intent written ahead of the buy, when the journal took one: the contract's purchase
  // is recorded together with the intent's outcome.
  std::optional<std::int64_t> intent;
};

// A buy the journal recorded before it was sent and whose outcome it does not know yet: the
// broker may have carried it out. `contract` holds what was sent (price as `buyPrice`, no id).
struct BuyIntent {
  std::int64_t id = 0;
  Contract contract;
  platform::WallTime sentAt;
};

// How a contract ended.
struct Settlement {
  std::string status;            // "won" or "lost"
  std::optional<double> profit;  // none when the broker's update carried none readable
  std::optional<double> payout;  // what the contract paid back: the buy price plus the profit
  platform::WallTime settledAt;
};

struct Entry {
  std::int64_t session = 0;
  Contract contract;
  std::optional<Settlement> settlement;
  // The run that answers for the contract: the one that bought it, or the one that took it over
  // once that run had ended. Empty for a contract written by a version that kept no runs.
  std::string run;
};

struct Session {
  std::int64_t id = 0;
  platform::WallTime startedAt;
};

// The record of every contract this terminal bought, one SQLite file per program, readable by its
// owner only. Each buy is written ahead as an intent before it is sent, and the intent is closed
// with the contract it bought or as not bought, so that no buy the broker may have carried out is
// forgotten by a program killed before its reply was journalled. Each write is one transaction on a
// write-ahead log synchronised at commit, so what a write confirmed survives a crash that comes
// after it, and a failed write leaves nothing half done. Every call throws nalvor::Error with
// SQLite's reason when the file cannot be read or written. Used on the core's event loop only.
//
// Several copies of the program may run on one file at once. Each open journal is one run: it
// holds a RunLock (in the folder "<file>-runs") until it is closed or its process ends, and every
// contract it writes carries its identity, so that no run follows the contracts of another that
// is still alive.
class Journal {
 public:
  static constexpr const char* kFileName = "journal.sqlite3";

  // Opens the journal, creating the file (mode 0600) and its folder when missing, and begins a
  // run. A file written by an earlier version is brought up to date in place.
  explicit Journal(const std::filesystem::path& file);
  // A journal of its own kept in memory for as long as it lives, for a replay of recorded ticks:
  // no file, no run lock, no other run, and nothing synchronised to a disk.
  struct InMemory {};
  explicit Journal(InMemory);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Records a buy about to be sent, before it leaves: should the program end before its reply is
  // journalled, the next start still knows to look for its contract. Returns the intent's id.
  std::int64_t recordIntent(const Contract& contract, platform::WallTime sentAt);
  // The broker refused the buy, or its contract was looked for and not found: nothing was bought.
  void recordNotBought(std::int64_t intent, platform::WallTime at);
  // The account's buys of unknown outcome this run answers for, oldest first: its own, and those
  // of runs no longer alive, which become its own (as for open contracts).
  std::vector<BuyIntent> takeOverPendingIntents(const std::string& accountId);

  // Records a contract as bought, in the current session of its account, and its intent (if any)
  // as bought, in one transaction. A contract already in the journal stays as it is.
  void recordBought(const Contract& contract);
  // Records how a contract ended. True when this settled it; false when it had settled already
  // (a contract ends once). A contract whose purchase never reached the journal is recorded whole.
  bool recordSettled(const Contract& contract, const Settlement& settlement);

  // The session a contract of the account was bought in; none when the journal does not hold it.
  std::optional<std::int64_t> sessionOf(const std::string& accountId, const Json& contractId);

  // The account's contracts bought but not settled, oldest first, whichever run answers for them.
  std::vector<Entry> openContracts(const std::string& accountId);
  // The account's open contracts this run answers for, oldest first: those it bought, and those of
  // runs no longer alive (or of no run), which become its own in the same transaction, so that of
  // two live runs asking at once only one takes each. Another live run's contracts stay its own.
  std::vector<Entry> takeOverOpenContracts(const std::string& accountId);
  // Everything the journal holds of the account, oldest purchase first.
  std::vector<Entry> entries(const std::string& accountId);
  // The contracts of the account's current session, oldest purchase first.
  std::vector<Entry> sessionEntries(const std::string& accountId);
  // The account's contracts settled at `since` or later, whichever session or run bought them.
  std::vector<Entry> settledSince(const std::string& accountId, platform::WallTime since);

  // The account's current session; one begins at `now` when the account has none yet.
  Session currentSession(const std::string& accountId, platform::WallTime now);
  // Begins a new session of the account at `now`; earlier sessions stay in the journal.
  Session startSession(const std::string& accountId, platform::WallTime now);

  // Whether this run is the journal's only writer, as a journal in memory is: what it holds is
  // what this run wrote.
  bool soleWriter() const { return !run_; }

  // This run's identity, as the contracts it writes carry it.
  const std::string& runId() const { return runId_; }

 private:
  class Statement;
  class Transaction;
  // `since` is the condition's `:since`, when it names one.
  std::vector<Entry> select(const std::string& condition, const std::string& accountId,
                            std::int64_t since = 0);
  std::int64_t sessionIdFor(const std::string& accountId, platform::WallTime now);
  void insertContract(const Contract& contract);
  // Makes this run answerable for the account's pending rows of `table` whose run has ended.
  void takeOverFromEndedRuns(const std::string& table, const std::string& pending,
                             const std::string& accountId);
  void prepare();
  void close();
  std::int64_t schemaVersion();
  void migrate();
  void execute(const char* sql);

  // Taken before the file is opened, so nothing of this run is written while it is unlocked.
  std::unique_ptr<RunLock> run_;  // none in memory
  std::string runId_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;  // prepared, not in use
};

}  // namespace nalvor::journal
