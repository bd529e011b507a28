// Asio first: it includes Winsock 2 before windows.h can bring the old Winsock in.
#include <boost/asio/post.hpp>
#include <map>

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "platform/log.h"
#include "platform/secret_service.h"
#include "platform/win/utf16.h"

namespace nalvor::platform {

namespace {

using win::wide;

std::string lastError() { return "error " + std::to_string(GetLastError()); }

// The Windows Credential Manager: one generic credential per key, named after the program, kept
// for the user on this machine. Its calls answer at once (there is no keyring to unlock), so they
// run on the caller's thread and only the answer is posted.
class CredentialManagerStore final : public SecretStore {
 public:
  CredentialManagerStore(std::string program, boost::asio::any_io_executor executor)
      : program_(std::move(program)), executor_(std::move(executor)) {}

  void load(const std::string& key, Loaded done) override {
    std::optional<std::string> value;
    if (auto it = thisRun_.find(key); it != thisRun_.end()) {
      value = it->second;
    } else {
      PCREDENTIALW credential = nullptr;
      if (CredReadW(target(key).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        value = std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                            credential->CredentialBlobSize);
        CredFree(credential);
      } else if (GetLastError() != ERROR_NOT_FOUND) {
        logWarning("the credential store cannot be read: " + lastError());
      }
    }
    boost::asio::post(executor_,
                      [done = std::move(done), value = std::move(value)] { done(value); });
  }

  void save(const std::string& key, const std::string& value) override {
    thisRun_[key] = value;
    const std::wstring name = target(key);
    const std::wstring user = wide(program_);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(name.c_str());
    credential.UserName = const_cast<wchar_t*>(user.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(value.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0)) {
      logWarning("the credential store cannot be written (" + lastError() +
                 "); the token is kept for this run only");
    }
  }

 private:
  std::wstring target(const std::string& key) const {
    return wide("Nalvor Software/" + program_ + "/" + key);
  }

  std::string program_;
  boost::asio::any_io_executor executor_;
  // What this run saved: there for this run whatever the store does.
  std::map<std::string, std::string> thisRun_;
};

}  // namespace

std::unique_ptr<SecretStore> openSecretStore(const std::string& identifier,
                                             boost::asio::any_io_executor executor) {
  return std::make_unique<CredentialManagerStore>(identifier, std::move(executor));
}

}  // namespace nalvor::platform
