#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/error.h"
#include "platform/system.h"

namespace nalvor::platform {
namespace {

std::string reason() { return std::strerror(errno); }

}  // namespace

void makePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw Error("cannot make " + folder.string() + ": " + reason());
  if (::chmod(folder.c_str(), 0700) != 0)
    throw Error("cannot make " + folder.string() + " private: " + reason());
}

void makePrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error("cannot open " + file.string() + ": " + reason());
  int changed = ::fchmod(fd, 0600);
  int error = errno;
  ::close(fd);
  if (changed != 0)
    throw Error("cannot make " + file.string() + " private: " + std::strerror(error));
}

void writePrivateFile(const std::filesystem::path& file, const std::string& data) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error("cannot write " + file.string() + ": " + reason());
  auto fail = [&] {
    std::string why = reason();
    ::close(fd);
    ::unlink(file.c_str());
    throw Error("cannot write " + file.string() + ": " + why);
  };
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail();
  ::close(fd);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw Error("cannot write " + to.string() + ": " + reason());
}

std::tm utcParts(std::time_t time) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  return parts;
}

std::tm localParts(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  return parts;
}

std::chrono::seconds localOffset(std::time_t time) {
  return std::chrono::seconds(localParts(time).tm_gmtoff);
}

void randomBytes(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    auto got = ::getrandom(out + filled, size - filled, 0);
    if (got < 0 && errno != EINTR) throw Error("cannot draw random bytes: " + reason());
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
}

void setEnvironment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  if (name == "TZ") ::tzset();
}

std::string utf8Path(const std::filesystem::path& path) { return path.string(); }

}  // namespace nalvor::platform
