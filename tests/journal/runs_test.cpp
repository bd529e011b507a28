// Program runs sharing one journal: whose open contracts and pending buy intents a run takes
// over, how a run's end is seen (closed, or killed outright), the runs folder kept tidy, and a
// journal of an earlier version brought up to date in place.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <memory>

#include "journal/journal.h"
#include "journal_fixture.h"
#include "private_files.h"

namespace nalvor::journal {
namespace {

using namespace testing;
using nalvor::test_support::isPrivate;

class Runs : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder.path() / Journal::kFileName; }
  std::filesystem::path runsFolder() const { return file().string() + "-runs"; }
  std::filesystem::path lockFile(const std::string& run) const {
    return runsFolder() / (run + ".lock");
  }
  std::vector<std::string> takenOver(Journal& journal) {
    std::vector<std::string> ids;
    for (const auto& entry : journal.takeOverOpenContracts("VRTC100")) {
      EXPECT_EQ(entry.run, journal.runId());
      ids.push_back(entry.contract.contractId.get<std::string>());
    }
    return ids;
  }
  std::vector<std::int64_t> intentsTakenOver(Journal& journal) {
    std::vector<std::int64_t> ids;
    for (const auto& intent : journal.takeOverPendingIntents("VRTC100")) ids.push_back(intent.id);
    return ids;
  }

  TempFolder folder;
};

// Who bought the open contract before the asking run looks for its own.
enum class Buyer {
  TheAskingRun,
  AnotherLiveRun,
  ARunThatClosed,
  NoRun,  // written by a version that kept no runs
  ARunThatClosedTakenOverByALiveRun,
};

struct TakeOverCase {
  std::string name;
  Buyer buyer;
  bool taken;
  bool settled = false;
  std::string account = "VRTC100";
};

void PrintTo(const TakeOverCase& c, std::ostream* out) { *out << c.name; }

class TakingOver : public Runs, public ::testing::WithParamInterface<TakeOverCase> {};

