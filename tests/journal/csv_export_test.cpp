#include "journal/csv_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "journal_fixture.h"
#include "platform/error.h"

namespace nalvor::journal {
namespace {

using namespace testing;

// Python's csv module, a reader that follows RFC 4180, turns the file into a JSON array of rows.
Json readWithPython(const std::filesystem::path& file) {
  std::string command =
      "python3 -c 'import csv, json, sys; "
      "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\")))))' '" +
      file.string() + "'";
#ifdef _WIN32
  FILE* pipe = ::_popen(command.c_str(), "r");
#else
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (!pipe) return nullptr;
  std::string output;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
#ifdef _WIN32
  if (::_pclose(pipe) != 0) return nullptr;
#else
  if (::pclose(pipe) != 0) return nullptr;
#endif
  return Json::parse(output);
}

TEST(CsvExport, AStandardReaderReadsBackTheJournalsRows) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Linux only: the reader is the host's Python, which a Windows program cannot start";
#endif
  TempFolder folder;
  Journal journal(folder.path() / Journal::kFileName);
  auto plain = contract(1001, 1, 0);
  auto awkward = contract("id, \"quoted\"\nsecond line", 2.5, 60, Origin::Automatic);
  awkward.contractType = "DIGITDIFF";
  awkward.digit = 7;
  journal.recordBought(plain);
  journal.recordSettled(plain, result("won", 1, 0.95, 5));
  journal.recordBought(awkward);

  auto written =
      exportCsv(journal.entries("VRTC100"), folder.path() / "Documents", "VRTC100", at(3600 + 27));
  EXPECT_EQ(written, folder.path() / "Documents" / "nalvor-journal-VRTC100-20261214T180027Z.csv");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(written.parent_path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";

  auto rows = readWithPython(written);
  Json expected = {
      {"account_id", "account_type", "contract_id", "contract_type", "symbol", "digit", "stake",
       "buy_price", "bought_at", "origin", "status", "profit", "payout", "settled_at"},
      {"VRTC100", "demo", "1001", "CALL", "R_100", "", "1", "1", "2026-12-14T17:00:00Z", "manual",
       "won", "0.95", "1.95", "2026-12-14T17:00:05Z"},
      {"VRTC100", "demo", "id, \"quoted\"\nsecond line", "DIGITDIFF", "R_100", "7", "2.5", "2.5",
       "2026-12-14T17:01:00Z", "automatic", "", "", "", ""},
  };
  EXPECT_EQ(rows, expected);
}

TEST(CsvExport, AFolderThatCannotBeMadeIsAnError) {
  TempFolder folder;
  std::ofstream(folder.path() / "taken") << "a file where the folder should be";
  EXPECT_THROW(exportCsv({}, folder.path() / "taken" / "Documents", "VRTC100", at(0)), Error);
}

}  // namespace
}  // namespace nalvor::journal
