#pragma once
// Peers for the network tests, all on loopback: a throwaway PKI made with the OpenSSL API,
// `openssl s_server` processes, a listener that records what a client sends first, and a tiny
// HTTPS/1.1 server. Every wait is bounded.
#include <openssl/types.h>
#include <sys/types.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nalvor::net::testing {

// A directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class Key { rsa1024, rsa2048, p256, p384, p521, ed25519 };

// A private key and its certificate.
class Identity {
 public:
  Identity(EVP_PKEY* key, X509* cert);
  ~Identity();
  Identity(Identity&& other) noexcept;
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  std::string certPem() const;
  std::string keyPem() const;
  EVP_PKEY* key() const { return key_; }
  X509* cert() const { return cert_; }

 private:
  EVP_PKEY* key_;
  X509* cert_;
};

struct Signing {
  const char* digest = "SHA256";  // nullptr for Ed25519
  bool pss = false;
};

Identity makeAuthority(const std::string& name, Key key, Signing signing = {});

struct LeafOptions {
  Key key = Key::p256;
  std::string subjectAltNames = "DNS:localhost,IP:127.0.0.1";
  Signing signing;
  std::chrono::hours validFrom = std::chrono::hours(-24);
  std::chrono::hours validTo = std::chrono::hours(24 * 30);
};
Identity issue(const Identity& authority, const LeafOptions& options);

void writeFile(const std::filesystem::path& file, const std::string& text);

// A child process run in `dir`, its output collected; killed when the object goes.
class PeerProcess {
 public:
  PeerProcess(std::vector<std::string> arguments, const std::filesystem::path& dir);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Reads output until `enough` says so or `limit` passes; gives all output so far.
  std::string output(std::chrono::milliseconds limit,
                     const std::function<bool(const std::string&)>& enough);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;  // held open: a server reading its input must not see it end
  std::string printed_;
};

// `openssl s_server -WWW` on a free loopback port, serving the files of `dir`.
class OpensslServer {
 public:
  OpensslServer(const std::filesystem::path& dir, const Identity& identity,
                const std::vector<std::string>& extraArguments);
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<PeerProcess> process_;
  std::uint16_t port_ = 0;
};

// `nghttpd`, an HTTP/2-only server over TLS, serving the files of `dir` on loopback.
class Nghttpd {
 public:
  Nghttpd(const std::filesystem::path& dir, const Identity& identity);
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<PeerProcess> process_;
  std::uint16_t port_ = 0;
};

// Takes one TCP connection on a free loopback port and records the bytes the client sends until
// `enough` says so (or the client stops, or a few seconds pass); then hangs up.
class RawListener {
 public:
  using Enough = std::function<bool(const std::string& received)>;
  explicit RawListener(Enough enough);
  ~RawListener();
  std::uint16_t port() const { return port_; }
  // What was received; empty if nobody connected within `limit`.
  std::string received(std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool connected() const { return connected_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> done_{false};
  std::string received_;
  std::thread thread_;
};

struct ClientHello {
  std::vector<std::uint16_t> ciphers;
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> groups;
  std::vector<std::uint16_t> signatureSchemes;
  std::vector<std::string> alpn;
  std::string serverName;
};
// True once `received` holds a whole ClientHello.
bool holdsClientHello(const std::string& received);
std::optional<ClientHello> parseClientHello(const std::string& received);

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (any case); nullopt when absent.
  std::optional<std::string> header(const std::string& name) const;
  int count(const std::string& name) const;
};

// A full HTTP/1.1 answer with Content-Length and "Connection: close".
std::string httpReply(int status, const std::string& body,
                      const std::vector<std::string>& extraHeaderLines = {});

// A small HTTPS/1.1 server: one connection at a time, one request per connection.
class TlsHttpServer {
 public:
  using Respond = std::function<std::string(const SeenRequest&)>;
  TlsHttpServer(const Identity& identity, Respond respond);
  ~TlsHttpServer();
  std::uint16_t port() const { return port_; }
  std::vector<SeenRequest> requests() const;
  int connections() const { return connections_; }

 private:
  void serve(int connection);
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  Respond respond_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

// Sets (or, given no value, removes) environment variables for its lifetime, then puts back what
// was there.
class ScopedEnvironment {
 public:
  using Settings = std::vector<std::pair<std::string, std::optional<std::string>>>;
  explicit ScopedEnvironment(const Settings& settings);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the loop until `done` holds or `limit` passes; true when `done` holds.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace nalvor::net::testing
