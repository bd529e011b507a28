#include "trading/desk_journal.h"

#include "journal/csv_export.h"
#include "platform/log.h"
#include "trading/trade_record.h"

namespace nalvor::trading {

namespace {

// Any exception may carry an empty text; the trader is still told a cause.
std::string reasonOf(const std::exception& failure) {
  const char* what = failure.what();
  return what && *what ? what : "an error without a description";
}

}  // namespace

DeskJournal::DeskJournal(platform::Clock& clock, JournalLink link)
    : clock_(clock), link_(std::move(link)), available_(link_.journal != nullptr) {
  if (!link_.failure.empty()) platform::logError("Journal unavailable: " + link_.failure);
}

std::string DeskJournal::failed(const std::exception& failure) {
  available_ = false;
  auto reason = reasonOf(failure);
  platform::logError("The journal could not be written: " + reason);
  return std::string(kUnavailable) + ": " + reason;
}

std::optional<std::string> DeskJournal::openSession(std::string accountId) {
  accountId_ = std::move(accountId);
  if (!link_.journal) {
    if (link_.failure.empty()) return std::nullopt;
    return std::string(kUnavailable) + ": " + link_.failure;
  }
  if (accountId_.empty()) return std::nullopt;
  try {
    takeSession(link_.journal->currentSession(accountId_, clock_.wallNow()));
  } catch (const std::exception& e) {
    return failed(e);
  }
  return std::nullopt;
}

std::optional<std::string> DeskJournal::startNewSession() {
  try {
    takeSession(link_.journal->startSession(accountId_, clock_.wallNow()));
  } catch (const std::exception& e) {
    return failed(e);
  }
  return std::nullopt;
}

void DeskJournal::takeSession(const journal::Session& session) {
  sessionId_ = session.id;
  sessionStart_ = session.startedAt;
  refreshStatistics();
}

void DeskJournal::refreshStatistics() {
  statistics_ = journal::statisticsOf(link_.journal->sessionEntries(accountId_));
  available_ = true;
}

void DeskJournal::written() {
  // After a failed write the figures may lag the journal: they are read again whole. Otherwise
  // each settlement is folded in, so a long session costs no more per contract than a short one.
  if (!available_) refreshStatistics();
}

DeskJournal::Intent DeskJournal::recordIntent(const journal::Contract& contract,
                                              platform::WallTime sentAt) {
  if (!link_.journal) {
    // A journal that could not be opened cannot take it either.
    if (link_.failure.empty()) return {};
    return {.failure = std::string(kUnavailable) + ": " + link_.failure};
  }
  try {
    auto id = link_.journal->recordIntent(contract, sentAt);
    written();
    return {.id = id};
  } catch (const std::exception& e) {
    return {.failure = failed(e)};
  }
}

void DeskJournal::recordNotBought(const journal::Contract& contract) {
  if (!link_.journal || !contract.intent) return;
  try {
    link_.journal->recordNotBought(*contract.intent, clock_.wallNow());
    written();
  } catch (const std::exception& e) {
    failed(e);
  }
}

std::vector<journal::BuyIntent> DeskJournal::takeOverPendingIntents() {
  if (!holdsAccount()) return {};
  try {
    return link_.journal->takeOverPendingIntents(accountId_);
  } catch (const std::exception& e) {
    failed(e);
    return {};
  }
}

std::optional<std::string> DeskJournal::recordBought(const journal::Contract& contract) {
  if (!link_.journal) return std::nullopt;
  try {
    link_.journal->recordBought(contract);
    written();
  } catch (const std::exception& e) {
    return failed(e);
  }
  return std::nullopt;
}

DeskJournal::Settled DeskJournal::recordSettled(const journal::Contract& contract,
                                                const journal::Settlement& settlement) {
  if (!link_.journal) return {};
  try {
    lastSettled_.reset();
    bool first = link_.journal->recordSettled(contract, settlement);
    if (first && link_.journal->soleWriter() && contract.accountId == accountId_) {
      lastSettled_ = Counted{contract.stake, settlement};
    }
    if (!first) {
      platform::logWarning("Contract " + contractIdText(contract.contractId) +
                           " had settled already in the journal; it is not counted again");
    } else if (available_ && contract.accountId == accountId_ &&
               link_.journal->sessionOf(accountId_, contract.contractId) == sessionId_) {
      statistics_.add(contract.stake, settlement);
    }
    written();
    return {.counts = first};
  } catch (const std::exception& e) {
    // Trading goes on without the journal: the contract still counts here.
    return {.failure = failed(e)};
  }
}

DeskJournal::OpenEntries DeskJournal::takeOverOpenContracts() {
  try {
    return {.entries = link_.journal->takeOverOpenContracts(accountId_)};
  } catch (const std::exception& e) {
    return {.failure = failed(e)};
  }
}

std::optional<std::vector<journal::Entry>> DeskJournal::settledSince(platform::WallTime since) {
  if (!holdsAccount()) return std::nullopt;
  try {
    return link_.journal->settledSince(accountId_, since);
  } catch (const std::exception& e) {
    platform::logError("The journal could not be read: " + reasonOf(e));
    return std::nullopt;
  }
}

bool DeskJournal::holds(const Json& contractId) {
  if (!holdsAccount()) return false;
  try {
    return link_.journal->sessionOf(accountId_, contractId).has_value();
  } catch (const std::exception& e) {
    platform::logError("The journal could not be read: " + reasonOf(e));
    return false;
  }
}

DeskJournal::Export DeskJournal::exportCsv(const std::filesystem::path& folder) {
  try {
    auto entries = link_.journal->entries(accountId_);
    auto file = journal::exportCsv(entries, folder, accountId_, clock_.wallNow());
    return {.file = std::move(file), .contracts = entries.size()};
  } catch (const std::exception& e) {
    platform::logError(std::string("The journal could not be exported: ") + e.what());
    return {.failure = e.what()};
  }
}

}  // namespace nalvor::trading
