// The Credential Manager as the token's store: a token saved in one run of the program is read in
// the next, from the system (each store remembers only what it saved itself).
#include <windows.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/secret_service.h"
#include "platform/system.h"

namespace nalvor::platform {
namespace {

const std::string kProgram = "com.nalvor.software.test";

std::optional<std::string> loaded(const std::string& program, const std::string& key) {
  boost::asio::io_context io;
  auto store = openSecretStore(program, io.get_executor());
  std::optional<std::string> value = "not answered";
  store->load(key, [&](std::optional<std::string> v) { value = std::move(v); });
  io.run();
  return value;
}

// The first run: started by the test below, in a process of its own, with the token to save.
TEST(CredentialManagerRun, DISABLED_SavesTheTokenItIsGiven) {
  const char* token = std::getenv("NALVOR_TEST_TOKEN");
  ASSERT_NE(token, nullptr);
  boost::asio::io_context io;
  auto store = openSecretStore(kProgram, io.get_executor());
  store->save("token", "an-older-token");
  store->save("token", token);  // a second save replaces the first
  store->save("other", "");
}

int runSelf(const std::string& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" " + std::wstring(arguments.begin(), arguments.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(CredentialManager, ATokenSavedInOneRunIsReadInTheNext) {
  // A token of this run alone: an earlier run's entries are still in the store.
  const std::string token =
      "a1-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  setEnvironment("NALVOR_TEST_TOKEN", token);
  ASSERT_EQ(runSelf("--gtest_also_run_disabled_tests --gtest_filter=CredentialManagerRun.*"), 0);

  EXPECT_EQ(loaded(kProgram, "token"), token);
  EXPECT_EQ(loaded(kProgram, "other"), "");
  EXPECT_EQ(loaded(kProgram, "never-saved"), std::nullopt);
  EXPECT_EQ(loaded(kProgram + ".elsewhere", "token"), std::nullopt) << "another program's store";
}

}  // namespace
}  // namespace nalvor::platform
