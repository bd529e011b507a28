#include "journal/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace nalvor::journal {
namespace {

constexpr std::size_t kIdBytes = 16;
constexpr const char* kSuffix = ".lock";

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw Error(what + " " + file.string() + ": " + std::strerror(errno));
}

// 128 random bits: no two runs of any journal take the same identity.
std::string newId() {
  std::array<unsigned char, kIdBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno != EINTR) {
      throw Error(std::string("cannot draw a run identity: ") + std::strerror(errno));
    }
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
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

bool sameFile(int fd, const std::filesystem::path& file) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

RunLock::RunLock(std::filesystem::path folder) : folder_(std::move(folder)), id_(newId()) {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make", folder_);
  removeDeadRuns();
  const auto file = fileOf(id_);
  // A check by another run may find the new file before it is locked, take it for a dead run's
  // and remove it: the lock counts only once the name still leads to the locked file.
  for (;;) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) fail("cannot create", file);
    if (::fchmod(fd_, 0600) != 0 || ::flock(fd_, LOCK_EX) != 0) {
      int error = errno;
      ::close(fd_);
      errno = error;
      fail("cannot lock", file);
    }
    if (sameFile(fd_, file)) break;
    ::close(fd_);
  }
}

RunLock::~RunLock() {
  ::unlink(fileOf(id_).c_str());
  ::close(fd_);
}

std::filesystem::path RunLock::fileOf(const std::string& id) const {
  return folder_ / (id + kSuffix);
}

bool RunLock::isAlive(const std::string& id) const {
  if (id == id_) return true;
  if (!wellFormed(id)) return false;
  const auto file = fileOf(id);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail("cannot read", file);
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return true;
    errno = error;
    fail("cannot check", file);
  }
  // Nobody takes a dead run's identity again: its file only takes room.
  ::unlink(file.c_str());
  ::close(fd);
  return false;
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
