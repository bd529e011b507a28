#include "platform/net/tls_profile.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/net/trust_anchors.h"

namespace nalvor::net {
namespace {

constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";
constexpr int kMinRsaBits = 2048;

[[noreturn]] void fail(const std::string& what) {
  std::string detail;
  if (auto code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    detail = std::string(": ") + text;
  }
  ERR_clear_error();
  throw Error("installing the TLS provider failed: " + what + detail);
}

int ecCurve(EVP_PKEY* key) {
  char name[64];
  std::size_t length = 0;
  if (!EVP_PKEY_is_a(key, "EC") || !EVP_PKEY_get_group_name(key, name, sizeof name, &length)) {
    return NID_undef;
  }
  return OBJ_sn2nid(name);
}

// RSA of at least 2048 bits, ECDSA on P-256 or P-384, or Ed25519.
bool keyAccepted(EVP_PKEY* key) {
  if (!key) return false;
  if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS")) {
    return EVP_PKEY_get_bits(key) >= kMinRsaBits;
  }
  if (EVP_PKEY_is_a(key, "ED25519")) return true;
  int curve = ecCurve(key);
  return curve == NID_X9_62_prime256v1 || curve == NID_secp384r1;
}

// The fourteen certificate signatures: ECDSA (P-256/P-384 issuer) with SHA-256/384, Ed25519,
// RSA-PSS with SHA-256/384/512, RSA PKCS#1 v1.5 with SHA-256/384/512 (OpenSSL reads the
// algorithm identifier with or without its NULL parameter).
bool signatureAccepted(X509* cert, X509* issuer) {
  switch (X509_get_signature_nid(cert)) {
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384: {
      int curve = ecCurve(X509_get0_pubkey(issuer));
      return curve == NID_X9_62_prime256v1 || curve == NID_secp384r1;
    }
    case NID_ED25519:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
      return true;
    case NID_rsassaPss: {
      int digest = NID_undef;
      if (!X509_get_signature_info(cert, &digest, nullptr, nullptr, nullptr)) return false;
      return digest == NID_sha256 || digest == NID_sha384 || digest == NID_sha512;
    }
    default:
      return false;
  }
}

int refuse(X509_STORE_CTX* context, int error, int depth, X509* cert) {
  X509_STORE_CTX_set_error(context, error);
  X509_STORE_CTX_set_error_depth(context, depth);
  X509_STORE_CTX_set_current_cert(context, cert);
  return 0;
}

// OpenSSL builds and checks the chain (trust, validity, host name); then every key in it and
// every signature below the anchor must be of the accepted kinds. The anchor's own
// self-signature proves nothing and is not judged.
int verifyChain(X509_STORE_CTX* context, void*) {
  if (X509_verify_cert(context) <= 0) return 0;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  int length = sk_X509_num(chain);
  for (int depth = 0; depth < length; ++depth) {
    X509* cert = sk_X509_value(chain, depth);
    if (!keyAccepted(X509_get0_pubkey(cert))) {
      return refuse(context, depth == 0 ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_ERR_CA_KEY_TOO_SMALL,
                    depth, cert);
    }
    if (depth + 1 < length && !signatureAccepted(cert, sk_X509_value(chain, depth + 1))) {
      return refuse(context, X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM, depth, cert);
    }
  }
  return 1;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

std::size_t addCertificates(X509_STORE* store, std::string_view pem, const char* what) {
  ERR_clear_error();
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail(what);
  std::size_t count = 0;
  while (std::unique_ptr<X509, X509Deleter> cert{
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (!X509_STORE_add_cert(store, cert.get())) fail(what);
    ++count;
  }
  // The loop ends at the first PEM block that is not a certificate; only the end of the text
  // is a clean end.
  auto last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  } else if (last != 0) {
    fail(std::string(what) + " cannot be read");
  }
  if (count == 0) fail(std::string(what) + " hold no certificate");
  return count;
}

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

}  // namespace

TlsClientProfile::TlsClientProfile(std::string_view extraAnchorsPem) : store_(X509_STORE_new()) {
  if (!store_) fail("no certificate store");
  try {
    anchorCount_ = addCertificates(store_, builtInTrustAnchorsPem(), "the built-in trust anchors");
    if (!extraAnchorsPem.empty()) {
      anchorCount_ += addCertificates(store_, extraAnchorsPem, "the extra trust anchors");
    }
    // A profile OpenSSL would refuse shows now, at start-up, not at the first request.
    std::unique_ptr<SSL_CTX, ContextDeleter> probe(SSL_CTX_new(TLS_client_method()));
    if (!probe) fail("no TLS context");
    applyTo(probe.get());
  } catch (...) {
    X509_STORE_free(store_);
    throw;
  }
}

TlsClientProfile::~TlsClientProfile() { X509_STORE_free(store_); }

void TlsClientProfile::applyTo(SSL_CTX* context) const {
  check(SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION), "protocol range");
  check(SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION), "protocol range");
  check(SSL_CTX_set_ciphersuites(context, kTls13Suites), "TLS 1.3 cipher suites");
  check(SSL_CTX_set_cipher_list(context, kTls12Suites), "TLS 1.2 cipher suites");
  check(SSL_CTX_set1_groups_list(context, kGroups), "key-exchange groups");
  check(SSL_CTX_set1_sigalgs_list(context, kSignatureSchemes), "signature schemes");
  // Level 2 already refuses RSA keys under 2048 bits and SHA-1 signatures; the chain check below
  // states the accepted kinds exactly, whatever the system's OpenSSL configuration says.
  SSL_CTX_set_security_level(context, 2);
  SSL_CTX_set1_cert_store(context, store_);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, verifyChain, nullptr);
}

}  // namespace nalvor::net
