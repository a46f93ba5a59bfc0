#pragma once
// Plain records of the resource catalogue that views pass around. Light
// header: no Asio.
#include <optional>
#include <string>
#include <vector>

#include "core/object_summary.hpp"

namespace quillfen {

// One context of the kubeconfig.
struct KubeContextInfo {
  std::string name;
  std::optional<std::string> cluster;
  std::optional<std::string> user;
  std::optional<std::string> namespace_;  // the context's default namespace
  std::optional<std::string> server;      // the API server of its cluster
  bool current = false;                   // the kubeconfig's current-context

  bool operator==(const KubeContextInfo&) const = default;
};

// The identity of one object as views and workers pass it.
struct ObjectTarget {
  std::string context;
  std::optional<std::string> namespace_;  // absent for cluster-scoped objects
  std::string kind;
  std::string name;
  std::string group;  // empty for the core group
  std::string version;
  std::string plural;

  bool operator==(const ObjectTarget&) const = default;
};

}  // namespace quillfen
