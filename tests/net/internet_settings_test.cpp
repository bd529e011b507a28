// The Windows Internet Settings' proxy in libcurl's terms: a pure translation, tested on every
// system.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/net/system_proxy.h"

namespace nalvor::net {
namespace {}  // namespace

void PrintTo(const SystemProxy& proxy, std::ostream* out) {
  *out << "{" << proxy.proxy << " | " << proxy.noProxy << "}";
}

namespace {

struct Case {
  std::string name;
  bool enabled;
  std::string server;
  std::string override;
  std::optional<SystemProxy> expected;
};

class InternetSettings : public ::testing::TestWithParam<Case> {};

TEST_P(InternetSettings, BecomeLibcurlsProxyAndItsExceptions) {
  const Case& c = GetParam();
  EXPECT_EQ(internetSettingsProxy(c.enabled, c.server, c.override), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , InternetSettings,
    ::testing::Values(
        Case{"OneServerForEveryScheme", true, "proxy.corp:8080", "",
             SystemProxy{"proxy.corp:8080", ""}},
        Case{"SwitchedOffIsNoProxy", false, "proxy.corp:8080", "", std::nullopt},
        Case{"EnabledWithoutAServerIsNoProxy", true, "  ", "", std::nullopt},
        Case{"TheHttpsOneOfPerSchemeServers", true, "http=h:80;https=s:443;ftp=f:21", "",
             SystemProxy{"s:443", ""}},
        Case{"TheHttpOneWhenNoHttpsOneIsNamed", true, "ftp=f:21; http=h:80", "",
             SystemProxy{"h:80", ""}},
        Case{"PerSchemeWithoutEitherIsNoProxy", true, "ftp=f:21;socks=s:1080", "", std::nullopt},
        Case{"ExceptionsInLibcurlsForms", true, "p:1",
             "*.corp.example; intranet;10.*;192.168.*;<local>;*.*.odd;300.*",
             SystemProxy{
                 "p:1", "corp.example,intranet,10.0.0.0/8,192.168.0.0/16,localhost,127.0.0.1,::1"}},
        Case{"AStarAloneBypassesEveryHost", true, "p:1", "*", SystemProxy{"p:1", "*"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nalvor::net
