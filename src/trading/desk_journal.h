#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "journal/statistics.h"
#include "platform/clock.h"

namespace nalvor::trading {

// The journal the desk writes to, or why there is none. Neither: the desk keeps no journal.
struct JournalLink {
  std::shared_ptr<journal::Journal> journal;
  std::string failure;  // why it could not be opened
};

// The desk's side of the journal: the account's session and its figures, what is written ahead of a
// buy, when a contract is bought and when it settles, the contracts and buys to look at again after
// a start, and the export. A journal that cannot be written stops no manual trade: each operation
// returns the text that tells the trader so, and the desk shows it; the log says why.
class DeskJournal {
 public:
  static constexpr const char* kUnavailable = "Journal unavailable";

  DeskJournal(platform::Clock& clock, JournalLink link);

  // False once a write or read has failed, until one succeeds again.
  bool available() const { return available_; }
  // The figures of the account's current session, as the journal last gave them.
  const journal::Statistics& statistics() const { return statistics_; }
  std::optional<platform::WallTime> sessionStart() const { return sessionStart_; }
  // A journal to write and an account to write it for; the operations marked below need both.
  bool holdsAccount() const { return link_.journal && !accountId_.empty(); }
  // The journal itself, for a write that must outlive the desk.
  const std::shared_ptr<journal::Journal>& journal() const { return link_.journal; }

  // Takes up the account's current session (none for an empty id). The text to show when the
  // journal is missing or could not be read.
  std::optional<std::string> openSession(std::string accountId);
  // Begins a new session of the account (needs holdsAccount). The text to show on a failure.
  std::optional<std::string> startNewSession();

  struct Intent {
    std::optional<std::int64_t> id;      // none without a journal, or when it failed
    std::optional<std::string> failure;  // the text to show: the buy could not be written ahead
  };
  // Writes a buy ahead of its sending (needs a journal; none: nothing to write).
  Intent recordIntent(const journal::Contract& contract, platform::WallTime sentAt);
  // The buy of the contract's intent bought nothing. A failure is logged: the intent stays
  // pending and is looked at again at the next start or reconnection.
  void recordNotBought(const journal::Contract& contract);
  // The account's buys of unknown outcome this run is to look for (needs holdsAccount): its own
  // and those of runs no longer alive. None when the journal cannot be read: they wait for the
  // next try.
  std::vector<journal::BuyIntent> takeOverPendingIntents();

  // The text to show when the journal failed to take the contract.
  std::optional<std::string> recordBought(const journal::Contract& contract);
  struct Settled {
    bool counts = true;  // false when the journal held it as settled already (an earlier run)
    std::optional<std::string> failure;  // the text to show; the contract still counts then
  };
  Settled recordSettled(const journal::Contract& contract, const journal::Settlement& settlement);

  // The account's contracts settled at `since` or later (needs holdsAccount); none when the journal
  // cannot be read.
  std::optional<std::vector<journal::Entry>> settledSince(platform::WallTime since);

  struct OpenEntries {
    std::vector<journal::Entry> entries;  // bought and never settled, to be followed again
    std::optional<std::string> failure;
  };
  // The account's open contracts this run is to follow (needs holdsAccount): its own and those of
  // runs no longer alive, which become its own. Another running copy of the program follows and
  // counts its own contracts.
  OpenEntries takeOverOpenContracts();
  // Whether the journal holds the contract of the account, whichever run bought it. A journal that
  // cannot be read holds nothing.
  bool holds(const Json& contractId);

  struct Export {
    std::filesystem::path file;
    std::size_t contracts = 0;
    std::optional<std::string> failure;  // why nothing was written
  };
  // Writes the account's whole journal as CSV into `folder` (needs holdsAccount).
  Export exportCsv(const std::filesystem::path& folder);

  // The contract the last recordSettled settled in the journal, with its stake, when no other run
  // writes to the journal (one in memory); taken once. None after a failed write, or when the
  // journal may hold what another run wrote: its figures are then read back.
  struct Counted {
    double stake = 0;
    journal::Settlement settlement;
  };
  std::optional<Counted> takeLastSettled() { return std::exchange(lastSettled_, std::nullopt); }

 private:
  void takeSession(const journal::Session& session);
  void refreshStatistics();
  void written();
  std::string failed(const std::exception& failure);

  platform::Clock& clock_;
  JournalLink link_;
  bool available_;
  std::string accountId_;
  journal::Statistics statistics_;
  std::optional<std::int64_t> sessionId_;
  std::optional<platform::WallTime> sessionStart_;
  std::optional<Counted> lastSettled_;
};

}  // namespace nalvor::trading
