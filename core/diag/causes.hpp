#pragma once
// The cause material of one context, built from the lists it answered:
// which ReplicaSets a Deployment owns, whether a Service has ready
// endpoints and which Ingresses route to it, whether a claim's
// StorageClass exists, when a ConfigMap or Secret last changed, what a Job
// says about its failure, and the extract of each pod that explains why it
// fails. Pure: no reads, no logging, no failure.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/diag/pod_records.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diag_causes {

using Objects = std::vector<nlohmann::json>;

// ---- findings ---------------------------------------------------------

// One summary per Deployment, in list order.
std::vector<RolloutSummary> rollout_findings(const std::string& context, const Objects& deployments,
                                             const Objects& replica_sets);
// The ReplicaSet sits in the Deployment's namespace and names it as owner.
bool owned_by_deployment(const nlohmann::json& replica_set, const std::string& ns,
                         const std::string& name);
// The "deployment.kubernetes.io/revision" annotation as a number; 0 when
// absent or not a whole signed decimal in the 64-bit range.
std::int64_t owner_revision(const nlohmann::json& replica_set);

// One entry per Service that selects pods (not ExternalName, selector set).
std::vector<ServiceCauseData> service_endpoint_findings(const std::string& context,
                                                       const Objects& services,
                                                       const Objects& endpoint_slices,
                                                       const Objects& ingresses);

// One entry per claim; `storage_classes` absent when they could not be read.
std::vector<ClaimCauseData> claim_findings(const std::string& context, const Objects& claims,
                                           const std::optional<Objects>& storage_classes);

// The objects (their metadata) changed at least two seconds after they
// were created, with the newest managed-fields time.
std::vector<ConfigChange> config_changes(const std::string& context, const std::string& kind,
                                         const Objects& metadata);

JobSummary job_summary(const std::string& context, const nlohmann::json& job);

// ---- pods -------------------------------------------------------------

PodCauseData pod_cause_data(const std::string& context, const diag_records::PodRecord& pod);
// Each container of the spec, in order, joined with the first status of its
// name.
std::vector<ContainerCauseData> container_cause_data(
    const std::vector<diag_records::ContainerSpecRecord>& containers,
    const std::vector<diag_records::ContainerStatusRecord>& statuses);
TerminationInfo termination_info(const diag_records::TerminatedRecord& terminated);

// The same of parsed values, by the records' reading rule.
PodCauseData pod_cause_data(const std::string& context, const nlohmann::json& pod);
std::vector<ContainerCauseData> container_cause_data(const nlohmann::json* containers,
                                                     const nlohmann::json* statuses);
TerminationInfo termination_info(const nlohmann::json& terminated);
std::optional<ProbeSpec> probe_spec(const nlohmann::json* probe);
std::vector<std::string> node_selector_texts(const nlohmann::json* node_selector);

}  // namespace quillfen::diag_causes
