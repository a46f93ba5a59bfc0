#pragma once
// The cluster reads of the fetch worker: one kind in one context page by
// page, a job (per namespace or cluster-wide), one pass over all jobs, the
// namespaces of a context and the usage read of a context. Asio: include
// from .cpp files only.
#include <mutex>
#include <unordered_map>

#include "app/objects/objects_fetch.hpp"
#include "core/kube/client.hpp"

namespace quillfen::objects_fetch {

// Job-list key to the fingerprint of the last result seen for it; shared by
// every load of one worker.
struct Fingerprints {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::uint64_t> map;
};

inline constexpr std::int64_t kPageLimit = 500;
inline constexpr std::size_t kNamespaceBatch = 4;

// Every page of one kind (500 per page). A kind the server does not serve
// (404 on the first page) gives no rows and no error; a failure on a later
// page keeps the rows read so far and reports the lost page.
kube::Task<ListResult> list_kind(std::string context, std::optional<std::string> ns,
                                 std::string group, std::string version, std::string kind,
                                 std::string plural);
kube::Task<ListResult> list_in_namespace(Job job, std::string ns);
kube::Task<ListResult> list_in_namespaces(Job job, std::vector<std::string> namespaces);
kube::Task<ListResult> list_job(Job job);
kube::Task<ObjectsAnswer> run_jobs(std::vector<Job> jobs, std::uint64_t request_id);
kube::Task<std::pair<std::string, std::expected<std::vector<NamespaceEntry>, std::string>>>
list_namespaces(std::string context);
// True only when the API answers 404 for the object.
kube::Task<bool> object_is_gone(ObjectTarget target);
kube::Task<std::pair<std::string, std::expected<usage::ClusterUsage, std::string>>> read_usage_of(
    std::string context, UsageTarget target);

// Coarsened copy of a reading: small moves of the figures read as equal.
usage::ClusterUsage coarsen_usage(const usage::ClusterUsage& readings, const UsageTarget& target);
// Records the coarsened result and says whether it differs from the last one.
bool usage_changed(std::map<std::string, std::expected<usage::ClusterUsage, std::string>>& last,
                   const std::string& context,
                   const std::expected<usage::ClusterUsage, std::string>& result,
                   const UsageTarget& target);

}  // namespace quillfen::objects_fetch
