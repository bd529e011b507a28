#include "tls_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace nalvor::net::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void opensslFailure(const std::string& what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(what + ": " + text);
}

EVP_PKEY* makeKey(Key key) {
  EVP_PKEY* made = nullptr;
  switch (key) {
    case Key::rsa1024:
      made = EVP_RSA_gen(1024);
      break;
    case Key::rsa2048:
      made = EVP_RSA_gen(2048);
      break;
    case Key::p256:
      made = EVP_EC_gen("P-256");
      break;
    case Key::p384:
      made = EVP_EC_gen("P-384");
      break;
    case Key::p521:
      made = EVP_EC_gen("P-521");
      break;
    case Key::ed25519:
      made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
  }
  if (!made) opensslFailure("key generation");
  return made;
}

void addExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
  if (!extension) opensslFailure("certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

void sign(X509* cert, EVP_PKEY* issuerKey, const Signing& signing) {
  const EVP_MD* digest = signing.digest ? EVP_get_digestbyname(signing.digest) : nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_PKEY_CTX* keyContext = nullptr;
  bool ok = EVP_DigestSignInit(context, &keyContext, digest, nullptr, issuerKey) == 1;
  if (ok && signing.pss) {
    ok = EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  ok = ok && X509_sign_ctx(cert, context) > 0;
  EVP_MD_CTX_free(context);
  if (!ok) opensslFailure("certificate signature");
}

X509* makeCertificate(EVP_PKEY* key, const std::string& commonName, const Identity* issuer,
                      bool authority, const std::string& subjectAltNames,
                      std::chrono::hours validFrom, std::chrono::hours validTo,
                      const Signing& signing) {
  static std::atomic<std::uint64_t> serial{static_cast<std::uint64_t>(::time(nullptr)) << 16};
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), validFrom.count() * 3600L);
  X509_gmtime_adj(X509_getm_notAfter(cert), validTo.count() * 3600L);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert()) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer->cert() : cert, cert, nullptr, nullptr, 0);
  addExtension(cert, &context, NID_subject_key_identifier, "hash");
  if (authority) {
    addExtension(cert, &context, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, &context, NID_authority_key_identifier, "keyid");
    addExtension(cert, &context, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, &context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, &context, NID_ext_key_usage, "serverAuth");
    addExtension(cert, &context, NID_subject_alt_name, subjectAltNames);
  }
  sign(cert, issuer ? issuer->key() : key, signing);
  return cert;
}

