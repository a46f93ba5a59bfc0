#pragma once
// How the in-cluster history collector is doing in one context, as one
// short text shown beside the context name: the first container of its
// pods that waits for a bad reason, else how many of its workloads have a
// ready replica against the number expected. Reads only; nothing is cached.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

namespace quillfen::collector_install {

// None when the collector is not installed in the context; else a text such
// as "collector: CrashLoopBackOff — back-off 5m" or "3/3"; or the failure
// (the client's own text, or "Could not read the collector's state: {}").
boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> collector_state(
    std::string context);

}  // namespace quillfen::collector_install
