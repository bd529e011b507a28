/*
 * Builds a throwaway certificate authority and a server certificate signed by it, in memory with
 * OpenSSL, and returns them as PEM text; a separate helper saves PEM text to a file. Each
 * certificate is created unsigned, given its issuer and extensions, and signed last, because the
 * signature covers all of these. OpenSSL failures are turned into Error with the library's reason,
 * and the owning pointers release whatever had been made by then.
 */
#include "sim/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>

#include "platform/error.h"

namespace nalvor::sim {
namespace {

// Turns an OpenSSL free function into a stateless deleter type, so the pointers below stay the
// size of a raw pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

[[noreturn]] void fail(const std::string& what) {
  char reason[256] = "unknown";
  // Takes the oldest queued error, usually the root cause. The rest of the queue is cleared so
  // that a later failure does not report a stale reason.
  if (auto code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw Error("TLS identity: " + what + ": " + reason);
}

void check(int ok, const char* what) {
  // OpenSSL signals failure with 0 or a negative number; X509_sign returns the signature's size,
  // so any positive value passes.
  if (ok <= 0) fail(what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context lets values be computed from certificates: "hash" uses the subject's public key,
  // and "keyid:always" copies the issuer's subject key identifier, so both must be in place before
  // the call.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension) fail(std::string("extension ") + value);
  check(X509_add_ext(certificate, extension.get(), -1), "adding an extension");
}

Certificate newCertificate(EVP_PKEY* key, const char* commonName) {
  Certificate certificate(X509_new());
  if (!certificate) fail("certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  check(X509_set_version(certificate.get(), 2), "version");
  std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
  // 120 bits fit in 15 bytes, within the 20 that X.509 allows for a serial number.
  check(BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) fail("serial");
  // Offsets are in seconds from now. Starting a day back tolerates a client whose clock runs
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
  check(X509_set_pubkey(certificate.get(), key), "public key");
  // This points into the certificate, so added entries change it in place and it must not be freed
  // separately.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Nalvor simulator"), -1,
                                   -1, 0),
        "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
        "subject");
  return certificate;
}

std::string certificatePem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), certificate), "writing a certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The buffer belongs to the BIO and has no terminating null, so it is copied by size before the
  // BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and whoever holds the text holds the
  // key.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
        "writing a key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsIdentity makeLoopbackIdentity() {
  Key authorityKey = newKey();
  Certificate authority = newCertificate(authorityKey.get(), "Nalvor simulator CA");
  // Issuer and subject are the same name, and the authority's own key signs it: a self-signed
  // root.
  check(X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())), "issuer");
  addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()), "signing the authority");

  Key serverKey = newKey();
  Certificate server = newCertificate(serverKey.get(), "localhost");
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())), "issuer");
  addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), authority.get(), NID_subject_alt_name,
               "IP:127.0.0.1,IP:::1,DNS:localhost");
  addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), authorityKey.get(), EVP_sha256()), "signing the server");

  // The authority's private key is not returned and is freed here, so nothing more can be signed
  // under this authority.
  return {certificatePem(authority.get()), certificatePem(server.get()), keyPem(serverKey.get())};
}

void writePem(const std::filesystem::path& path, const std::string& pem) {
  // A folder that cannot be created shows up as a failed open below, so this error needs no report
  // of its own.
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << pem;
  // Closing flushes the buffer, so the check that follows also catches a write that fails only at
  // that point, such as on a full disk.
  out.close();
  if (!out) throw Error("cannot write " + path.string());
}

}  // namespace nalvor::sim
