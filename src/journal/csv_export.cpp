#include "journal/csv_export.h"

#include <ctime>

#include "platform/error.h"
#include "platform/failpoint.h"
#include "platform/numbers.h"
#include "platform/system.h"

namespace nalvor::journal {
namespace {

constexpr const char* kHeader =
    "account_id,account_type,contract_id,contract_type,symbol,digit,stake,buy_price,bought_at,"
    "origin,status,profit,payout,settled_at";

std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string number(const std::optional<double>& value) {
  return value ? shortestNumber(*value) : std::string();
}

std::string plainId(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// Only letters, digits, '-' and '_' of the account id reach the file name.
std::string fileSafe(const std::string& text) {
  std::string safe;
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  return safe.empty() ? "account" : safe;
}

std::string utc(platform::WallTime time, const char* format) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts = platform::utcParts(seconds);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

}  // namespace

std::string isoUtc(platform::WallTime time) { return utc(time, "%Y-%m-%dT%H:%M:%SZ"); }

std::string csvOf(const std::vector<Entry>& entries) {
  std::string csv = std::string(kHeader) + "\r\n";
  for (const auto& entry : entries) {
    const auto& c = entry.contract;
    std::vector<std::string> row = {
        c.accountId,
        c.accountType,
        plainId(c.contractId),
        c.contractType,
        c.symbol,
        c.digit ? std::to_string(*c.digit) : std::string(),
        shortestNumber(c.stake),
        shortestNumber(c.buyPrice),
        isoUtc(c.boughtAt),
        std::string(originName(c.origin)),
    };
    if (const auto& s = entry.settlement) {
      row.insert(row.end(),
                 {s->status, number(s->profit), number(s->payout), isoUtc(s->settledAt)});
    } else {
      row.insert(row.end(), 4, std::string());
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) csv += ',';
      csv += field(row[i]);
    }
    csv += "\r\n";
  }
  return csv;
}

std::filesystem::path exportCsv(const std::vector<Entry>& entries,
                                const std::filesystem::path& folder, const std::string& accountId,
                                platform::WallTime now) {
  return writeCsv(
      entries, folder,
      "nalvor-journal-" + fileSafe(accountId) + "-" + utc(now, "%Y%m%dT%H%M%SZ") + ".csv");
}

std::string fileStamp(platform::WallTime time) { return utc(time, "%Y%m%dT%H%M%SZ"); }

std::filesystem::path writeCsv(const std::vector<Entry>& entries,
                               const std::filesystem::path& folder, const std::string& fileName) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw Error("cannot create " + folder.string() + ": " + error.message());
  if (fileName.empty() || fileName.find('/') != std::string::npos || fileName.front() == '.') {
    throw Error("not a plain name of a file: " + fileName);
  }
  const auto& name = fileName;
  auto file = folder / name;
  auto partial = folder / ("." + name + ".part");

  platform::writePrivateFile(partial, csvOf(entries));
  try {
    platform::failpoint("exporting");
    platform::replaceFile(partial, file);
  } catch (...) {
    std::filesystem::remove(partial, error);
    throw;
  }
  return file;
}

}  // namespace nalvor::journal
