#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/listed_contracts.h"
#include "platform/json.h"

namespace nalvor::broker {

// What the client dispatches of one frame from the broker, read in one pass over its text. Texts
// point into the reader's buffers and stay valid until its next read; only the listings own
// theirs. A member the frame leaves out, or gives with another type, is empty; unknown members
// are skipped.
struct TickFrame {
  bool isObject = false;
  bool hasQuote = false;        // a "quote" member, readable or not
  std::optional<double> quote;  // a number, or a numeric text
  std::optional<std::int64_t> epoch;
  std::optional<int> pipSize;  // a count of decimals (2, or 2.0)
  std::string_view symbol;
  std::string_view id;  // the stream's id, as the tick repeats it
};

struct BalanceFrame {
  bool isObject = false;
  std::optional<double> balance;  // a number, or a numeric text
  std::string_view currency;
};

struct ContractFrame {
  bool isObject = false;
  // The contract's id as the broker wrote it: a number, a text or, read again by the document
  // reader, anything else; null when it is missing.
  Json contractId;
  bool hasStatus = false;  // a text "status"
  std::string_view status;
  bool hasProfit = false;
  std::optional<double> profit;
  bool sold = false;  // "is_sold": 1 or true
};

// The answer to a proposal or a buy, when the reply carries one.
struct ProposalFrame {
  bool isObject = false;
  Json id;                   // null when missing
  bool hasAskPrice = false;  // an "ask_price" that is not null
  std::optional<double> askPrice;
  std::optional<double> payout;
};

struct BuyFrame {
  bool isObject = false;
  Json contractId;  // null when missing
  std::optional<double> buyPrice;
};

// A list of the account's contracts (`portfolio` with its "contracts", `profit_table` with its
// "transactions"), read whole: it is handed on to the requester, so its contracts own their texts.
// An entry that is not an object, or that names no contract well enough to explain a buy (the
// rules of `readPortfolioReply` and `readProfitTableReply`), is left out.
struct ListingFrame {
  bool present = false;                 // the member is there and not null
  bool hasList = false;                 // its list member is there and not null
  bool isList = false;                  // and is a list
  std::size_t length = 0;               // the list's entries, left out or not
  std::vector<OpenContract> contracts;  // the entries kept, in the list's order
  // The profit table's earliest sale (or purchase, where the sale time is not given) of any
  // entry, kept or not; see EndedContracts.
  std::optional<std::int64_t> earliest;
};

struct Frame {
  bool isObject = false;
  bool hasType = false;  // a text "msg_type"
  std::string_view type;
  std::optional<std::int64_t> reqId;  // an integer "req_id"
  bool hasError = false;              // an "error" member that is not null
  std::string_view errorCode;         // its text "code", when it has one
  std::string_view subscriptionId;    // the text "id" of "subscription"
  TickFrame tick;
  BalanceFrame balance;
  ContractFrame contract;
  ProposalFrame proposal;
  BuyFrame buy;
  ListingFrame portfolio;
  ListingFrame profitTable;
};

// Reads frames in place (simdjson On-Demand), reusing its parser and buffer: after the first
// frames, reading one allocates nothing.
class FrameReader {
 public:
  FrameReader();
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Fills `frame` from `text`; false, with what is wrong in `failure`, for a text that is not
  // JSON or holds a number that cannot be read. A frame that is not an object reads as one with
  // `isObject` false.
  bool read(std::string_view text, Frame& frame, std::string& failure);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nalvor::broker
