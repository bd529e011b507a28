#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>

#include "journal_fixture.h"
#include "platform/error.h"
#include "private_files.h"

namespace nalvor::journal {
namespace {

using namespace testing;
using nalvor::test_support::isPrivate;

class JournalFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder.path() / "data" / Journal::kFileName; }
  TempFolder folder;
};

TEST_F(JournalFile, KeepsWhatWasBoughtAndSettledAcrossAReopen) {
  auto manual = contract(1001, 2, 10);
  auto automatic = contract("B-7", 4, 20, Origin::Automatic);
  automatic.contractType = "DIGITMATCH";
  automatic.digit = 3;
  {
    Journal journal(file());
    journal.recordBought(manual);
    journal.recordBought(automatic);
    journal.recordBought(manual);  // a second report of the same purchase adds nothing
    EXPECT_TRUE(journal.recordSettled(manual, result("won", 2, 1.9, 15)));
  }

  Journal journal(file());
  auto entries = journal.entries("VRTC100");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contract.contractId, Json(1001));
  EXPECT_EQ(entries[0].contract.boughtAt, at(10));
  EXPECT_EQ(entries[0].contract.origin, Origin::Manual);
  ASSERT_TRUE(entries[0].settlement);
  EXPECT_EQ(entries[0].settlement->status, "won");
  EXPECT_EQ(entries[0].settlement->profit, 1.9);
  EXPECT_EQ(entries[0].settlement->payout, 3.9);
  EXPECT_EQ(entries[0].settlement->settledAt, at(15));
  EXPECT_EQ(entries[1].contract.contractId, Json("B-7"));
  EXPECT_EQ(entries[1].contract.digit, 3);
  EXPECT_EQ(entries[1].contract.origin, Origin::Automatic);
  EXPECT_FALSE(entries[1].settlement);

  auto open = journal.openContracts("VRTC100");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].contract.contractId, Json("B-7"));
  EXPECT_TRUE(journal.openContracts("CR200").empty());
}

TEST_F(JournalFile, IsItsOwnersAlone) {
  NALVOR_SKIP_WITHOUT_ACCESS_LISTS();
  { Journal journal(file()); }
  EXPECT_TRUE(isPrivate(file()));
}

TEST_F(JournalFile, AContractSettlesOnceAndASettlementWithoutPurchaseIsRecordedWhole) {
  Journal journal(file());
  auto bought = contract(5, 1, 0);
  journal.recordBought(bought);
  EXPECT_TRUE(journal.recordSettled(bought, result("lost", 1, -1, 5)));
  EXPECT_FALSE(journal.recordSettled(bought, result("won", 1, 0.95, 6)));

  auto unseen = contract(6, 3, 7);
  Settlement noProfit{"lost", std::nullopt, std::nullopt, at(9)};
  EXPECT_TRUE(journal.recordSettled(unseen, noProfit));

  auto entries = journal.entries("VRTC100");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].settlement->status, "lost");
  EXPECT_EQ(entries[0].settlement->settledAt, at(5));
  EXPECT_EQ(entries[1].contract.stake, 3);
  EXPECT_EQ(entries[1].settlement->profit, std::nullopt);
  EXPECT_TRUE(journal.openContracts("VRTC100").empty());
}

TEST_F(JournalFile, ANewSessionKeepsEarlierContractsInTheJournalOnly) {
  Journal journal(file());
  auto first = journal.currentSession("VRTC100", at(0));
  EXPECT_EQ(journal.currentSession("VRTC100", at(50)).startedAt, at(0));
  journal.recordBought(contract(1, 1, 10));
  auto second = journal.startSession("VRTC100", at(20));
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(journal.currentSession("VRTC100", at(60)).startedAt, at(20));
  journal.recordBought(contract(2, 1, 30));

  auto session = journal.sessionEntries("VRTC100");
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(session[0].contract.contractId, Json(2));
  EXPECT_EQ(journal.entries("VRTC100").size(), 2u);
  // Each account has sessions of its own.
  EXPECT_EQ(journal.currentSession("CR200", at(70)).startedAt, at(70));
}

