/*
 * Reads a pod's stored observations through an awaited store call and parses each detail text into
 * a moment, turning both a failed read and unreadable texts into log warnings instead of errors.
 */
#include "core/history_store/pod_moments.hpp"

#include "core/history_store/async.hpp"
#include "core/log.hpp"

namespace quillfen::history_query {

std::vector<PodMoment> moments_of(const std::vector<Observation>& observations) {
  std::vector<PodMoment> out;
  out.reserve(observations.size());
  size_t skipped = 0;
  for (const auto& o : observations) {
    if (auto m = PodMoment::parse(o.detail)) {
      out.push_back(std::move(*m));
    } else {
      ++skipped;
    }
  }
  // Counting first gives one warning for the whole list instead of one for each bad text.
  if (skipped) {
    log::warn("quillfen_core::history_query", "Skipped {} stored pod moments that do not read",
              skipped);
  }
  return out;
}

kube::Task<std::vector<PodMoment>> local_pod_moments(std::string context, std::string namespace_,
                                                     std::string pod) {
  // pod is not moved like the other two, because the failure message below still names it.
  auto read_op = local_pod_observations(std::move(context), std::move(namespace_), pod);
  auto read = co_await std::move(read_op);
  if (!read) {
    // The answer has no room for the failure: it shows as no stored moments.
    log::warn("quillfen_core::history_query", "Could not read the stored moments of pod {}: {}",
              pod, read.error());
    co_return std::vector<PodMoment>{};
  }
  co_return moments_of(*read);
}

}  // namespace quillfen::history_query
