#pragma once
// Whether the identity a context logs in with may read that context's
// cluster history: reading the history takes the Secret quillfen-bridge (its
// token), listing the pods of namespace quillfen (to find a ready bridge
// pod) and a port-forward to that pod. The cluster's own RBAC decides; the
// check asks the API server with one self-subject access review per rule and
// probes, at the same time, whether the collector is installed at all.
//
// `history_access` (the access check): `HistoryPermission` (Token, Pods, Forward),
// `review_attributes`, `bridge_access_rules`, `PermissionAnswer`, `CollectorPresence`,
// `HistoryAccess` (Absent, Allowed, Denied with the missing permissions, Failed with the
// reason), `access_verdict`, `missing_permissions`, `ask_permissions` (one review),
// `bridge_present` (metadata reads of Secret quillfen-bridge, else Service quillfen-collector),
// `check_access_task` (client, four reviews and the probe at once), `check_access` (the 180 s
// answer cache and the 8 s limit), `forget_access`.
//
// Threads: one process-wide answer cache behind one mutex, held only for a lookup, a store or a
// removal, never across a request; `forget_access` is called from the window's thread.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillfen::kube {
class Client;
struct Error;
}  // namespace quillfen::kube

namespace quillfen::history_access {

enum class HistoryPermission : std::uint8_t { Token = 0, Pods = 1, Forward = 2 };

// The resourceAttributes of one review: group "" (core), namespace quillfen,
// the verb and resource, and the subresource and name when given.
nlohmann::json review_attributes(std::string_view verb, std::string_view resource,
                                 std::string_view subresource, std::string_view name);
// The reviews that prove a permission: Token one, Pods one, Forward two (get
// then create on pods/portforward).
std::vector<nlohmann::json> bridge_access_rules(HistoryPermission permission);

struct PermissionAnswer {
  HistoryPermission permission = HistoryPermission::Token;
  std::expected<bool, std::string> outcome;  // allowed, or why the review failed
};

enum class CollectorPresence : std::uint8_t { Present, Absent, Undetermined };

struct Absent {
  bool operator==(const Absent&) const = default;
};
struct Allowed {
  bool operator==(const Allowed&) const = default;
};
struct Denied {
  std::vector<HistoryPermission> missing;  // in the order Token, Pods, Forward; never empty
  bool operator==(const Denied&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using HistoryAccess = std::variant<Absent, Allowed, Denied, Failed>;

// Each permission with a review answered "not allowed" or with no answer at
// all, in the order Token, Pods, Forward.
std::vector<HistoryPermission> missing_permissions(const std::vector<PermissionAnswer>& answers);
// Absent whatever the reviews say; else the first review's error; else
// Denied with what is missing; else Allowed.
HistoryAccess access_verdict(CollectorPresence presence, const std::vector<PermissionAnswer>& answers);

boost::asio::awaitable<PermissionAnswer> ask_permissions(kube::Client client,
                                                         HistoryPermission permission,
                                                         nlohmann::json attributes);
boost::asio::awaitable<CollectorPresence> bridge_present(kube::Client client);
// The check itself, without cache or limit.
boost::asio::awaitable<HistoryAccess> check_access_task(std::string context);
// The check as the panel runs it: a fresh cached answer (Absent, Allowed or
// Denied, younger than 180 s) without a request, else the task within 8 s.
boost::asio::awaitable<HistoryAccess> check_access(std::string context);
void forget_access(std::string_view context);

inline constexpr std::chrono::seconds kAccessFresh{180};
inline constexpr std::chrono::seconds kAccessLimit{8};

namespace detail {
using Clock = std::chrono::steady_clock;
// The cache at a given instant (for the tests of its ageing).
std::optional<HistoryAccess> cached_access_at(std::string_view context, Clock::time_point now);
void remember_access_at(std::string_view context, HistoryAccess access, Clock::time_point now);
// The check with a limit of the caller's choosing.
boost::asio::awaitable<HistoryAccess> check_access_within(std::string context, std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace quillfen::history_access
