// The cross-built libraries of the Windows build, each doing under Wine the kind of work the
// terminal asks of it: the journal's SQLite, TLS through Asio and OpenSSL, coroutines and timers
// on an io_context, HTTPS with libcurl (HTTP/2-capable, compressed bodies), the log, and simdjson
// for the broker's frames.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <simdjson.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Removes whatever an earlier run left under the same name before making the folder again, so no
// test reads a stale database or log. Each caller needs a name of its own, since a second call
// with the same name empties the folder.
std::filesystem::path freshFolder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("nalvor-deps-check-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// --- SQLite ---------------------------------------------------------------------------------

struct Database {
  sqlite3* db = nullptr;
  // Opens the file for reading and writing and creates it when missing. A failed open is recorded
  // as a test failure but does not throw, so the object still exists afterwards.
  explicit Database(const std::string& path) {
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
  }
  // SQLite refuses to close a connection that still has unfinalized statements. text() finalizes
  // its statement before returning, so nothing is left to hold the file.
  ~Database() { sqlite3_close(db); }
  // Runs one or more statements separated by semicolons, stopping at the first that fails. Rows
  // are discarded, so a value has to be read through text().
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    // SQLite allocated the message, so SQLite must free it. The pointer stays null on success,
    // which sqlite3_free accepts.
    sqlite3_free(error);
  }
  // Gives the first column of the first row as text, whatever its SQL type: the integer 2 comes
  // back as "2". A query without rows gives an empty string.
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string result;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // The characters belong to the statement and vanish when it is finalized, so they are copied
      // into the result first.
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return result;
  }
};

TEST(SqliteOnWindows, RunsStatementsInMemoryAndKeepsAFileAcrossOpens) {
  {
    Database memory(":memory:");
    memory.exec("CREATE TABLE t(stake REAL); INSERT INTO t VALUES (0.35), (1.5)");
    // 0.35 + 1.5 is 1.85; formatting to two decimals inside SQL keeps binary rounding out of the
    // comparison.
    EXPECT_EQ(memory.text("SELECT printf('%.2f', sum(stake)) FROM t"), "1.85");
    // JSON paths count from zero, so index 1 of [1,2] is 2. This also shows the JSON functions are
    // built in.
    EXPECT_EQ(memory.text("SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), "2");
  }
  auto path = (freshFolder("sqlite") / "journal.db").string();
  {
    // The inner scope closes this connection before the next one opens, so the row read later must
    // come from the file and not from a live connection.
    Database file(path);
    file.exec("PRAGMA journal_mode=WAL");
    file.exec("CREATE TABLE contracts(id INTEGER PRIMARY KEY, outcome TEXT)");
    file.exec("BEGIN; INSERT INTO contracts VALUES (42, 'won'); COMMIT");
  }
  Database reopened(path);
  EXPECT_EQ(reopened.text("SELECT outcome FROM contracts WHERE id = 42"), "won");
  EXPECT_EQ(reopened.text("PRAGMA journal_mode"), "wal");
}

// --- A certificate made here, for the TLS checks --------------------------------------------

struct SelfSigned {
  // Key and certificate are released by OpenSSL's own functions. The contexts made below take
  // references of their own, so they do not depend on this object staying alive.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), X509_free};

  // Fills in the certificate and signs it last, because the signature covers every field before
  // it. Subject and issuer are the same name and the key signs its own certificate, which makes it
  // self-signed.
  SelfSigned() {
    X509* x = cert.get();
    // The stored version counts from zero, so 2 means X.509 v3, the version that allows extensions
    // such as the host name below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Offsets are in seconds from now: valid since a minute ago, so a check in the same second
    // cannot find it not yet valid, and for one hour ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is named as both issuer and subject, matching the self-signing.
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    // Host name checks look at the subject alternative names first and ignore the common name when
    // a DNS entry is there, so this is the entry that makes "localhost" match.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
    // X509_add_ext stores a copy, so the extension made here is still ours to free. The -1 appends
    // it.
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    // Returns the signature's size, or zero on failure, hence the comparison with zero.
    EXPECT_GT(X509_sign(x, key.get(), EVP_sha256()), 0);
  }

  // Writes the certificate as PEM text into a memory BIO and copies it out, for curl, which takes
  // its trust as PEM and not as an X509 object.
  std::string pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio{BIO_new(BIO_s_mem()), BIO_free};
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    // The data pointer leads into the BIO's buffer and carries no terminating null, so the size is
    // needed and the copy is made before the BIO is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  }

  ssl::context serverContext() const {
    ssl::context context(ssl::context::tls_server);
    SSL_CTX_use_certificate(context.native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(context.native_handle(), key.get());
    return context;
  }

  // The store holds this one certificate and no system roots are loaded, so only a server
  // presenting this identity is accepted.
  ssl::context clientContext() const {
    ssl::context context(ssl::context::tls_client);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.native_handle()), cert.get());
    // Without verify_peer an OpenSSL client finishes the handshake with any certificate, and the
    // refusal test below could not see an error.
    context.set_verify_mode(ssl::verify_peer);
    return context;
  }
};

// --- Asio: coroutines, timers, TLS on loopback ----------------------------------------------

TEST(AsioOnWindows, CoroutinesWaitOnTimersAndACancelledWaitEnds) {
  asio::io_context io;
  // Far longer than the run allowed below, so the wait can only end in time by being cancelled.
  asio::steady_timer longWait(io, 1h);
  std::vector<std::string> events;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // as_tuple hands the error over as a value. With plain use_awaitable the cancellation
        // would be thrown and the event never recorded.
        auto [error] = co_await longWait.async_wait(asio::as_tuple(asio::use_awaitable));
        events.push_back(error == asio::error::operation_aborted ? "long wait cancelled"
                                                                 : "long wait ran out");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer shortWait(co_await asio::this_coro::executor, 5ms);
        co_await shortWait.async_wait(asio::use_awaitable);
        events.push_back("short wait done");
        // Cancelling only queues the other coroutine's completion; it resumes after this one gives
        // up the thread. That fixes the order of the two events.
        longWait.cancel();
      },
      asio::detached);
  // Returns as soon as no work is left, so ten seconds is a ceiling for a hang and not the test's
  // usual length.
  io.run_for(10s);
  EXPECT_EQ(events, (std::vector<std::string>{"short wait done", "long wait cancelled"}));
}

