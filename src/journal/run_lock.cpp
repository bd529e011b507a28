#include "journal/run_lock.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/error.h"
#include "platform/system.h"

namespace nalvor::journal {
namespace {

constexpr std::size_t kIdBytes = 16;
constexpr const char* kSuffix = ".lock";

// 128 random bits: no two runs of any journal take the same identity.
std::string newId() {
  std::array<unsigned char, kIdBytes> bytes{};
  platform::randomBytes(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (auto byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0xf];
  }
  return id;
}

// Only an identity of this form names a file: one read from the journal is never a path.
bool wellFormed(const std::string& id) {
  return id.size() == 2 * kIdBytes && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

RunLock::RunLock(std::filesystem::path folder) : folder_(std::move(folder)), id_(newId()) {
  platform::makePrivateFolder(folder_);
  removeDeadRuns();
  lock(fileOf(id_));
}

RunLock::~RunLock() { unlock(); }

std::filesystem::path RunLock::fileOf(const std::string& id) const {
  return folder_ / (id + kSuffix);
}

bool RunLock::isAlive(const std::string& id) const {
  if (id == id_) return true;
  if (!wellFormed(id)) return false;
  return lockedByLiveRun(fileOf(id));
}

void RunLock::removeDeadRuns() const {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
    const auto& name = item.path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    auto id = name.substr(0, name.size() - std::strlen(kSuffix));
    if (!wellFormed(id)) continue;
    // Tidying only: a file that cannot be checked now is left for a later run.
    try {
      isAlive(id);
    } catch (const Error&) {
    }
  }
}

}  // namespace nalvor::journal
