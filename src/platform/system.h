#pragma once
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

// What the operating system does differently: private files and folders, calendar parts of a time,
// random bytes, the environment. One implementation per system (system_posix.cpp,
// system_win.cpp); the callers name no system.
namespace nalvor::platform {

// A folder only its owner may enter (its parent must exist): mode 0700 on POSIX, an access list
// that grants the current user alone on Windows. An existing folder is made private too. Throws
// Error.
void makePrivateFolder(const std::filesystem::path& folder);

// Creates `file` if it is missing and makes it readable and writable by its owner alone (mode
// 0600, or the owner-only access list), keeping what it holds. A link is not followed. Throws
// Error.
void makePrivateFile(const std::filesystem::path& file);

// Writes `data` to a new private `file` (replacing one that is there) and waits until it is on
// the disk. Throws Error, having removed what it wrote.
void writePrivateFile(const std::filesystem::path& file, const std::string& data);

// Renames `from` to `to`, replacing `to`. Throws Error.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The calendar parts of `time` in UTC and in the system's local zone (TZ where it is set).
std::tm utcParts(std::time_t time);
std::tm localParts(std::time_t time);
// How far the local zone is ahead of UTC at `time`.
std::chrono::seconds localOffset(std::time_t time);

// Bytes from the system's cryptographic random source. Throws Error.
void randomBytes(unsigned char* out, std::size_t size);

// Sets (or, with an empty value, removes) an environment variable of this process.
void setEnvironment(const std::string& name, const std::string& value);

// A path as SQLite and libcurl take it: UTF-8.
std::string utf8Path(const std::filesystem::path& path);

}  // namespace nalvor::platform