TEST(AsioOnWindows, TlsOnLoopbackVerifiesTheServerAndCarriesBytesBothWays) {
  SelfSigned identity;
  auto serverContext = identity.serverContext();
  auto clientContext = identity.clientContext();
  asio::io_context io;
  // Port 0 lets the system choose a free one. The acceptor listens from here on, so the client may
  // connect before the server coroutine reaches its accept.
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::string serverHeard, clientHeard, tlsVersion;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ssl::stream<tcp::socket> stream(co_await acceptor.async_accept(asio::use_awaitable),
                                        serverContext);
        co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
        // async_read waits until the whole buffer is filled, so its size sets how many bytes are
        // awaited: four for "ping".
        serverHeard.resize(4);
        co_await asio::async_read(stream, asio::buffer(serverHeard), asio::use_awaitable);
        // The temporary string lives until the whole co_await expression ends, so the buffer stays
        // valid throughout the write.
        co_await asio::async_write(stream, asio::buffer(std::string("pong")), asio::use_awaitable);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ssl::stream<tcp::socket> stream(io, clientContext);
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        // verify_peer checks the chain; this callback adds the check that the certificate belongs
        // to the host being called. Both must be set before the handshake.
        stream.set_verify_callback(ssl::host_name_verification("localhost"));
        co_await stream.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
        tlsVersion = SSL_get_version(stream.native_handle());
        co_await asio::async_write(stream, asio::buffer(std::string("ping")), asio::use_awaitable);
        clientHeard.resize(4);
        co_await asio::async_read(stream, asio::buffer(clientHeard), asio::use_awaitable);
      },
      [](std::exception_ptr failure) {
        // Rethrowing here carries the client's failure out of run_for, so the test reports the
        // cause and not just empty strings.
        if (failure) std::rethrow_exception(failure);
      });
  io.run_for(20s);
  EXPECT_EQ(serverHeard, "ping");
  EXPECT_EQ(clientHeard, "pong");
  // Neither context caps the version, so two OpenSSL 3 ends settle on the highest they share.
  EXPECT_EQ(tlsVersion, "TLSv1.3");
}

