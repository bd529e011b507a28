#include "host/startup.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nalvor::host {
namespace {

DocumentStore emptyStore() { return DocumentStore({}); }

TEST(Startup, BuildsTheConfigurationOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto config = buildConfigurationOnItsThread([&] {
    stack = currentThreadStackSize();
    return HostConfiguration{{}, {}, {}, emptyStore()};
  });
  EXPECT_EQ(stack, std::size_t{8 * 1024 * 1024});
  EXPECT_EQ(config.window.title, "Nalvor Software V 6.3.0");
  EXPECT_EQ(config.window.innerWidth, 1024);
  EXPECT_EQ(config.window.innerHeight, 768);
  EXPECT_EQ(config.identity.identifier, "com.nalvor.software");
}

TEST(Startup, AFailedBuildIsAFatalStopWithTheThreadsOwnMessageFirst) {
  try {
    buildConfigurationOnItsThread(
        []() -> HostConfiguration { throw std::runtime_error("no documents"); });
    FAIL() << "expected a fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message, "no documents\nthe generated configuration failed during creation");
  }
}

}  // namespace
}  // namespace nalvor::host
