// The trading desk's side of the journal: what it writes, the contracts it follows again after a
// start, the session's statistics, and the export.
#include "journal/csv_export.h"
#include "platform/async.h"
#include "platform/log.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {

namespace {

constexpr const char* kUnavailable = "Journal unavailable";

// The broker's own words for a refused request.
std::optional<std::string> brokerError(const Json& reply) {
  auto error = reply.find("error");
  if (error == reply.end() || error->is_null()) return std::nullopt;
  if (error->is_object()) return error->value("code", "") + ": " + error->value("message", "");
  return error->dump();
}

// Any exception may carry an empty text; the trader is still told a cause.
std::string reasonOf(const std::exception& failure) {
  const char* what = failure.what();
  return what && *what ? what : "an error without a description";
}

}  // namespace

void TradingDesk::journalFailed(const std::exception& failure) {
  journalAvailable_ = false;
  auto reason = reasonOf(failure);
  platform::logError("The journal could not be written: " + reason);
  state_.statusText = std::string(kUnavailable) + ": " + reason;
}

void TradingDesk::openJournalSession() {
  accountId_ = state_.client ? state_.client->accountId() : std::string();
  if (!journal_.journal) {
    if (!journal_.failure.empty())
      state_.statusText = std::string(kUnavailable) + ": " + journal_.failure;
    return;
  }
  if (accountId_.empty()) return;
  try {
    auto session = journal_.journal->currentSession(accountId_, clock_.wallNow());
    sessionId_ = session.id;
    sessionStart_ = session.startedAt;
    refreshStatistics();
  } catch (const std::exception& e) {
    journalFailed(e);
  }
}

void TradingDesk::refreshStatistics() {
  statistics_ = journal::statisticsOf(journal_.journal->sessionEntries(accountId_));
  journalAvailable_ = true;
}

void TradingDesk::journalWritten() {
  // After a failed write the figures may lag the journal: they are read again whole. Otherwise
  // each settlement is folded in, so a long session costs no more per contract than a short one.
  if (!journalAvailable_) refreshStatistics();
}

bool TradingDesk::journalBought(const journal::Contract& contract) {
  if (!journal_.journal) return true;
  try {
    journal_.journal->recordBought(contract);
    journalWritten();
    return true;
  } catch (const std::exception& e) {
    journalFailed(e);
    changed();
    return false;
  }
}

bool TradingDesk::journalSettled(const journal::Contract& contract,
                                 const journal::Settlement& settlement) {
  if (!journal_.journal) return true;
  try {
    bool first = journal_.journal->recordSettled(contract, settlement);
    if (!first) {
      platform::logWarning("Contract " + contractIdText(contract.contractId) +
                           " had settled already in the journal; it is not counted again");
    } else if (journalAvailable_ && contract.accountId == accountId_ &&
               journal_.journal->sessionOf(accountId_, contract.contractId) == sessionId_) {
      statistics_.add(contract.stake, settlement);
    }
    journalWritten();
    return first;
  } catch (const std::exception& e) {
    // Trading goes on without the journal: the contract still counts here.
    journalFailed(e);
    return true;
  }
}

void TradingDesk::recover() {
  auto client = state_.client;
  if (!client || !journal_.journal || accountId_.empty()) return;
  std::vector<journal::Entry> open;
  try {
    open = journal_.journal->openContracts(accountId_);
  } catch (const std::exception& e) {
    journalFailed(e);
    changed();
    return;
  }
  for (auto& entry : open) {
    platform::logInfo("Following contract " + contractIdText(entry.contract.contractId) +
                      " again, bought before the terminal last stopped");
    follow(client, OpenTrade{std::move(entry.contract)}, /*recovered=*/true);
  }
}

void TradingDesk::adoptLateContract(const std::shared_ptr<broker::BrokerClient>& client,
                                    OpenTrade trade, const broker::BuyResult& bought) {
  trade.contract.contractId = bought.contractId;
  if (bought.buyPrice) trade.contract.buyPrice = *bought.buyPrice;
  trade.contract.boughtAt = clock_.wallNow();
  platform::logWarning("The broker confirmed contract " + contractIdText(bought.contractId) +
                       " after its buy had timed out; it is followed to its result");
  if (journalBought(trade.contract)) {
    setStatusText("Contract " + contractIdText(bought.contractId) + " opened.");
  }
  follow(client, std::move(trade), /*recovered=*/false);
}

void TradingDesk::follow(std::shared_ptr<broker::BrokerClient> client, OpenTrade trade,
                         bool recovered) {
  auto id = trade.contract.contractId;
  auto run = [](std::shared_ptr<broker::BrokerClient> client, Json id,
                broker::ContractUpdateHandler handler,
                bool recovered) -> boost::asio::awaitable<void> {
    auto subscribing = client->subscribeContract(id, std::move(handler));
    Json reply = co_await std::move(subscribing);
    auto refused = brokerError(reply);
    if (!refused) co_return;
    if (recovered) {
      platform::logWarning("Contract " + contractIdText(id) +
                           " of the journal was not found at the broker (" + *refused +
                           "); it stays open in the journal and is not counted");
    } else {
      platform::logError("Contract " + contractIdText(id) + " cannot be followed: " + *refused);
    }
  };
  auto handler = settlementHandler(std::move(trade));
  auto task = run(std::move(client), id, std::move(handler), recovered);
  platform::spawn(executor_, std::move(task), [id](const std::exception_ptr& failure) {
    platform::logWarning("Contract " + contractIdText(id) +
                         " could not be followed: " + platform::messageOf(failure));
  });
}

void TradingDesk::resetSession() {
  if (!journal_.journal || accountId_.empty()) {
    setStatusText(std::string(kUnavailable) + ": the session cannot be reset");
    return;
  }
  try {
    auto session = journal_.journal->startSession(accountId_, clock_.wallNow());
    sessionId_ = session.id;
    sessionStart_ = session.startedAt;
    refreshStatistics();
  } catch (const std::exception& e) {
    journalFailed(e);
  }
  changed();
}

void TradingDesk::exportJournal(const std::filesystem::path& folder) {
  if (!journal_.journal || accountId_.empty()) {
    setStatusText(std::string("Export failed: ") + kUnavailable);
    return;
  }
  try {
    auto entries = journal_.journal->entries(accountId_);
    auto file = journal::exportCsv(entries, folder, accountId_, clock_.wallNow());
    state_.statusText =
        "Exported " + std::to_string(entries.size()) + " contracts to " + file.string();
  } catch (const std::exception& e) {
    platform::logError(std::string("The journal could not be exported: ") + e.what());
    state_.statusText = std::string("Export failed: ") + e.what();
  }
  changed();
}

}  // namespace nalvor::trading