std::string toPem(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (write(bio) != 1) opensslFailure("PEM output");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

int listenOnLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to `timeoutMs` for `fd` to become readable.
bool readable(int fd, int timeoutMs) {
  pollfd probe{fd, POLLIN, 0};
  return ::poll(&probe, 1, timeoutMs) > 0;
}

void boundSocketTimes(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The handshake bytes of the TLS records received so far.
std::string handshakeBytes(const std::string& received) {
  std::string handshake;
  std::size_t at = 0;
  while (at + 5 <= received.size() && static_cast<unsigned char>(received[at]) == 0x16) {
    std::size_t length = (static_cast<unsigned char>(received[at + 3]) << 8) |
                         static_cast<unsigned char>(received[at + 4]);
    if (at + 5 + length > received.size()) break;
    handshake.append(received, at + 5, length);
    at += 5 + length;
  }
  return handshake;
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  unsigned u8() { return need(1) ? static_cast<unsigned char>(bytes_[at_++]) : 0; }
  unsigned u16() {
    unsigned high = u8();
    return (high << 8) | u8();
  }
  unsigned u24() {
    unsigned high = u8();
    return (high << 16) | u16();
  }
  std::string_view take(std::size_t n) {
    if (!need(n)) return {};
    auto part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  bool ok() const { return ok_; }

 private:
  bool need(std::size_t n) {
    if (left() < n) ok_ = false;
    return ok_ && left() >= n;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::vector<std::uint16_t> u16List(Reader& reader, std::size_t bytes) {
  std::vector<std::uint16_t> values;
  Reader part(reader.take(bytes));
  while (part.left() >= 2) values.push_back(static_cast<std::uint16_t>(part.u16()));
  return values;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nalvor-net-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Identity::Identity(EVP_PKEY* key, X509* cert) : key_(key), cert_(cert) {}
Identity::~Identity() {
  EVP_PKEY_free(key_);
  X509_free(cert_);
}
Identity::Identity(Identity&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), cert_(std::exchange(other.cert_, nullptr)) {}

std::string Identity::certPem() const {
  return toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert_); });
}
std::string Identity::keyPem() const {
  return toPem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

Identity makeAuthority(const std::string& name, Key key, Signing signing) {
  EVP_PKEY* made = makeKey(key);
  if (key == Key::ed25519) signing.digest = nullptr;
  X509* cert = makeCertificate(made, name, nullptr, true, {}, std::chrono::hours(-24 * 365),
                               std::chrono::hours(24 * 365), signing);
  return Identity(made, cert);
}

Identity issue(const Identity& authority, const LeafOptions& options) {
  EVP_PKEY* made = makeKey(options.key);
  X509* cert = makeCertificate(made, "nalvor test peer", &authority, false, options.subjectAltNames,
                               options.validFrom, options.validTo, options.signing);
  return Identity(made, cert);
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

PeerProcess::PeerProcess(std::vector<std::string> arguments, const std::filesystem::path& dir) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  output_ = out[0];
  input_ = in[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(output_);
    ::close(input_);
    throw std::runtime_error("cannot start " + arguments.front());
  }
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(output_);
  ::close(input_);
}

std::string PeerProcess::output(std::chrono::milliseconds limit,
                                const std::function<bool(const std::string&)>& enough) {
  auto deadline = Clock::now() + limit;
  while (!enough(printed_) && Clock::now() < deadline) {
    if (!readable(output_, 50)) continue;
    char chunk[512];
    auto n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) break;
    printed_.append(chunk, static_cast<std::size_t>(n));
  }
  return printed_;
}

namespace {
std::pair<std::string, std::string> writeIdentity(const std::filesystem::path& dir,
                                                  const Identity& identity) {
  static std::atomic<int> counter{0};
  auto stem = (dir / ("peer-" + std::to_string(++counter))).string();
  writeFile(stem + "-cert.pem", identity.certPem());
  writeFile(stem + "-key.pem", identity.keyPem());
  return {stem + "-cert.pem", stem + "-key.pem"};
}
}  // namespace

OpensslServer::OpensslServer(const std::filesystem::path& dir, const Identity& identity,
                             const std::vector<std::string>& extraArguments) {
  auto [certFile, keyFile] = writeIdentity(dir, identity);
  std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                        certFile,  "-key",     keyFile,   "-WWW"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  process_ = std::make_unique<PeerProcess>(arguments, dir);
  // s_server prints "ACCEPT 127.0.0.1:<port>" once it listens.
  static const std::regex accepting("ACCEPT 127\\.0\\.0\\.1:([0-9]+)\n");
  std::smatch match;
  auto printed = process_->output(std::chrono::seconds(10), [&](const std::string& text) {
    return std::regex_search(text, match, accepting);
  });
  if (!std::regex_search(printed, match, accepting)) {
    throw std::runtime_error("openssl s_server did not start: " + printed);
  }
  port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
}

Nghttpd::Nghttpd(const std::filesystem::path& dir, const Identity& identity) {
  auto [certFile, keyFile] = writeIdentity(dir, identity);
  // nghttpd does not say which port it took: hand it one that was free a moment ago.
  ::close(listenOnLoopback(port_));
  process_ = std::make_unique<PeerProcess>(
      std::vector<std::string>{"nghttpd", "-a", "127.0.0.1", "-d", dir.string(),
                               std::to_string(port_), keyFile, certFile},
      dir);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (listening) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(
      "nghttpd did not start: " +
      process_->output(std::chrono::milliseconds(0), [](const std::string&) { return true; }));
}

RawListener::RawListener(Enough enough) {
  listener_ = listenOnLoopback(port_);
  thread_ = std::thread([this, enough = std::move(enough)] {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int connection = -1;
    while (!stop_ && Clock::now() < deadline) {
      if (readable(listener_, 50)) {
        connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        break;
      }
    }
    if (connection >= 0) {
      connected_ = true;
      std::string bytes;
      while (!stop_ && Clock::now() < deadline && !enough(bytes)) {
        if (!readable(connection, 50)) continue;
        char chunk[4096];
        auto n = ::read(connection, chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(connection);
      received_ = std::move(bytes);
    }
    done_ = true;
  });
}

RawListener::~RawListener() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawListener::received(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done_ && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done_ ? received_ : std::string();
}

bool holdsClientHello(const std::string& received) {
  auto handshake = handshakeBytes(received);
  if (handshake.size() < 4) return false;
  Reader reader(handshake);
  reader.u8();
  auto length = reader.u24();
  return reader.ok() && reader.left() >= length;
}

std::optional<ClientHello> parseClientHello(const std::string& received) {
  auto handshake = handshakeBytes(received);
  Reader message(handshake);
  if (message.u8() != 1) return std::nullopt;
  Reader body(message.take(message.u24()));
  ClientHello hello;
  body.take(2 + 32);
  body.take(body.u8());
  hello.ciphers = u16List(body, body.u16());
  body.take(body.u8());
  Reader extensions(body.take(body.u16()));
  while (extensions.ok() && extensions.left() >= 4) {
    unsigned type = extensions.u16();
    Reader data(extensions.take(extensions.u16()));
    switch (type) {
      case 0x0000: {  // server_name
        data.u16();
        data.u8();
        hello.serverName = std::string(data.take(data.u16()));
        break;
      }
      case 0x000a:
        hello.groups = u16List(data, data.u16());
        break;
      case 0x000d:
        hello.signatureSchemes = u16List(data, data.u16());
        break;
      case 0x0010: {
        Reader list(data.take(data.u16()));
        while (list.ok() && list.left() > 0) hello.alpn.emplace_back(list.take(list.u8()));
        break;
      }
      case 0x002b:
        hello.versions = u16List(data, data.u8());
        break;
      default:
        break;
    }
  }
  if (!message.ok() || !body.ok()) return std::nullopt;
  return hello;
}

std::optional<std::string> SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

int SeenRequest::count(const std::string& name) const {
  int n = 0;
  for (const auto& header : headers) n += equalsIgnoringCase(header.first, name) ? 1 : 0;
  return n;
}

std::string httpReply(int status, const std::string& body,
                      const std::vector<std::string>& extraHeaderLines) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& line : extraHeaderLines) reply += line + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return reply + body;
}

TlsHttpServer::TlsHttpServer(const Identity& identity, Respond respond)
    : respond_(std::move(respond)) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_ || SSL_CTX_use_certificate(context_, identity.cert()) != 1 ||
      SSL_CTX_use_PrivateKey(context_, identity.key()) != 1) {
    opensslFailure("test server context");
  }
  listener_ = listenOnLoopback(port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!readable(listener_, 50)) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      serve(connection);
      ::close(connection);
    }
  });
}

