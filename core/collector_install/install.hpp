#pragma once
// Putting the in-cluster history collector into one context, or bringing an
// existing one up to date: the first install, a repair and an upgrade are
// the same run. It keeps the password and the token an earlier install left,
// applies every object of the manifest in order with server-side apply
// (field manager "quillfen", force), drops the log stream when logs are no
// longer kept, and forgets the context's cached bridge. It waits for nothing
// in the cluster: whether the pods come up is the collector state's business.
//
// `collector_install` (install): `install_collector` (the summary "Namespace quillfen, Secret
// quillfen-postgres, ..." or the failure), `existing_credentials`. Two log lines, both at info
// under quillfen_core::collector_install; failures are returned, not logged. No error text
// holds the token, the password or the manifest: a text the cluster sends back is scrubbed of
// them.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "core/collector_install/manifest.hpp"

namespace quillfen::kube {
class Client;
}

namespace quillfen::collector_install {

boost::asio::awaitable<std::expected<std::string, std::string>> install_collector(
    std::string context, std::optional<std::string> image, CollectorOptions options);

// The values an earlier install left (none when neither Secret exists), or
// why they cannot be kept.
boost::asio::awaitable<std::expected<std::optional<CollectorCredentials>, std::string>> existing_credentials(
    kube::Client client);

}  // namespace quillfen::collector_install
