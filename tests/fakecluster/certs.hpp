// Certificates the fake server makes at start: a CA, a server certificate
// for 127.0.0.1 and localhost, and client certificates naming a user (CN)
// and its groups (O), as the real API server reads them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillfen::fakecluster {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

struct CertificateAuthority {
  KeyPair ca;
  // Issues a certificate signed by this CA. `server` adds the server
  // extensions and names (127.0.0.1, localhost); otherwise a client
  // certificate for `common_name` with `organizations` as its groups.
  std::expected<KeyPair, std::string> issue(const std::string& common_name,
                                            const std::vector<std::string>& organizations,
                                            bool server) const;
};

std::expected<CertificateAuthority, std::string> make_certificate_authority();

// Writes a CA's certificate to "<stem>-<pid>.pem" in the temporary folder for
// clients to trust; the file goes when the process exits normally.
std::expected<std::filesystem::path, std::string> write_process_ca_file(const std::string& stem,
                                                                        const std::string& pem);

}  // namespace quillfen::fakecluster
