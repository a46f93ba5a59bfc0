// What the updater trusts: the feed's address, the signing key and, in the
// test build (CMake option QUILLFEN_TEST_FEED), the fake feed's address,
// key and authority in their place. Only this file sees the test build's
// definitions, so the rest of the program is the same in both builds.
#include <fmt/format.h>

#include "core/config.hpp"
#include "core/text.hpp"
#include "core/updates/feed.hpp"

namespace quillfen::updater {

namespace {

// The release key's public half (minisign key id C40EBC95C45D38D8).
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzQwRUJDOTVDNDVEMzhEOApSV1RZT0YzRWxid094"
    "TFVxa0FWSmE2cnBjblFVdVQvNWFjaEtUczhDY3I4SXVDYjNKVHlyZ2FpVAo=";

}  // namespace

std::string manifest_endpoint() {
#ifdef QUILLFEN_TEST_FEED_URL
  return QUILLFEN_TEST_FEED_URL;
#else
  return std::string(text::trim(config::app_config().update.manifest_url));
#endif
}

std::string updater_public_key() {
#ifdef QUILLFEN_TEST_FEED_KEY
  return QUILLFEN_TEST_FEED_KEY;
#else
  return std::string(kReleaseKey);
#endif
}

web::ClientOptions updater_client_options() {
  web::ClientOptions options;
  options.user_agent = fmt::format("quillfen/{}", QUILLFEN_VERSION);
#ifdef QUILLFEN_TEST_FEED_AUTHORITY
  options.extra_authority = std::filesystem::path(QUILLFEN_TEST_FEED_AUTHORITY);
#endif
  return options;
}

}  // namespace quillfen::updater
