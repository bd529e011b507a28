#pragma once
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "journal/journal.h"

namespace nalvor::journal::testing {

// A folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nalvor-journal-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline platform::WallTime at(int seconds) {
  return platform::WallTime(std::chrono::seconds(1797267600 + seconds));  // 2026-12-14T17:00:00Z
}

inline Contract contract(Json id, double stake, int boughtSecond, Origin origin = Origin::Manual) {
  return Contract{.accountId = "VRTC100",
                  .accountType = "demo",
                  .contractId = std::move(id),
                  .contractType = "CALL",
                  .symbol = "R_100",
                  .stake = stake,
                  .buyPrice = stake,
                  .boughtAt = at(boughtSecond),
                  .origin = origin};
}

inline Settlement result(const std::string& status, double stake, double profit, int second) {
  return Settlement{status, profit, stake + profit, at(second)};
}

}  // namespace nalvor::journal::testing
