/*
 * Makes a self-signed authority with OpenSSL, issues server and client certificates under it, and
 * writes a CA to a temporary file for the life of the process. Keys and certificates pass between
 * calls as PEM text, so issuing parses the authority afresh and no OpenSSL object outlives its
 * call. Both signing paths start from `new_cert`, which leaves issuer, extensions and signature to
 * its caller; the signature covers the rest and so must come last. The one lasting state is a
 * mutex-guarded list of files to remove at exit.
 */
#include "tests/fakecluster/certs.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace quillfen::fakecluster {
namespace {

// One deleter serves several OpenSSL types, since the pointer's type picks the overload. It lets
// early returns release whatever was made so far.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the caller frees the
  // BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase callback the key is written unencrypted, which lets read_key
  // load it without a prompt.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some values are computed from this context: "hash" from the public key of `cert`, "keyid" from
  // the issuer's key identifier. Both must be in place before the call. A self-signed certificate
  // is passed as its own issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` still owns its extension and frees it here.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Cert new_cert(EVP_PKEY* key, const std::string& cn, const std::vector<std::string>& orgs) {
  Cert cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 16 bytes: a first byte of 0xff becomes 0x7f.
  // Otherwise DER would put a zero byte in front to keep the number positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back lets a peer whose clock runs slightly behind accept the certificate at
  // once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // An entry is added per organization, so a user in two groups gets two O fields rather than one
  // joined text.
  for (const auto& o : orgs)
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(o.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

Key new_key() {
  return Key(EVP_EC_gen("P-256"));
}

Key read_key(const std::string& pem) {
  // The BIO reads `pem` in place without copying it, so the string must outlive the BIO. Text that
  // does not parse gives a null key.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::expected<CertificateAuthority, std::string> make_certificate_authority() {
  Key key = new_key();
  if (!key) return std::unexpected("Could not make a key for the fake cluster's CA.");
  Cert cert = new_cert(key.get(), "quillfen-fakecluster-ca", {});
  // Issuer equal to subject, together with signing by its own key, makes this a self-signed root.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  // The "keyid" extension in issue() is taken from this identifier, so it has to be on the CA.
  add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return std::unexpected("Could not sign the fake cluster's CA certificate.");
  return CertificateAuthority{KeyPair{cert_pem(cert.get()), key_pem(key.get())}};
}

std::expected<KeyPair, std::string> CertificateAuthority::issue(
    const std::string& common_name, const std::vector<std::string>& organizations,
    bool server) const {
  Key ca_key = read_key(ca.key_pem);
  Cert ca_cert = read_cert(ca.cert_pem);
  Key key = new_key();
  // One check covers an unreadable CA key, an unreadable CA certificate and a failed new key.
  if (!ca_key || !ca_cert || !key) return std::unexpected("Could not read the fake cluster's CA.");
  Cert cert = new_cert(key.get(), common_name, organizations);
  // Verifiers find the signer by name, so this must equal the CA's subject exactly.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  add_ext(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid");
  if (server) {
    add_ext(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
    // Clients check the host against this list. A URL with a numeric address needs the IP entry,
    // as a DNS entry does not match it.
    add_ext(cert.get(), ca_cert.get(), NID_subject_alt_name,
            "IP:127.0.0.1,DNS:localhost,DNS:kubernetes.default.svc");
  } else {
    add_ext(cert.get(), ca_cert.get(), NID_ext_key_usage, "clientAuth");
  }
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0)
    return std::unexpected("Could not sign a certificate for " + common_name + ".");
  return KeyPair{cert_pem(cert.get()), key_pem(key.get())};
}

std::expected<std::filesystem::path, std::string> write_process_ca_file(const std::string& stem,
                                                                        const std::string& pem) {
  namespace fs = std::filesystem;
  // The process id keeps parallel processes apart. Within one process, the same stem names the
  // same file and a second call overwrites it.
  fs::path file = fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + ".pem");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pem;
    if (!out) return std::unexpected("Could not write the test authority's certificate.");
  }
  // Every test process writes its own: left behind, a day's runs left
  // hundreds in the temporary folder.
  static std::mutex lock;
  // Exit runs handlers and destroys statics in reverse order. The vector is constructed before the
  // handler is registered, so it still exists when the handler walks it.
  static std::vector<fs::path> files;
  std::lock_guard held(lock);
  // An empty list marks the first call, so the handler is registered once. A path listed twice
  // does no harm, as removal errors are ignored.
  if (files.empty())
    std::atexit([] {
      std::error_code ignored;
      for (const auto& f : files) fs::remove(f, ignored);
    });
  files.push_back(file);
  return file;
}

}  // namespace quillfen::fakecluster
