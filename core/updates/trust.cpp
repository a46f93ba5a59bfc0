// What the updater trusts and runs: the feed's address, the signing key,
// the install programs and, in the test build (CMake option
// QUILLFEN_TEST_FEED, a folder), the fake feed's address, key, authority and
// recording install programs from that folder in their place. Only this file
// sees the test build's definitions, so the rest of the program is the same
// in both builds.
#include <fmt/format.h>

#ifdef QUILLFEN_TEST_FEED_DIR
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <vector>
#endif

#include "core/config.hpp"
#include "core/text.hpp"
#include "core/updates/feed.hpp"
#include "core/updates/install.hpp"

namespace quillfen::updater {

namespace {

// The release key's public half (minisign key id C40EBC95C45D38D8).
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzQwRUJDOTVDNDVEMzhEOApSV1RZT0YzRWxid094"
    "TFVxa0FWSmE2cnBjblFVdVQvNWFjaEtUczhDY3I4SXVDYjNKVHlyZ2FpVAo=";

#ifdef QUILLFEN_TEST_FEED_DIR
const std::filesystem::path kTestFeed = QUILLFEN_TEST_FEED_DIR;

// The fake feed's public-key file in standard base64, as the release key is
// kept; empty (so nothing verifies) when the fake has not written it.
std::string test_feed_key() {
  std::ifstream in(kTestFeed / "minisign.pub", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.empty()) return {};
  std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}
#endif

}  // namespace

std::string manifest_endpoint() {
#ifdef QUILLFEN_TEST_FEED_DIR
  return fmt::format("https://127.0.0.1:{}/latest.json", QUILLFEN_TEST_FEED_PORT);
#else
  return std::string(text::trim(config::app_config().update.manifest_url));
#endif
}

std::string updater_public_key() {
#ifdef QUILLFEN_TEST_FEED_DIR
  return test_feed_key();
#else
  return std::string(kReleaseKey);
#endif
}

web::ClientOptions updater_client_options() {
  web::ClientOptions options;
  options.user_agent = fmt::format("quillfen/{}", QUILLFEN_VERSION);
#ifdef QUILLFEN_TEST_FEED_DIR
  options.extra_authority = kTestFeed / "ca.pem";
#endif
  return options;
}

InstallEnv default_install_env() {
  InstallEnv env;
#ifdef QUILLFEN_TEST_FEED_DIR
  const auto bin = kTestFeed / "bin";
  env.pkexec = bin / "pkexec";
  env.apt_get = bin / "apt-get";
  env.dpkg = bin / "dpkg";
  env.tar = bin / "tar";
  env.open = bin / "open";
  env.downloads = kTestFeed / "Downloads";
#else
  env.downloads = downloads_dir();
#endif
  env.arguments = current_arguments();
  return env;
}

std::filesystem::path dpkg_info_dir() {
#ifdef QUILLFEN_TEST_FEED_DIR
  return kTestFeed / "dpkg-info";
#else
  return "/var/lib/dpkg/info";
#endif
}

}  // namespace quillfen::updater