TEST_P(TakingOver, ARunFollowsItsOwnAndThoseOfEndedRunsOnly) {
  const auto& c = GetParam();
  auto asking = std::make_unique<Journal>(file());
  auto other = std::make_unique<Journal>(file());
  auto bought = contract("C1", 1, 0);
  bought.accountId = c.account;
  // Beside the contract, a buy of unknown outcome: the same rule gives it to one run.
  auto write = [&](Journal& journal) {
    journal.recordBought(bought);
    auto intent = journal.recordIntent(bought, at(1));
    if (c.settled) {
      journal.recordSettled(bought, result("lost", 1, -1, 5));
      journal.recordNotBought(intent, at(2));
    }
  };
  switch (c.buyer) {
    case Buyer::TheAskingRun:
      write(*asking);
      break;
    case Buyer::AnotherLiveRun:
      write(*other);
      break;
    case Buyer::ARunThatClosed:
      write(*std::make_unique<Journal>(file()));
      break;
    case Buyer::NoRun: {
      write(*std::make_unique<Journal>(file()));
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(
                    db, "UPDATE contracts SET run_id = NULL; UPDATE buy_intents SET run_id = NULL",
                    nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
      break;
    }
    case Buyer::ARunThatClosedTakenOverByALiveRun:
      write(*std::make_unique<Journal>(file()));
      ASSERT_EQ(other->takeOverOpenContracts("VRTC100").size(), 1u);
      ASSERT_EQ(other->takeOverPendingIntents("VRTC100").size(), 1u);
      break;
  }
  auto owner = Journal(file()).entries(c.account).at(0).run;

  auto ids = takenOver(*asking);
  EXPECT_EQ(ids.size(), c.taken ? 1u : 0u);
  // Asking again changes nothing, and the other run's contracts stay with it.
  EXPECT_EQ(takenOver(*asking), ids);
  EXPECT_EQ(Journal(file()).entries(c.account).at(0).run, c.taken ? asking->runId() : owner);
  const bool otherKeepsIt =
      c.buyer == Buyer::AnotherLiveRun || c.buyer == Buyer::ARunThatClosedTakenOverByALiveRun;
  EXPECT_EQ(other->takeOverOpenContracts("VRTC100").size(), otherKeepsIt ? 1u : 0u);

  auto intents = intentsTakenOver(*asking);
  EXPECT_EQ(intents.size(), c.taken ? 1u : 0u);
  EXPECT_EQ(intentsTakenOver(*asking), intents);
  EXPECT_EQ(other->takeOverPendingIntents("VRTC100").size(), otherKeepsIt ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , TakingOver,
    ::testing::Values(
        TakeOverCase{"ItsOwn", Buyer::TheAskingRun, true},
        TakeOverCase{"AnotherLiveRuns", Buyer::AnotherLiveRun, false},
        TakeOverCase{"OfARunThatClosed", Buyer::ARunThatClosed, true},
        TakeOverCase{"OfNoRun", Buyer::NoRun, true},
        TakeOverCase{"TakenOverByAnotherLiveRun", Buyer::ARunThatClosedTakenOverByALiveRun, false},
        TakeOverCase{"SettledAlready", Buyer::ARunThatClosed, false, true},
        TakeOverCase{"OfAnotherAccount", Buyer::ARunThatClosed, false, false, "CR200"}),
    [](const auto& info) { return info.param.name; });

// A run killed outright holds no lock any more: the kernel released it with the process. Its
// contracts are taken over, and its lock file goes.
TEST_F(Runs, ARunKilledOutrightIsSeenEndedAndItsContractsTakenOver) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the run is a forked child, killed with SIGKILL";
#else
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    try {
      Journal journal(file());
      journal.recordBought(contract("K1", 2, 0));
      std::string run = journal.runId();
      if (::write(ready[1], run.data(), run.size()) != static_cast<ssize_t>(run.size())) ::_exit(2);
      ::close(ready[1]);
      for (;;) ::pause();
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(ready[1]);
  std::string childRun(32, '\0');
  auto got = ::read(ready[0], childRun.data(), childRun.size());
  ::close(ready[0]);
  if (got != static_cast<ssize_t>(childRun.size())) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the child did not open the journal";
  }

  Journal journal(file());
  EXPECT_TRUE(takenOver(journal).empty()) << "the child is alive";
  EXPECT_TRUE(std::filesystem::exists(lockFile(childRun)));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::exists(lockFile(childRun))) << "nothing ran to remove it";
  EXPECT_EQ(takenOver(journal), std::vector<std::string>{"K1"});
  EXPECT_FALSE(std::filesystem::exists(lockFile(childRun)));
#endif
}

TEST_F(Runs, TheRunsFolderIsItsOwnersAlone) {
  NALVOR_SKIP_WITHOUT_ACCESS_LISTS();
  Journal journal(file());
  EXPECT_TRUE(isPrivate(runsFolder()));
}

TEST_F(Runs, EachRunHasAPrivateLockFileAndANewRunRemovesThoseOfEndedRuns) {
  auto first = std::make_unique<Journal>(file());
  Journal second(file());
  EXPECT_NE(first->runId(), second.runId());
#ifndef _WIN32
  // On Windows the lock file is open unshared; its folder's access list guards it (below).
  EXPECT_TRUE(isPrivate(runsFolder()));
  EXPECT_TRUE(isPrivate(lockFile(second.runId())));
#endif

  // A run closed in order removes its file.
  auto firstFile = lockFile(first->runId());
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(firstFile));

  // The file of a run that ended without removing it: still there, unlocked. Files that are not
  // a run's are left alone.
  const auto ended = lockFile("0123456789abcdef0123456789abcdef");
  const auto stranger = runsFolder() / "notes.lock";
  for (const auto& path : {ended, stranger}) {
    ASSERT_TRUE(std::ofstream(path)) << path;
  }
  Journal third(file());
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(stranger));
  EXPECT_TRUE(std::filesystem::exists(lockFile(second.runId()))) << "a live run keeps its file";
  EXPECT_TRUE(std::filesystem::exists(lockFile(third.runId())));
}

