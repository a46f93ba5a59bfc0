/*
 * Gives a kubelet failure as the reason only when the metrics API did not answer.
 */
#include "core/usage/unavailable.hpp"

namespace quillfen::usage {

std::optional<std::pair<UsageFailureKind, std::string>> unavailable_reason(
    const ClusterUsage& usage) {
  if (usage.metrics_api_answered) return std::nullopt;
  switch (usage.kubelet.kind) {
    case KubeletSourceStatus::Kind::Forbidden:
      return std::make_pair(UsageFailureKind::Access, usage.kubelet.text);
    case KubeletSourceStatus::Kind::Unreachable:
      return std::make_pair(UsageFailureKind::Unreachable, usage.kubelet.text);
    // Naming these two kinds instead of a default lets compiler switch warnings point out a new
    // kind.
    case KubeletSourceStatus::Kind::NoNodes:
    case KubeletSourceStatus::Kind::Available:
      break;
  }
  return std::nullopt;
}

}  // namespace quillfen::usage
