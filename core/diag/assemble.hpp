#pragma once
// One context's lists, read once, and what the report and the timeline
// make of them: the cause material with the reads that failed, the
// context's contribution to the report, and the report assembled from the
// contexts' outcomes in request order. Pure, so that a report is built and
// tested from lists already read.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diagnostics {

using Objects = std::vector<nlohmann::json>;
using Listed = std::expected<Objects, std::string>;

// The lists the cause material is built from.
struct CauseLists {
  Listed deployments, replica_sets, jobs, services, endpoint_slices, ingresses, claims,
      storage_classes, config_maps, secrets;
};

// Everything one context answered.
struct ContextLists {
  Listed nodes;
  diag_records::ListedPods pods;                         // of the requested namespaces
  // The cluster-wide pods' node load, read only when namespaces were requested.
  std::optional<diag_records::PodLoadRecords> cluster_pods;
  diag_records::ListedEvents events;
  usage::ClusterUsage usage;
  CauseLists causes;
  Listed controller_revisions;  // read only for the timeline
  // Set when the lists across the cluster were refused and these are of the
  // namespaces the user may read instead.
  std::optional<ReadInstead> read_instead;
};

// The context's contribution; the pod list's error when it could not be
// read. Consumes the lists.
std::expected<ContextDiagnostics, std::string> context_diagnostics(const std::string& context,
                                                                   ContextLists& lists);

// Appends one context's outcome to the report, in request order: its
// failure as "{context}: {message}", or its rows, cause material, usage
// state and the lines of the reads that failed inside it.
void add_outcome(DiagnosticsReport& report, const std::string& context,
                 std::expected<ContextDiagnostics, std::string> outcome);

// The current time as the report writes it ("+00:00").
std::string generated_now();

}  // namespace quillfen::diagnostics

namespace quillfen::diag_causes {

struct GatheredCauses {
  CauseData data;                        // pod_causes empty
  std::vector<std::string> failed_reads;  // "{context}: {kind} unavailable ({message})"
};

// The cause material of one context from its lists (consumed).
GatheredCauses cause_data_from(const std::string& context, diagnostics::CauseLists& lists);

}  // namespace quillfen::diag_causes
