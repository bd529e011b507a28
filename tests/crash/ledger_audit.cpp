#include "ledger_audit.h"

#include <cmath>

namespace nalvor::crash {
namespace {

// The broker's amounts have two decimals.
constexpr double kCent = 0.005;

// Why the row disagrees with the broker; nothing when it agrees.
std::string disagreement(const JournalRow& row, const LedgerEntry& truth) {
  const double profit = truth.sellPrice - truth.stake;
  if (!row.status) return "still open";
  if (*row.status != truth.status) return *row.status + " where the broker says " + truth.status;
  if (std::fabs(row.stake - truth.stake) > kCent) return "stake " + std::to_string(row.stake);
  if (!row.profit || std::fabs(*row.profit - profit) > kCent) {
    return "profit " + (row.profit ? std::to_string(*row.profit) : std::string("none")) +
           " where it is " + std::to_string(profit);
  }
  return {};
}

}  // namespace

Audit auditJournal(const Ledger& sold, const Ledger& ledger, const std::vector<JournalRow>& rows) {
  Audit audit;
  // One id, whether the journal wrote it as a number or a text, is one contract.
  std::map<std::string, std::vector<const JournalRow*>> copies;
  for (const auto& row : rows) copies[row.contractId].push_back(&row);

  for (const auto& [id, entry] : sold) {
    if (copies.count(id)) continue;
    ++audit.lost;
    audit.problems.push_back("contract " + id + " (" + entry.status + ", stake " +
                             std::to_string(entry.stake) + ") never recorded");
  }
  for (const auto& [id, rowsOfId] : copies) {
    audit.doubled += static_cast<int>(rowsOfId.size()) - 1;
    const auto& row = *rowsOfId.front();
    auto truth = ledger.find(id);
    if (truth == ledger.end() || truth->second.accountId != row.accountId) {
      ++audit.phantom;
      audit.problems.push_back("contract " + id + " recorded but never sold to " + row.accountId);
      continue;
    }
    if (auto why = disagreement(row, truth->second); !why.empty()) {
      ++audit.wrong;
      audit.problems.push_back("contract " + id + ": " + why);
    }
  }
  return audit;
}

}  // namespace nalvor::crash
