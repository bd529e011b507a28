#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace nalvor::journal {

// The entries as CSV (RFC 4180): one header row, CRLF line ends, times in ISO 8601 UTC
// (2026-12-14T17:03:27Z), fields that hold a comma, a quote or a line break quoted. Fields of an
// open contract's result are empty.
std::string csvOf(const std::vector<Entry>& entries);

// 2026-12-14T17:03:27Z
std::string isoUtc(platform::WallTime time);

// Writes the entries as CSV into `folder` (created when missing) under a name with the account
// and the UTC time of `now`, through a temporary file renamed into place, so the file is either
// whole or absent. Returns the file's path; throws nalvor::Error when it cannot be written.
std::filesystem::path exportCsv(const std::vector<Entry>& entries,
                                const std::filesystem::path& folder, const std::string& accountId,
                                platform::WallTime now);

// The same under a name of the caller's (a plain name: no folder, not hidden), for an export that
// is not the journal's own.
std::filesystem::path writeCsv(const std::vector<Entry>& entries,
                               const std::filesystem::path& folder, const std::string& fileName);

// 20261214T170327Z, for names of files.
std::string fileStamp(platform::WallTime time);

}  // namespace nalvor::journal
