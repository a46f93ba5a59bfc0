// Which containers' last log lines the diagnostics load reads.
#include <algorithm>

#include "app/diag_model/causes.hpp"
#include "app/ui/diag_text.hpp"

namespace quillfen::diag_logic {

namespace {
// One cap shared by the failed Jobs and the crash looping pods; the Jobs are served first.
constexpr std::size_t kMaxTargets = 8;
}

std::vector<diag_causes::LogTarget> log_targets(const diagnostics::DiagnosticsReport& report) {
  std::vector<diag_causes::LogTarget> out;
  const auto& data = report.cause_data;
  for (const auto* job : failed_jobs(data.jobs)) {
    if (out.size() >= kMaxTargets) break;
    auto pods = job_pods(data.pod_causes, *job);
    if (pods.empty()) continue;
    // The newest pod, the undated ones last.
    const PodCauseData* newest = nullptr;
    std::optional<std::int64_t> newest_at;
    for (const auto* p : pods) {
      const auto at = p->created ? diag_text::stamp_ms(*p->created) : std::nullopt;
      // The first pod is taken whatever its date, so newest is set once the loop ends. A dated pod
      // replaces an undated one, and equal times keep the earlier: undated, 100, 100, 50 picks the
      // second pod.
      if (newest == nullptr || (at && (!newest_at || *at > *newest_at))) {
        newest = p;
        newest_at = at;
      }
    }
    for (const auto& c : newest->containers)
      if (c.termination && c.termination->exit_code != 0) {
        // At most one container per Job, the first with a non-zero exit code. The last field is
        // false because a current termination exists; the pod loop below passes true when there is
        // none.
        out.push_back({newest->context, newest->namespace_, newest->name, c.name, false});
        break;
      }
  }
  // When the Jobs already fill the list, the cause context is not built at all.
  if (out.size() >= kMaxTargets) {
    out.resize(kMaxTargets);
    return out;
  }
  // Only the pod records are looked up here; no event index is needed.
  const CauseInputs inputs{report.pods, {}, {}, &data, nullptr, 0};
  const CauseContext ctx(inputs, i18n::Language::En);
  for (const auto& row : report.pods) {
    if (out.size() >= kMaxTargets) break;
    const auto classes = container_problem_kind(row);
    if (std::find(classes.begin(), classes.end(), ProblemClass::Crashloop) == classes.end()) continue;
    const PodCauseData* pod = ctx.pod(row.context, row.namespace_, row.name);
    if (pod == nullptr) continue;
    if (auto crashing = crashing_container(*pod))
      out.push_back({pod->context, pod->namespace_, pod->name, crashing->container->name,
                     !crashing->container->termination.has_value()});
  }
  return out;
}

}  // namespace quillfen::diag_logic
