#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Times of day in these tests are read in UTC and written in the C locale's 24-hour form,
// whatever the machine running them is set to.
class FixedZoneAndLocale : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C", 1);
  }
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FixedZoneAndLocale);

}  // namespace
