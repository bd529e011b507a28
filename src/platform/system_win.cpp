#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/system.h"

namespace nalvor::platform {
namespace {

std::string reason(DWORD code = GetLastError()) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// An access list granting full control to the current user alone, protected from the parent
// folder's inherited entries: what mode 0600 (or 0700) says on POSIX. Folders pass it on.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool inherit) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) fail();
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (!GetTokenInformation(raw, TokenUser, user_.data(), size, &size)) fail();
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = inherit ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid());
    if (DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl_); rc != ERROR_SUCCESS) fail(rc);
  }
  ~OwnerOnly() { LocalFree(acl_); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  void applyTo(const std::filesystem::path& path) const {
    std::wstring name = path.wstring();
    DWORD rc =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl_, nullptr);
    if (rc != ERROR_SUCCESS)
      throw Error("cannot make " + path.string() + " private: " + reason(rc));
  }

  // For CreateFileW and CreateDirectoryW: the object is private from its first moment.
  SECURITY_ATTRIBUTES* attributes() {
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE);
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    security_ = {sizeof security_, &descriptor_, FALSE};
    return &security_;
  }

 private:
  [[noreturn]] static void fail(DWORD code = GetLastError()) {
    throw Error("cannot read this user's identity: " + reason(code));
  }
  PSID sid() { return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid; }

  std::vector<unsigned char> user_;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES security_{};
};

}  // namespace

void makePrivateFolder(const std::filesystem::path& folder) {
  OwnerOnly owner(/*inherit=*/true);
  if (CreateDirectoryW(folder.wstring().c_str(), owner.attributes())) return;
  if (GetLastError() != ERROR_ALREADY_EXISTS)
    throw Error("cannot make " + folder.string() + ": " + reason());
  owner.applyTo(folder);
}

void makePrivateFile(const std::filesystem::path& file) {
  OwnerOnly owner(/*inherit=*/false);
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, not followed.
  HANDLE raw =
      CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, owner.attributes(),
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) throw Error("cannot open " + file.string() + ": " + reason());
  CloseHandle(raw);
  owner.applyTo(file);
}

void writePrivateFile(const std::filesystem::path& file, const std::string& data) {
  OwnerOnly owner(/*inherit=*/false);
  Handle handle(CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, owner.attributes(),
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    throw Error("cannot write " + file.string() + ": " + reason());
  }
  auto fail = [&] {
    std::string why = reason();
    handle.reset();
    DeleteFileW(file.wstring().c_str());
    throw Error("cannot write " + file.string() + ": " + why);
  };
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle.get(), data.data() + done, chunk, &written, nullptr)) fail();
    done += written;
  }
  if (!FlushFileBuffers(handle.get())) fail();
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw Error("cannot write " + to.string() + ": " + reason());
  }
}

std::tm utcParts(std::time_t time) {
  std::tm parts{};
  gmtime_s(&parts, &time);
  return parts;
}

std::tm localParts(std::time_t time) {
  std::tm parts{};
  localtime_s(&parts, &time);
  return parts;
}

std::chrono::seconds localOffset(std::time_t time) {
  // The local calendar parts read back as if they were UTC, less the time itself.
  std::tm local = localParts(time);
  return std::chrono::seconds(static_cast<long long>(_mkgmtime(&local)) -
                              static_cast<long long>(time));
}

void randomBytes(unsigned char* out, std::size_t size) {
  NTSTATUS status =
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) throw Error("cannot draw random bytes: status " + std::to_string(status));
}

void setEnvironment(const std::string& name, const std::string& value) {
  // The C runtime's copy (getenv, TZ for localtime) and the process's (child processes) both.
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
  if (name == "TZ") _tzset();
}

std::string utf8Path(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace nalvor::platform