// The trading day's contracts: those settled from its start on, whichever session bought them; an
// open one, another account's and one settled just before stay out.
TEST_F(JournalFile, SettledSinceTakesTheContractsSettledFromThatMomentOn) {
  Journal journal(file());
  journal.currentSession("VRTC100", at(0));
  journal.recordSettled(contract(1, 1, 10), result("lost", 1, -1, 99));
  journal.recordSettled(contract(2, 2, 20), result("won", 2, 1.9, 100));
  journal.startSession("VRTC100", at(110));
  journal.recordSettled(contract(3, 3, 120), result("lost", 3, -3, 130));
  journal.recordBought(contract(4, 4, 140));
  auto other = contract(5, 5, 150);
  other.accountId = "CR200";
  journal.recordSettled(other, result("lost", 5, -5, 160));

  std::vector<Json> ids;
  for (const auto& entry : journal.settledSince("VRTC100", at(100))) {
    ids.push_back(entry.contract.contractId);
  }
  EXPECT_EQ(ids, (std::vector<Json>{2, 3}));
  // The query is kept for its next use, which takes its own moment and what was written since.
  EXPECT_TRUE(journal.settledSince("VRTC100", at(131)).empty());
  journal.recordSettled(contract(4, 4, 140), result("won", 4, 3.8, 170));
  ASSERT_EQ(journal.settledSince("VRTC100", at(131)).size(), 1u);
  EXPECT_EQ(journal.settledSince("VRTC100", at(100)).size(), 3u);
}

// A journal in memory: the same records, no file anywhere, and no other run to follow.
TEST_F(JournalFile, AJournalInMemoryKeepsItsRecordsInNoFile) {
  Journal journal(Journal::InMemory{});
  EXPECT_TRUE(journal.soleWriter());
  EXPECT_FALSE(Journal(file()).soleWriter());
  const auto before = std::distance(std::filesystem::directory_iterator(folder.path()),
                                    std::filesystem::directory_iterator());
  journal.recordSettled(contract(1, 1, 10), result("lost", 1, -1, 20));
  journal.recordBought(contract(2, 2, 30));
  EXPECT_EQ(journal.entries("VRTC100").size(), 2u);
  ASSERT_EQ(journal.takeOverOpenContracts("VRTC100").size(), 1u);
  EXPECT_EQ(journal.takeOverOpenContracts("VRTC100")[0].run, journal.runId());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            before);
}

TEST_F(JournalFile, ACorruptFileIsRefusedWithSQLitesReason) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << std::string(4096, 'x');
  try {
    Journal journal(file());
    FAIL() << "a corrupt journal was opened";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
}

TEST_F(JournalFile, AFolderItCannotWriteIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: it drops root in a forked child to meet a mode-0555 folder";
#else
  auto locked = folder.path() / "locked";
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  // Root writes anywhere: the attempt runs in a child that gives up root first.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    try {
      Journal journal(locked / Journal::kFileName);
    } catch (const Error& e) {
      ::_exit(std::string(e.what()).find("Permission denied") != std::string::npos ? 0 : 3);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: could not drop root, 3: another reason";
#endif
}

TEST_F(JournalFile, AWriteThatCannotGoThroughFailsAndLeavesNothingBehind) {
  Journal journal(file());
  journal.recordBought(contract(1, 1, 0));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(journal.recordSettled(contract(2, 1, 1), result("won", 1, 0.9, 2)), Error);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  auto entries = journal.entries("VRTC100");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].contract.contractId, Json(1));
  EXPECT_TRUE(journal.recordSettled(contract(2, 1, 1), result("won", 1, 0.9, 2)));
}

}  // namespace
}  // namespace nalvor::journal
