/*
 * Builds one context's diagnostics from lists already read, then folds the contexts into a report.
 * context_diagnostics needs the pods and fails without them; any other list that could not be read
 * costs only its own findings and leaves a line in the read errors. It gets the workload, service,
 * claim and configuration findings from cause_data_from and adds the per-pod causes itself.
 * add_outcome appends each context's result to the report, or a single error line when the context
 * failed. Lists are moved out along the way, so the inputs are spent afterwards.
 */
#include "core/diag/assemble.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/diag/causes.hpp"
#include "core/diag/object_read.hpp"
#include "core/diag/sections.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_causes {

GatheredCauses cause_data_from(const std::string& context, diagnostics::CauseLists& l) {
  GatheredCauses out;
  // Moves a list out, or notes the failure and gives an empty list, so the finders below run
  // either way and find nothing in what was not read. Take each list once, as its contents are
  // gone afterwards.
  auto take = [&](diagnostics::Listed& listed, const char* what) -> Objects {
    if (listed) return std::move(*listed);
    out.failed_reads.push_back(fmt::format("{}: {} unavailable ({})", context, what, listed.error()));
    return {};
  };
  Objects deployments = take(l.deployments, "Deployments");
  Objects replica_sets = take(l.replica_sets, "ReplicaSets");
  Objects jobs = take(l.jobs, "Jobs");
  Objects services = take(l.services, "Services");
  Objects ingresses = take(l.ingresses, "Ingresses");
  Objects claims = take(l.claims, "PersistentVolumeClaims");
  // Stays empty when the classes could not be read, which claim_findings must be able to tell from
  // a cluster that has no classes; an empty list from take would blur the two.
  std::optional<Objects> classes;
  if (l.storage_classes)
    classes = std::move(*l.storage_classes);
  else
    out.failed_reads.push_back(fmt::format(
        "{}: StorageClasses unavailable ({}); claims could not be checked against their class",
        context, l.storage_classes.error()));
  Objects config_maps = take(l.config_maps, "ConfigMaps");
  Objects secrets = take(l.secrets, "Secrets");

  out.data.rollouts = rollout_findings(context, deployments, replica_sets);
  out.data.jobs.reserve(jobs.size());
  for (const auto& job : jobs) out.data.jobs.push_back(job_summary(context, job));
  if (l.endpoint_slices) {
    out.data.services =
        service_endpoint_findings(context, services, *l.endpoint_slices, ingresses);
  } else {
    // Without the slices every Service would look as if it had no ready
    // endpoint: leave the services out and say why.
    out.failed_reads.push_back(fmt::format(
        "{}: EndpointSlices unavailable ({}); Services without ready endpoints could not be "
        "checked",
        context, l.endpoint_slices.error()));
  }
  out.data.claims = claim_findings(context, claims, classes);
  out.data.config_changes = config_changes(context, "ConfigMap", config_maps);
  auto secret_changes = config_changes(context, "Secret", secrets);
  diag_read::append_moved(out.data.config_changes, secret_changes);
  return out;
}

}  // namespace quillfen::diag_causes

namespace quillfen::diagnostics {

std::expected<ContextDiagnostics, std::string> context_diagnostics(const std::string& context,
                                                                   ContextLists& lists) {
  // The only failure that ends the context.
  if (!lists.pods) return std::unexpected(lists.pods.error());
  ContextDiagnostics out;
  // A reference, not a move: the rows, the per-pod causes and perhaps the node rows all read these
  // records. cause_data_from below spends lists.causes only.
  const diag_records::PodRecords& pods = *lists.pods;
  out.pods = pod_rows(context, pods, lists.usage.pods);
  diag_causes::GatheredCauses causes = diag_causes::cause_data_from(context, lists.causes);
  out.cause_data = std::move(causes.data);
  // Has to follow the assignment of cause_data, which replaces the whole struct and would wipe
  // causes added earlier. There is one entry per pod, in the order of the pods.
  out.cause_data.pod_causes.reserve(pods.size());
  for (const auto& pod : pods)
    out.cause_data.pod_causes.push_back(diag_causes::pod_cause_data(context, pod));
  if (lists.nodes) {
    // The cluster-wide pod records are preferred for the node rows; without them the pods of this
    // context's own list stand in.
    out.nodes = lists.cluster_pods
                    ? node_rows(context, *lists.nodes,
                                std::span<const diag_records::PodLoadRecord>(*lists.cluster_pods),
                                lists.usage.nodes)
                    : node_rows(context, *lists.nodes, diag_records::PodView(pods),
                                lists.usage.nodes);
  } else {
    out.read_errors.push_back(
        fmt::format("{}: Nodes unavailable ({})", context, lists.nodes.error()));
  }
  if (lists.events) {
    out.events = event_rows(context, *lists.events);
  } else {
    out.read_errors.push_back(
        fmt::format("{}: Events unavailable ({})", context, lists.events.error()));
  }
  out.usage_state = usage_state(context, lists.usage);
  // These lines already start with the context, as do the Nodes and Events lines before them, so
  // add_outcome passes them on without a prefix.
  for (auto& line : causes.failed_reads) out.read_errors.push_back(std::move(line));
  out.read_instead = std::move(lists.read_instead);
  return out;
}

void add_outcome(DiagnosticsReport& report, const std::string& context,
                 std::expected<ContextDiagnostics, std::string> outcome) {
  // A failed context adds its one line and nothing else; what other contexts put in the report
  // stays.
  if (!outcome) {
    report.errors.push_back(fmt::format("{}: {}", context, outcome.error()));
    return;
  }
  diag_read::append_moved(report.nodes, outcome->nodes);
  diag_read::append_moved(report.pods, outcome->pods);
  diag_read::append_moved(report.events, outcome->events);
  diag_causes::merge(report.cause_data, std::move(outcome->cause_data));
  report.usage_states.push_back(std::move(outcome->usage_state));
  diag_read::append_moved(report.errors, outcome->read_errors);
  if (outcome->read_instead) report.read_instead.push_back(std::move(*outcome->read_instead));
}

std::string generated_now() { return k8s_time::now_rfc3339(k8s_time::Offset::Zero); }

}  // namespace quillfen::diagnostics
