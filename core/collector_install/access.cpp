// The history access check: four self-subject access reviews and the
// collector probe at once, under one time limit, with a short answer cache.
#include "core/collector_install/access.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <optional>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/join.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace quillfen::history_access {

namespace {

// Shared by the reviews and the presence probe, so that both ask about the same namespace.
constexpr std::string_view kAccessNs = "quillfen";

// The time comes from a steady clock, so changing the system's time does not age or refresh an
// entry.
struct CacheEntry {
  detail::Clock::time_point stored;
  HistoryAccess access;
};

// Never destroyed: a check finishing on a process-wide runtime, whose
// threads run until the process ends, may still look here at exit.
std::mutex& cache_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Hold cache_mutex() for as long as the map or an iterator into it is used. The transparent
// comparison lets find take a string_view without building a string.
std::map<std::string, CacheEntry, std::less<>>& cache() {
  static auto* c = new std::map<std::string, CacheEntry, std::less<>>;
  return *c;
}

// Access reviews are cluster-scoped, so ask_permissions creates them without a namespace; the
// namespace being asked about travels in the attributes.
const kube::Resource& access_reviews() {
  static const kube::Resource r{"authorization.k8s.io", "v1", "selfsubjectaccessreviews",
                                "SelfSubjectAccessReview", false};
  return r;
}

// What one probe task of the check gives: a review's answer, or the presence.
using Probe = std::variant<PermissionAnswer, CollectorPresence>;

// Wraps the answer in the common Probe type, so that the reviews and the presence probe fit in one
// vector for join_all.
asio::awaitable<Probe> review_probe(kube::Client client, HistoryPermission permission, json attributes) {
  auto op = ask_permissions(std::move(client), permission, std::move(attributes));
  auto answer = co_await std::move(op);
  co_return Probe(std::move(answer));
}

asio::awaitable<Probe> presence_probe(kube::Client client) {
  auto op = bridge_present(std::move(client));
  auto presence = co_await std::move(op);
  co_return Probe(presence);
}

// The check's answer in a type of its own: a race of a variant against the
// timer would merge the variant's alternatives into the race's own.
struct CheckOutcome {
  HistoryAccess access;
};

asio::awaitable<CheckOutcome> wrapped_check(std::string context) {
  auto op = check_access_task(std::move(context));
  auto access = co_await std::move(op);
  co_return CheckOutcome{std::move(access)};
}

// Only these errors prove that an object is absent. A refusal such as 403 says nothing about it.
bool missing_object(const kube::Error& e) { return e.reason() == "NotFound" || e.code() == 404; }

}  // namespace

// Empty parts are left out of the object. For RBAC, a review without a name asks about every
// object of the resource, so the Secret's review gives its name: access to that one Secret is
// enough.
json review_attributes(std::string_view verb, std::string_view resource, std::string_view subresource,
                       std::string_view name) {
  json a = {{"group", ""}, {"namespace", kAccessNs}, {"verb", verb}, {"resource", resource}};
  if (!subresource.empty()) a["subresource"] = subresource;
  if (!name.empty()) a["name"] = name;
  return a;
}

std::vector<json> bridge_access_rules(HistoryPermission permission) {
  switch (permission) {
    case HistoryPermission::Token:
      return {review_attributes("get", "secrets", "", "quillfen-bridge")};
    case HistoryPermission::Pods:
      return {review_attributes("list", "pods", "", "")};
    case HistoryPermission::Forward:
      // A port-forward opened by GET is authorised as "get" and one opened by POST as "create", so
      // both are asked.
      return {review_attributes("get", "pods", "portforward", ""),
              review_attributes("create", "pods", "portforward", "")};
  }
  // Reached only for a value outside the enum.
  return {};
}

// One refusal is enough to miss a permission: Forward with get allowed and create refused is
// missing. Reviews that failed are skipped, so a permission with nothing but failed reviews is
// missing too.
std::vector<HistoryPermission> missing_permissions(const std::vector<PermissionAnswer>& answers) {
  std::vector<HistoryPermission> out;
  for (auto p : {HistoryPermission::Token, HistoryPermission::Pods, HistoryPermission::Forward}) {
    bool answered = false, refused = false;
    for (const auto& a : answers) {
      // `!a.outcome` asks whether the review failed; `*a.outcome` below is the cluster's yes or
      // no. Mixing them up would turn failures into refusals.
      if (a.permission != p || !a.outcome) continue;
      answered = true;
      refused |= !*a.outcome;
    }
    if (refused || !answered) out.push_back(p);
  }
  return out;
}

// The order matters. Errors are looked for before missing permissions, because missing_permissions
// would list a permission whose reviews all failed, and the user would read Denied where the
// cluster gave no answer. Undetermined goes on to the reviews just as Present does.
HistoryAccess access_verdict(CollectorPresence presence, const std::vector<PermissionAnswer>& answers) {
  if (presence == CollectorPresence::Absent) return Absent{};
  for (const auto& a : answers)
    if (!a.outcome) return Failed{a.outcome.error()};
  auto missing = missing_permissions(answers);
  if (!missing.empty()) return Denied{std::move(missing)};
  return Allowed{};
}

