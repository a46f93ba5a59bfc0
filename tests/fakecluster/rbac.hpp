// Authorization from the RBAC objects the cluster holds: a RoleBinding or
// ClusterRoleBinding that names a user (or one of the user's groups, or a
// service account by its user name) gives that user the rules of its Role or
// ClusterRole, a RoleBinding's within its own namespace. This comes on top
// of each user's fixed rule table, so a binding a test creates changes what
// the user may do, as it would on a real cluster.
#pragma once

#include <string>
#include <vector>

#include "tests/fakecluster/cluster.hpp"

namespace quillfen::fakecluster {

// The rules the stored bindings give `name` with `groups` (the
// authenticated group is added here).
std::vector<Rule> stored_rules(const FakeCluster::Impl& cluster, const std::string& name,
                               std::vector<std::string> groups);

// The user with the stored rules added to its own.
User with_stored_rules(const FakeCluster::Impl& cluster, User user);

// The user a SubjectAccessReview asks about: spec.user (with the fixed rules
// of the user of that name, when there is one) and spec.groups.
User review_subject(const FakeCluster::Impl& cluster, const json& review);

}  // namespace quillfen::fakecluster
