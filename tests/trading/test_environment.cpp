#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

// Times of day in these tests are read in UTC and written in the C locale's 24-hour form,
// whatever the machine running them is set to.
class FixedZoneAndLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    nalvor::platform::setEnvironment("TZ", "UTC");
    nalvor::platform::setEnvironment("LC_ALL", "C");
  }
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FixedZoneAndLocale);

}  // namespace
