#include <windows.h>

#include "journal/run_lock.h"
#include "platform/error.h"

namespace nalvor::journal {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw Error(what + " " + file.string() + ": error " + std::to_string(GetLastError()));
}

}  // namespace

// The run's file is open without sharing for the life of the run, and deleted when its handle
// closes: Windows closes every handle of a process that ends, however it ends.
void RunLock::lock(const std::filesystem::path& file) {
  HANDLE handle =
      CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot create", file);
  held_ = reinterpret_cast<std::intptr_t>(handle);
}

void RunLock::unlock() { CloseHandle(reinterpret_cast<HANDLE>(held_)); }

bool RunLock::lockedByLiveRun(const std::filesystem::path& file) {
  // Opened with every kind of sharing: it fails only while a live run holds the file unshared.
  HANDLE handle =
      CreateFileW(file.wstring().c_str(), GENERIC_READ | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return true;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    // Being deleted by the run that held it, or by another check.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) return false;
    fail("cannot check", file);
  }
  // Nobody takes a dead run's identity again: its file only takes room (deleted as it closes).
  CloseHandle(handle);
  return false;
}

}  // namespace nalvor::journal
