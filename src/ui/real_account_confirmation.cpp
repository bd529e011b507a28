/*
 * Remembers clients by weak pointer, so a pending question or a given yes does not keep a closed
 * connection's client alive.
 */
#include "ui/real_account_confirmation.h"

namespace nalvor::ui {
namespace {

bool same(const std::weak_ptr<broker::BrokerClient>& held,
          const std::shared_ptr<broker::BrokerClient>& client) {
  // An expired or empty weak pointer locks to null, so without the first test a null client would
  // match it.
  return client && held.lock() == client;
}

}  // namespace

bool RealAccountConfirmation::allowsAutoTrade(const std::shared_ptr<broker::BrokerClient>& client) {
  if (!client || !real(*client) || same(confirmedFor_, client)) return true;
  askedFor_ = client;
  return false;
}

bool RealAccountConfirmation::asking(const std::shared_ptr<broker::BrokerClient>& client) const {
  return same(askedFor_, client);
}

bool RealAccountConfirmation::answer(bool yes,
                                     const std::shared_ptr<broker::BrokerClient>& client) {
  if (!asking(client)) return false;
  // The question is used up by either answer, so a repeated answer returns false.
  askedFor_.reset();
  if (yes) confirmedFor_ = client;
  return yes;
}

}  // namespace nalvor::ui
