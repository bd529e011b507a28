#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "journal_file.h"

// The journal set against the broker's ledger, the truth of what was sold.
namespace nalvor::crash {

struct LedgerEntry {
  std::string accountId;
  double stake = 0;
  std::string status;  // "open", "won" or "lost"
  double sellPrice = 0;
};

// Keyed by the contract id in plain digits.
using Ledger = std::map<std::string, LedgerEntry>;

struct Audit {
  int lost = 0;     // sold and not in the journal
  int doubled = 0;  // rows beyond the first of one contract
  int phantom = 0;  // in the journal, never sold to its account
  int wrong = 0;    // open in the journal, or a status, stake or profit not the broker's
  std::vector<std::string> problems;  // one line for each, to look up in the runs' logs
};

// `sold` are the contracts the journal must hold, `ledger` everything the broker ever sold.
Audit auditJournal(const Ledger& sold, const Ledger& ledger, const std::vector<JournalRow>& rows);

}  // namespace nalvor::crash
