#pragma once
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/system.h"

namespace nalvor::journal::testing {

// A folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    unsigned char bytes[8];
    platform::randomBytes(bytes, sizeof bytes);
    std::string name = "nalvor-journal-";
    for (unsigned char byte : bytes) name += "0123456789abcdef"[byte & 0xf];
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directory(path_);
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

// A buy intent as the file holds it: its outcome ("" while pending) and its contract's id.
struct IntentRow {
  std::int64_t id = 0;
  std::string outcome;
  std::string contractId;
  bool operator==(const IntentRow&) const = default;
};

inline std::vector<IntentRow> intentRows(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(platform::utf8Path(file).c_str(), &db);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, IFNULL(outcome, ''), IFNULL(contract_id, '') FROM buy_intents "
                     "ORDER BY id",
                     -1, &query, nullptr);
  std::vector<IntentRow> rows;
  while (sqlite3_step(query) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(query, 0),
                    reinterpret_cast<const char*>(sqlite3_column_text(query, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(query, 2))});
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

}  // namespace nalvor::journal::testing