asio::awaitable<PermissionAnswer> ask_permissions(kube::Client client, HistoryPermission permission,
                                                  json attributes) {
  json review = {{"apiVersion", "authorization.k8s.io/v1"},
                 {"kind", "SelfSubjectAccessReview"},
                 {"metadata", json::object()},
                 {"spec", {{"resourceAttributes", std::move(attributes)}}}};
  auto op = client.create(access_reviews(), std::nullopt, std::move(review));
  auto created = co_await std::move(op);
  if (!created)
    co_return PermissionAnswer{permission, std::unexpected(fmt::format(
                                               "Could not ask the cluster for your permissions: {}",
                                               created.error().shown_text()))};
  // Stays false unless the reply holds a boolean true in status.allowed, so a reply of an
  // unexpected shape counts as a refusal, not as a failed review.
  bool allowed = false;
  if (created->is_object() && created->contains("status") && (*created)["status"].is_object()) {
    const json& status = (*created)["status"];
    allowed = status.contains("allowed") && status["allowed"].is_boolean() && status["allowed"].get<bool>();
  }
  co_return PermissionAnswer{permission, allowed};
}

// Asks for the Secret first and turns to the Service only when that read failed for a reason other
// than absence. Both reads take metadata only, so the token is not needed to answer.
asio::awaitable<CollectorPresence> bridge_present(kube::Client client) {
  const kube::Resource secrets{"", "v1", "secrets", "Secret", true};
  auto secret_op = client.get_metadata(secrets, std::string(kAccessNs), "quillfen-bridge");
  auto secret = co_await std::move(secret_op);
  if (secret) co_return CollectorPresence::Present;
  if (missing_object(secret.error())) co_return CollectorPresence::Absent;
  // Typically not allowed to read that Secret: the Service tells instead.
  auto service_op = client.get_metadata(kube::resources::services(), std::string(kAccessNs), "quillfen-collector");
  auto service = co_await std::move(service_op);
  if (service) co_return CollectorPresence::Present;
  if (missing_object(service.error())) co_return CollectorPresence::Absent;
  // Neither read settled it, so the verdict is left to the reviews.
  co_return CollectorPresence::Undetermined;
}

// Without a client nothing can be asked, so that failure is the answer. Otherwise the five probes
// run together and access_verdict weighs their results.
asio::awaitable<HistoryAccess> check_access_task(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return Failed{std::move(client.error())};
  std::vector<asio::awaitable<Probe>> probes;
  for (auto p : {HistoryPermission::Token, HistoryPermission::Pods, HistoryPermission::Forward})
    for (auto& attributes : bridge_access_rules(p)) probes.push_back(review_probe(*client, p, std::move(attributes)));
  probes.push_back(presence_probe(*client));
  auto join_op = k8s_join::join_all(std::move(probes));
  auto results = co_await std::move(join_op);
  std::vector<PermissionAnswer> answers;
  CollectorPresence presence = CollectorPresence::Undetermined;
  // The alternative held, not the position in the list, tells a review's answer from the presence.
  for (auto& r : results) {
    if (auto* answer = std::get_if<PermissionAnswer>(&r)) answers.push_back(std::move(*answer));
    if (auto* found = std::get_if<CollectorPresence>(&r)) presence = *found;
  }
  co_return access_verdict(presence, answers);
}

namespace detail {

std::optional<HistoryAccess> cached_access_at(std::string_view context, Clock::time_point now) {
  std::lock_guard lock(cache_mutex());
  auto it = cache().find(context);
  // An entry exactly 180 s old is already stale. It stays in the map until a new answer replaces
  // it or forget_access removes it.
  if (it == cache().end() || now - it->second.stored >= kAccessFresh) return std::nullopt;
  // The copy is made while the lock is still held, so the caller never refers into the shared map.
  return it->second.access;
}

void remember_access_at(std::string_view context, HistoryAccess access, Clock::time_point now) {
  if (std::holds_alternative<Failed>(access)) return;  // a failure is asked again next time
  std::lock_guard lock(cache_mutex());
  // Replaces an older answer for the context and starts its age again from `now`.
  cache().insert_or_assign(std::string(context), CacheEntry{now, std::move(access)});
}

// A fresh cached answer returns before any timer or request is made. `context` is copied into the
// check because it is needed again to store the answer.
asio::awaitable<HistoryAccess> check_access_within(std::string context, std::chrono::milliseconds limit) {
  if (auto cached = cached_access_at(context, Clock::now())) co_return std::move(*cached);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first side to finish cancels the other. Index 0 is the check, index 1 the timer, following
  // the order of the operands.
  auto race = wrapped_check(context) || timer.async_wait(asio::use_awaitable);
  auto raced = co_await std::move(race);
  // Returns before the store below, so a timeout is not cached. The limit is shown in whole
  // seconds: 8000 ms reads as 8 s.
  if (raced.index() == 1)
    co_return Failed{fmt::format("The access check did not finish within {} s",
                                 std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  HistoryAccess access = std::move(std::get<0>(raced).access);
  // Stored before the answer goes anywhere, so a panel that moved on in the
  // meantime still leaves it for the next check.
  remember_access_at(context, access, Clock::now());
  co_return access;
}

}  // namespace detail

asio::awaitable<HistoryAccess> check_access(std::string context) {
  auto op = detail::check_access_within(std::move(context), kAccessLimit);
  co_return co_await std::move(op);
}

// The next check_access for this context then asks the cluster even within the 180 s. A context
// without an entry is left as it is.
void forget_access(std::string_view context) {
  std::lock_guard lock(cache_mutex());
  if (auto it = cache().find(context); it != cache().end()) cache().erase(it);
}

}  // namespace quillfen::history_access
