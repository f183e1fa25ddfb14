// Certificate authorities made at test time, and the server certificates they issue.
//
// The suite's own CA (SuiteCa) is the one the program under test is told to trust: on Linux
// through SSL_CERT_FILE, under Wine by adding it to the prefix's Root store (see network.h).
// Further CAs made with TestCa::Create are trusted by nobody, for tests of refused certificates.
//
// Keys are RSA 2048 (Wine's certificate checks accept them); certificates are valid from an hour
// ago for two days. Files lie in a temporary folder of the test process, removed at its exit.
// Threading: SuiteCa and SuiteServerCert may be called from any thread; they are made once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace e2e {

// A server certificate with its private key, as PEM text and as files.
struct ServerCert {
  std::string cert_pem;   // The leaf certificate (the issuing CA is not appended).
  std::string key_pem;    // Its private key, unencrypted.
  std::string cert_file;  // cert_pem written to a file.
  std::string key_file;   // key_pem written to a file.
};

// The host names the suite's server certificate names: the build's storage host, the
// error-report host, and "localhost" for direct connections to the loopback servers.
const std::vector<std::string>& ServedHostNames();

class TestCa {
 public:
  // Makes a new self-signed CA whose subject's common name is `name`.
  static std::shared_ptr<TestCa> Create(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // When a server certificate is valid: from an hour ago for two days, or expired yesterday.
  enum class Validity { kCurrent, kExpired };

  // Issues a server certificate whose subject alternative names are these DNS names.
  ServerCert Issue(const std::vector<std::string>& dns_names,
                   Validity validity = Validity::kCurrent) const;

  const std::string& cert_pem() const { return cert_pem_; }
  const std::string& cert_der() const { return cert_der_; }  // DER bytes, for Windows stores.
  const std::string& pem_file() const { return pem_file_; }  // For SSL_CERT_FILE, curl --cacert.
  const std::string& der_file() const { return der_file_; }

 private:
  TestCa() = default;
  struct Keys;
  std::unique_ptr<Keys> keys_;  // The CA's key and certificate in OpenSSL form.
  std::string cert_pem_;
  std::string cert_der_;
  std::string pem_file_;
  std::string der_file_;
  std::string dir_;  // The folder of this CA's files.
};

// The CA the program under test trusts, made once per test process.
TestCa& SuiteCa();

// A certificate from SuiteCa for ServedHostNames(), made once per test process.
const ServerCert& SuiteServerCert();

// The folder for the suite's temporary files, made once and removed when the process ends.
const std::string& SuiteTempDir();

}  // namespace e2e
