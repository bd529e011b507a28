#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The journal file as the crash harness reads it, on a read-only connection of its own beside the
// program's: what SQLite thinks of the file, and the rows to set against the broker's ledger.
namespace nalvor::crash {

struct JournalRow {
  std::string accountId;
  std::string contractId;  // plain digits, whether the broker's id came as a number or a text
  double stake = 0;
  std::optional<std::string> status;  // "won" or "lost"; none while open
  std::optional<double> profit;
};

struct JournalState {
  std::size_t openContracts = 0;
  // Buys sent whose outcome the journal does not know yet; none in a journal without intents.
  std::size_t pendingIntents = 0;
};

// "ok", or SQLite's list of what is wrong with the file.
std::string integrityCheck(const std::filesystem::path& file);
std::vector<JournalRow> journalRows(const std::filesystem::path& file);
JournalState journalState(const std::filesystem::path& file);

}  // namespace nalvor::crash
