#pragma once
#include <memory>

#include "broker/broker_client.h"

namespace nalvor::ui {

// Automatic trading with real money starts only after the trader has said yes to what it risks:
// switching AUTO-TRADE on while a real account is connected asks once per connection. A yes
// belongs to the client it was given for, so the reconnections of that client keep it and a new
// connect asks again; a no is not remembered. Demo accounts never ask.
class RealAccountConfirmation {
 public:
  // Whether AUTO-TRADE may go on now for `client`'s account; when it may not, the question is
  // asked and waits for an answer. Nothing is connected yet: the connect asks once it has the
  // account.
  bool allowsAutoTrade(const std::shared_ptr<broker::BrokerClient>& client);
  // Whether the question asked for `client` waits for an answer.
  bool asking(const std::shared_ptr<broker::BrokerClient>& client) const;
  // The trader's answer to the question asked for `client`: true when AUTO-TRADE is to go on.
  // An answer to no question, or to one asked for another client, lets nothing go on.
  bool answer(bool yes, const std::shared_ptr<broker::BrokerClient>& client);
  // Switching AUTO-TRADE off takes back a question still waiting.
  void withdraw() { askedFor_.reset(); }

 private:
  static bool real(const broker::BrokerClient& client) { return client.accountType() == "real"; }

  std::weak_ptr<broker::BrokerClient> askedFor_;
  std::weak_ptr<broker::BrokerClient> confirmedFor_;
};

}  // namespace nalvor::ui
