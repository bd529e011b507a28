#pragma once
#include <openssl/types.h>

#include <cstddef>
#include <string_view>

namespace nalvor::net {

// The one TLS client configuration of the process, shared by the HTTP client and the WebSocket
// client: TLS 1.3 and 1.2 only, a fixed list of AEAD suites, groups and signature schemes, the
// certificate rules, and one trust store holding the anchors compiled into the program plus, when
// given, the caller's extra PEM anchors (the practice build's own broker). Built once, read-only
// afterwards; the store is shared, never re-parsed per connection.
class TlsClientProfile {
 public:
  // Throws nalvor::Error when the anchors cannot be read or the profile cannot be set up.
  explicit TlsClientProfile(std::string_view extraAnchorsPem = {});
  ~TlsClientProfile();
  TlsClientProfile(const TlsClientProfile&) = delete;
  TlsClientProfile& operator=(const TlsClientProfile&) = delete;

  // Sets the profile and the shared trust store on a client context. Host name checking is the
  // connection's job (each client turns it on for the host it dials). Throws nalvor::Error.
  void applyTo(SSL_CTX* context) const;

  std::size_t anchorCount() const { return anchorCount_; }

 private:
  X509_STORE* store_ = nullptr;
  std::size_t anchorCount_ = 0;
};

}  // namespace nalvor::net
