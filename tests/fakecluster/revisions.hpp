// The revisions the StatefulSet and DaemonSet controllers keep of their
// sets: one ControllerRevision per distinct pod template, named after the
// set and the template's hash, owned by the set, labelled with its
// template's labels and the hash, holding the template as the patch
// `kubectl rollout history --revision` and `rollout undo` apply, and
// numbered in the order the templates came (a template put back takes the
// next number). `kubectl rollout history` lists them.
#pragma once

#include <optional>
#include <string>

#include "tests/fakecluster/cluster.hpp"

namespace quillfen::fakecluster {

// "<set>-<hash>" of the set's current template.
std::string set_revision_name(const json& set);

// Gives the set (of `set_type`, a StatefulSet or a DaemonSet) a revision
// of its current template. One made now is stamped `made_at` when given
// (a set the scenario starts with: its template came with it).
void keep_set_revision(FakeCluster::Impl& cluster, const ResourceType& set_type, const json& set,
                       const std::optional<std::string>& made_at = std::nullopt);

}  // namespace quillfen::fakecluster
