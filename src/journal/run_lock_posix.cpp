#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "journal/run_lock.h"
#include "platform/error.h"

namespace nalvor::journal {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw Error(what + " " + file.string() + ": " + std::strerror(errno));
}

bool sameFile(int fd, const std::filesystem::path& file) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void RunLock::lock(const std::filesystem::path& file) {
  // A check by another run may find the new file before it is locked, take it for a dead run's
  // and remove it: the lock counts only once the name still leads to the locked file.
  for (;;) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot create", file);
    if (::fchmod(fd, 0600) != 0 || ::flock(fd, LOCK_EX) != 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      fail("cannot lock", file);
    }
    if (sameFile(fd, file)) {
      held_ = fd;
      return;
    }
    ::close(fd);
  }
}

void RunLock::unlock() {
  ::unlink(fileOf(id_).c_str());
  ::close(static_cast<int>(held_));
}

bool RunLock::lockedByLiveRun(const std::filesystem::path& file) {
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

}  // namespace nalvor::journal
