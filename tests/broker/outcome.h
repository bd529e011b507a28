#pragma once
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker_client.h"

namespace nalvor::broker::fixture {

// The end of an operation started with `startOn`: its failure's message, or its value as JSON.
struct Outcome {
  bool finished = false;
  std::string error;
  Json value;
  bool succeeded() const { return finished && error.empty(); }
};

inline void store(Outcome& outcome, const Json& value) { outcome.value = value; }
inline void store(Outcome& outcome, const Proposal& value) {
  outcome.value = {{"id", value.id}, {"askPrice", value.askPrice}};
  if (value.payout) outcome.value["payout"] = *value.payout;
}
inline void store(Outcome& outcome, const BuyResult& value) {
  outcome.value = {{"contractId", value.contractId}};
}
inline void store(Outcome& outcome, const std::vector<OpenContract>& value) {
  outcome.value = Json::array();
  for (const auto& c : value) {
    outcome.value.push_back({{"contractId", c.contractId},
                             {"contractType", c.contractType},
                             {"symbol", c.symbol},
                             {"buyPrice", c.buyPrice},
                             {"purchaseTime", c.purchaseTime}});
    if (!c.shortcode.empty()) outcome.value.back()["shortcode"] = c.shortcode;
  }
}

inline void store(Outcome& outcome, const EndedContracts& value) {
  store(outcome, value.contracts);
  outcome.value = {{"contracts", outcome.value},
                   {"tableEnd", value.tableEnd},
                   {"earliest", value.earliest ? Json(*value.earliest) : Json()}};
}

inline void store(Outcome& outcome, const TickHistory& value) {
  outcome.value = {{"prices", value.prices},
                   {"times", value.times},
                   {"pipSize", value.pipSize ? Json(*value.pipSize) : Json()}};
}

// Starts an operation on the loop; the outcome fills in when it ends.
template <class T>
std::shared_ptr<Outcome> startOn(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
  auto outcome = std::make_shared<Outcome>();
  auto record = [outcome](std::exception_ptr error, auto... value) {
    outcome->finished = true;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        outcome->error = e.what();
      }
    }
    (store(*outcome, value), ...);
  };
  boost::asio::co_spawn(io, std::move(operation), record);
  return outcome;
}

}  // namespace nalvor::broker::fixture
