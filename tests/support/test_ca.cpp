#include "tests/support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "bootstrap/config.h"

namespace e2e {
namespace fs = std::filesystem;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

EVP_PKEY* NewRsaKey() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  Check(key != nullptr, "RSA key generation");
  return key;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string ToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string ToDer(X509* cert) {
  unsigned char* data = nullptr;
  int n = i2d_X509(cert, &data);
  Check(n > 0, "DER encoding");
  std::string out(reinterpret_cast<char*>(data), static_cast<size_t>(n));
  OPENSSL_free(data);
  return out;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate skeleton: serial, validity, subject, public key.
X509* NewCert(EVP_PKEY* key, const std::string& common_name) {
  static std::atomic<long> serial{static_cast<long>(time(nullptr))};
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvadesk tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_pubkey(cert, key);
  return cert;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "writing a certificate file");
}

std::string NewDir(const std::string& stem) {
  static std::atomic<int> counter{0};
  std::string dir = SuiteTempDir() + "/" + stem + "-" + std::to_string(++counter);
  fs::create_directories(dir);
  return dir;
}

// Removes the suite's temporary folder when the process ends normally.
struct TempDirOwner {
  std::string path;
  ~TempDirOwner() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

struct TestCa::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

const std::string& SuiteTempDir() {
  static TempDirOwner owner = [] {
    std::string pattern = (fs::temp_directory_path() / "corvadesk-suite-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    return TempDirOwner{pattern};
  }();
  return owner.path;
}

const std::vector<std::string>& ServedHostNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out = {config::kStorageHost};
    // The host of the error-report endpoint, https://<host>/...
    std::string endpoint = config::kBugsnagEndpoint;
    size_t start = endpoint.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::string host = endpoint.substr(start, endpoint.find_first_of(":/", start) - start);
    if (!host.empty() && host != out[0]) out.push_back(host);
    out.push_back("localhost");
    return out;
  }();
  return names;
}

std::shared_ptr<TestCa> TestCa::Create(const std::string& name) {
  std::shared_ptr<TestCa> ca(new TestCa());
  ca->keys_ = std::make_unique<Keys>();
  ca->keys_->key = NewRsaKey();
  X509* cert = NewCert(ca->keys_->key, name);
  ca->keys_->cert = cert;
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  Check(X509_sign(cert, ca->keys_->key, EVP_sha256()) > 0, "CA signing");
  ca->cert_pem_ = ToPem(cert);
  ca->cert_der_ = ToDer(cert);
  ca->dir_ = NewDir("ca");
  ca->pem_file_ = ca->dir_ + "/ca.pem";
  ca->der_file_ = ca->dir_ + "/ca.der";
  WriteBytes(ca->pem_file_, ca->cert_pem_);
  WriteBytes(ca->der_file_, ca->cert_der_);
  return ca;
}

TestCa::~TestCa() = default;

ServerCert TestCa::Issue(const std::vector<std::string>& dns_names, Validity validity) const {
  Check(!dns_names.empty(), "a certificate without names");
  EVP_PKEY* key = NewRsaKey();
  X509* cert = NewCert(key, dns_names[0]);
  if (validity == Validity::kExpired) {
    X509_gmtime_adj(X509_getm_notBefore(cert), -3 * 24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), -24 * 3600);
  }
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  std::string san;
  for (const auto& name : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
  AddExtension(cert, keys_->cert, NID_subject_alt_name, san);
  AddExtension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, keys_->cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  AddExtension(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "server certificate signing");

  ServerCert out;
  out.cert_pem = ToPem(cert);
  out.key_pem = ToPem(key);
  std::string dir = NewDir("server");
  out.cert_file = dir + "/cert.pem";
  out.key_file = dir + "/key.pem";
  WriteBytes(out.cert_file, out.cert_pem);
  WriteBytes(out.key_file, out.key_pem);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TestCa& SuiteCa() {
  static std::shared_ptr<TestCa> ca = TestCa::Create("corvadesk suite CA");
  return *ca;
}

const ServerCert& SuiteServerCert() {
  static const ServerCert cert = SuiteCa().Issue(ServedHostNames());
  return cert;
}

}  // namespace e2e