TlsHttpServer::~TlsHttpServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

std::vector<SeenRequest> TlsHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsHttpServer::serve(int connection) {
  boundSocketTimes(connection);
  SSL* tls = SSL_new(context_);
  SSL_set_fd(tls, connection);
  if (SSL_accept(tls) != 1) {
    SSL_free(tls);
    ERR_clear_error();
    return;
  }
  std::string received;
  char chunk[4096];
  std::size_t headerEnd;
  while ((headerEnd = received.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(tls, chunk, sizeof chunk);
    if (n <= 0) {
      SSL_free(tls);
      return;
    }
    received.append(chunk, static_cast<std::size_t>(n));
  }
  SeenRequest request;
  auto head = received.substr(0, headerEnd);
  auto lineEnd = head.find("\r\n");
  auto requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' ');
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, requestLine.rfind(' ') - firstSpace - 1);
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    auto line = head.substr(at, end - at);
    auto colon = line.find(':');
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    at = end + 2;
  }
  std::size_t length = 0;
  if (auto declared = request.header("Content-Length")) length = std::stoul(*declared);
  request.body = received.substr(headerEnd + 4);
  while (request.body.size() < length) {
    int n = SSL_read(tls, chunk, sizeof chunk);
    if (n <= 0) break;
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  auto reply = respond_(request);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  SSL_write(tls, reply.data(), static_cast<int>(reply.size()));
  SSL_shutdown(tls);
  SSL_free(tls);
}

ScopedEnvironment::ScopedEnvironment(const Settings& settings) {
  for (const auto& [name, value] : settings) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (io.stopped()) io.restart();
    if (io.run_one_for(std::chrono::milliseconds(20)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

}  // namespace nalvor::net::testing
