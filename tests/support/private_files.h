#pragma once
// Whether a file or folder is its owner's alone, the way each system says so: mode 0600 (a file)
// or 0700 (a folder) on POSIX; on Windows an access list protected from inheritance that allows
// the current user alone.
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <vector>
#else
#include <sys/stat.h>
#endif

namespace nalvor::test_support {

// Wine keeps no access lists on files: it answers with entries made from the Unix mode, whatever
// was set. A test of privacy starts with this, and is reported skipped, with the reason, there.
#ifdef _WIN32
#define NALVOR_SKIP_WITHOUT_ACCESS_LISTS()                                                   \
  do {                                                                                       \
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))                   \
      GTEST_SKIP() << "Wine keeps no access lists on files; checked on Windows itself only"; \
  } while (false)
#else
#define NALVOR_SKIP_WITHOUT_ACCESS_LISTS() \
  do {                                     \
  } while (false)
#endif

inline bool isPrivate(const std::filesystem::path& path) {
#ifdef _WIN32
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  bool ownerOnly = acl && (control & SE_DACL_PROTECTED) && acl->AceCount == 1;
  if (ownerOnly) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    void* ace = nullptr;
    ownerOnly = GetAce(acl, 0, &ace) &&
                static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                         reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  }
  LocalFree(descriptor);
  return ownerOnly;
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & 0777) == (S_ISDIR(info.st_mode) ? 0700u : 0600u);
#endif
}

}  // namespace nalvor::test_support