TEST(AsioOnWindows, TlsRefusesAServerItDoesNotTrust) {
  // Both certificates say "localhost" and differ in their keys. The server presents one while the
  // client trusts only the other, so the refusal comes from trust and not from the name.
  SelfSigned trusted, stranger;
  auto serverContext = stranger.serverContext();
  auto clientContext = trusted.clientContext();
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  boost::system::error_code clientError;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ssl::stream<tcp::socket> stream(co_await acceptor.async_accept(asio::use_awaitable),
                                        serverContext);
        // The server's side may fail too once the client refuses. Its result is taken as a value
        // and dropped, since only the client's verdict is tested.
        co_await stream.async_handshake(ssl::stream_base::server,
                                        asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ssl::stream<tcp::socket> stream(io, clientContext);
        co_await stream.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        std::tie(clientError) = co_await stream.async_handshake(
            ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);
  io.run_for(20s);
  ASSERT_TRUE(clientError);
  // Asio carries OpenSSL's packed error in an int. ERR_GET_REASON takes out the reason part,
  // leaving aside the library number packed with it.
  EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(clientError.value())),
            SSL_R_CERTIFICATE_VERIFY_FAILED)
      << clientError.message();
}

// --- Brotli ---------------------------------------------------------------------------------

std::string brotliCompress(const std::string& text) {
  // Allocates the worst case first. The size goes in as the capacity and comes back as the bytes
  // written, and the string is then cut to it.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(BrotliOnWindows, RoundTripsText) {
  std::string text;
  // Each piece is 23 characters, so 200 of them make 4600, and the compressed text must stay under
  // 1150 bytes.
  for (int i = 0; i < 200; ++i) text += "{\"tick\":{\"quote\":" + std::to_string(1000 + i) + "}}";
  auto compressed = brotliCompress(text);
  EXPECT_LT(compressed.size(), text.size() / 4);

  std::string restored(text.size(), '\0');
  size_t size = restored.size();
  ASSERT_EQ(BrotliDecoderDecompress(compressed.size(),
                                    reinterpret_cast<const uint8_t*>(compressed.data()), &size,
                                    reinterpret_cast<uint8_t*>(restored.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  // Cutting to the reported size makes a short result differ from the original instead of being
  // padded with nulls.
  restored.resize(size);
  EXPECT_EQ(restored, text);
}

// --- libcurl --------------------------------------------------------------------------------

TEST(CurlOnWindows, IsBuiltWithOpenSslHttp2AndBothCompressions) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test: any
  // OpenSSL 3 release passes.
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3.", 0), 0u) << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_TRUE(info->features & CURL_VERSION_HTTP2);
  ASSERT_NE(info->nghttp2_version, nullptr);
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
  ASSERT_NE(info->libz_version, nullptr);
  EXPECT_TRUE(info->features & CURL_VERSION_BROTLI);
  EXPECT_TRUE(info->features & CURL_VERSION_ASYNCHDNS) << "DNS lookups would block the core";
}

// curl may call this several times for one body, so it appends. Returning any other count than it
// was given makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// The shape of the terminal's REST calls: HTTPS to a pinned host, a brotli body, JSON inside.
TEST(CurlOnWindows, FetchesABrotliBodyOverTlsFromLoopback) {
  SelfSigned identity;
  auto serverContext = identity.serverContext();
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  const auto body = brotliCompress(R"({"website_status":{"site_status":"up"}})");
  // Written by the server's thread and read by the test only after join, so it needs no lock.
  std::string request;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ssl::stream<tcp::socket> stream(co_await acceptor.async_accept(asio::use_awaitable),
                                        serverContext);
        co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
        co_await asio::async_read_until(stream, asio::dynamic_buffer(request), "\r\n\r\n",
                                        asio::use_awaitable);
        // Content-Length counts the compressed bytes. The reply is a named string because it must
        // outlive the suspended write.
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Content-Encoding: br\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        co_await asio::async_write(stream, asio::buffer(reply), asio::use_awaitable);
        // curl may close the connection without completing the TLS shutdown; that error is no
        // fault of the exchange and is dropped.
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);
  // curl_easy_perform blocks the calling thread, so the server needs one of its own.
  std::thread server([&] { io.run_for(20s); });

  const auto pem = identity.pem();
  // CURL_BLOB_COPY has curl keep its own copy of the certificate. The cast is there because the
  // blob's pointer is not const.
  curl_blob trust{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  std::string received;
  const auto url = "https://localhost:" + std::to_string(port) + "/status";
  curl_slist* resolve =
      curl_slist_append(nullptr, ("localhost:" + std::to_string(port) + ":127.0.0.1").c_str());
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trust);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  // The status belongs to the handle and must be read before cleanup.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(resolve);
  // Ends the server's loop even when curl never connected, so join need not wait out the twenty
  // seconds.
  io.stop();
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the program.
  server.join();

  ASSERT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_EQ(status, 200);
  EXPECT_NE(request.find("br"), std::string::npos) << "curl did not offer brotli:\n" << request;
  EXPECT_EQ(nlohmann::json::parse(received)["website_status"]["site_status"], "up");
}

// --- spdlog ---------------------------------------------------------------------------------

TEST(SpdlogOnWindows, WritesFormattedLinesToAFile) {
  auto path = freshFolder("spdlog") / "nalvor.log";
  {
    // The logger is registered by name for the whole process, and registering a name twice throws.
    // Dropping it below frees the name.
    auto logger = spdlog::basic_logger_mt("deps-check", path.string());
    logger->set_pattern("%l %v");
    logger->info("balance {:.2f} {}", 1234.5, "USD");
    logger->warn("reconnecting in {} s", 3);
    logger->flush();
    // The registry gives up its reference here and the block's end gives up the last one, which
    // closes the file before it is read.
    spdlog::drop("deps-check");
  }
  // Binary mode keeps the \r\n pairs as they are on disk; text mode would turn them into \n.
  std::ifstream file(path, std::ios::binary);
  std::stringstream lines;
  lines << file.rdbuf();
  // Windows line ends, as Notepad and support staff expect of a log file there.
  EXPECT_EQ(lines.str(), "info balance 1234.50 USD\r\nwarning reconnecting in 3 s\r\n");
}

// --- simdjson -------------------------------------------------------------------------------

TEST(SimdjsonOnWindows, ReadsABrokerFrameOnDemandAndRefusesABrokenOne) {
  simdjson::ondemand::parser parser;
  // simdjson reads in wide blocks beyond the last character, so the frame is copied into a string
  // with padding behind it.
  simdjson::padded_string frame(std::string_view(
      R"({"msg_type":"tick","tick":{"symbol":"R_100","quote":1234.56,"epoch":1797267600}})"));
  auto doc = parser.iterate(frame);
  std::string_view type;
  ASSERT_EQ(doc["msg_type"].get_string().get(type), simdjson::SUCCESS);
  EXPECT_EQ(type, "tick");
  // On Demand parses while walking forward. The fields are read in the order the frame has them,
  // so one pass is enough.
  auto tick = doc["tick"];
  EXPECT_EQ(std::string_view(tick["symbol"].get_string().value()), "R_100");
  EXPECT_DOUBLE_EQ(double(tick["quote"].get_double().value()), 1234.56);

  // The DOM parser checks the whole document at once, so a cut-off frame fails straight away. On
  // Demand would report it only on reaching the broken part.
  simdjson::dom::parser dom;
  simdjson::dom::element ignored;
  EXPECT_NE(dom.parse(std::string_view(R"({"msg_type":"tick",)")).get(ignored), simdjson::SUCCESS);
}

}  // namespace