// The journal as versions before runs wrote it.
constexpr const char* kEarlierSchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  started_at INTEGER NOT NULL
);
CREATE TABLE contracts (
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
CREATE INDEX contracts_by_session ON contracts (session_id);
INSERT INTO sessions (account_id, started_at) VALUES ('VRTC100', 1797267600000);
INSERT INTO contracts (session_id, account_id, account_type, contract_id, contract_type, symbol,
  stake, buy_price, bought_at, origin, status, profit, payout, settled_at)
  VALUES (1, 'VRTC100', 'demo', '"E1"', 'CALL', 'R_100', 1, 1, 1797267601000, 'manual',
          'won', 0.95, 1.95, 1797267606000);
INSERT INTO contracts (session_id, account_id, account_type, contract_id, contract_type, symbol,
  stake, buy_price, bought_at, origin)
  VALUES (1, 'VRTC100', 'demo', '"E2"', 'CALL', 'R_100', 2, 2, 1797267602000, 'automatic');
)sql";

std::int64_t userVersion(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(platform::utf8Path(file).c_str(), &db);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr);
  std::int64_t version = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return version;
}

TEST_F(Runs, AJournalOfAnEarlierVersionIsBroughtUpToDateInPlace) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, kEarlierSchema, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_close(db);
  }
  ASSERT_EQ(userVersion(file()), 0);
  {
    Journal journal(file());
    auto entries = journal.entries("VRTC100");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].contract.contractId, Json("E1"));
    EXPECT_EQ(entries[0].settlement->profit, 0.95);
    EXPECT_EQ(entries[0].run, "");
    EXPECT_EQ(entries[1].run, "");
    // The open contract of no run is of a run no longer alive.
    EXPECT_EQ(takenOver(journal), std::vector<std::string>{"E2"});
    journal.recordBought(contract("N1", 1, 10));
  }
  EXPECT_EQ(userVersion(file()), 2);

  // Opening it again finds it up to date; an earlier version's statements still read and write it.
  Journal journal(file());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db,
                   "INSERT INTO contracts (session_id, account_id, account_type, contract_id, "
                   "contract_type, symbol, digit, stake, buy_price, bought_at, origin) "
                   "VALUES (1, 'VRTC100', 'demo', '\"O1\"', 'PUT', 'R_100', NULL, 3, 3, "
                   "1797267700000, 'manual')",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  auto entries = journal.entries("VRTC100");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].contract.contractId, Json("N1"));
  EXPECT_EQ(entries[2].run.size(), 32u) << "the run that bought it";
  EXPECT_EQ(entries[3].contract.contractId, Json("O1"));
  EXPECT_EQ(entries[3].run, "");
  EXPECT_EQ(userVersion(file()), 2);
}

// The version before buy intents were kept gains their table; its contracts stay as they were.
TEST_F(Runs, AJournalOfTheVersionBeforeBuyIntentsGainsThem) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, kEarlierSchema, nullptr, nullptr, &message), SQLITE_OK) << message;
    ASSERT_EQ(sqlite3_exec(db,
                           "ALTER TABLE contracts ADD COLUMN run_id TEXT; "
                           "UPDATE contracts SET run_id = 'ended'; PRAGMA user_version = 1",
                           nullptr, nullptr, &message),
              SQLITE_OK)
        << message;
    sqlite3_close(db);
  }
  Journal journal(file());
  EXPECT_EQ(userVersion(file()), 2);
  EXPECT_EQ(journal.entries("VRTC100").size(), 2u);
  EXPECT_EQ(takenOver(journal), std::vector<std::string>{"E2"});

  auto intent = journal.recordIntent(contract("N1", 1, 10), at(10));
  auto pending = journal.takeOverPendingIntents("VRTC100");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, intent);
}

}  // namespace
}  // namespace nalvor::journal
