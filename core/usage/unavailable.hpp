#pragma once
// Why a context's live usage has no values although the kubelets were
// asked: refused access, or no kubelet answered.
//
// `usage` (unavailable): `unavailable_reason`: why a context's usage has no values (refused
// access, no kubelet answered).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/usage/types.hpp"

namespace quillfen::usage {

enum class UsageFailureKind : std::uint8_t { Access, Unreachable };

// Nothing when the metrics API served the reading or a kubelet answered;
// Access with the refusal's message; Unreachable with the reason (possibly
// empty).
std::optional<std::pair<UsageFailureKind, std::string>> unavailable_reason(
    const ClusterUsage& usage);

}  // namespace quillfen::usage
