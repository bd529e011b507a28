#pragma once
#include <filesystem>
#include <string>

namespace nalvor::sim {

// The simulator's server certificate, its private key, and the authority that clients trust.
struct TlsIdentity {
  std::string caPem;
  std::string certificatePem;
  std::string privateKeyPem;
};

// A fresh certificate authority and a server certificate it signs for 127.0.0.1, ::1 and
// localhost (P-256 keys, SHA-256), valid from a day ago for 30 days. Nothing is written to disk.
TlsIdentity makeLoopbackIdentity();

// Writes a PEM text to `path` (parent folders created), readable by its owner and others: it is
// a certificate, not a secret. Throws nalvor::Error when the file cannot be written.
void writePem(const std::filesystem::path& path, const std::string& pem);

}  // namespace nalvor::sim
