#pragma once
#include <string>

#include "broker/broker_client.h"

namespace nalvor::broker {

// The messages the client writes to the broker, members in the order the broker documents them.
// `send` appends `req_id` as the last member of each request.
Json heartbeatMessage();
Json tickSubscription(const std::string& symbol);
Json forgetRequest(const std::string& streamId);
Json balanceSubscription();
Json proposalRequest(const ProposalParams& params);
Json buyRequest(const Json& proposalId, double price);
Json contractSubscription(const Json& contractId);
Json portfolioRequest();
// Asks once, without a stream, for the latest `count` ticks of `symbol`.
Json tickHistoryRequest(const std::string& symbol, int count);
// Asks for the page of the ended contracts that starts at the `offset`-th, the latest first.
Json profitTableRequest(std::int64_t offset);
// Asks for the brief list of the symbols the broker offers, and for the contracts of one.
Json activeSymbolsRequest();
Json contractsForRequest(const std::string& symbol);
// How many ended contracts a page holds: far more than end within the time a lost buy is looked
// for.
inline constexpr std::int64_t kProfitTablePage = 50;

// The replies the contract operations read. Each throws nalvor::Error: with the broker's error
// message, with the fallback code when that message is missing or empty, or with a reading error
// when the reply carries neither an error nor what was asked for.
Proposal readProposalReply(const Json& reply);
BuyResult readBuyReply(const Json& reply);
std::vector<OpenContract> readPortfolioReply(const Json& reply);
EndedContracts readProfitTableReply(const Json& reply);
// A price that cannot be read leaves out its pair; lists of different lengths fail the reply.
TickHistory readTickHistoryReply(const Json& reply);
// A pip size given as a count of decimals (2, or 2.0), or none.
std::optional<int> readPipSize(const Json& value);
// Every member is optional, but one that is there must have its documented type: a reply that
// breaks this is unreadable as a whole. Entries without a symbol or a contract type are skipped.
std::vector<ActiveSymbol> readActiveSymbolsReply(const Json& reply);
std::vector<OfferedContract> readContractsForReply(const Json& reply);

}  // namespace nalvor::broker
