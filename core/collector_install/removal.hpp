#pragma once
// Taking the collector out of a context, and the preview of what that would
// delete. Both walk the same list of the manifest's objects (newest first,
// the namespace left out), the readers' RoleBindings, the history volume
// data-quillfen-postgres-0, and then decide about the namespace quillfen
// with one rule: it goes only when nothing is left in it that the user put
// there. An object already gone is never a failure, so a removal can simply
// be run again after one that stopped half-way.
//
// `collector_install` (removal): `RemovalItem`, `RemovalPreview`, `ManifestObjectApi`,
// `ForeignObject`, `manifest_object_apis`, `namespace_holds_foreign_objects` (lists fourteen
// kinds of the namespace by their metadata; every pod without the collector's label counts,
// whoever owns it; of the other kinds, everything but the collector's own objects, what they
// own in turn, the cluster's own ConfigMap kube-root-ca.crt, the ServiceAccount default with its
// token Secrets, what is being deleted and the history volume; a kind it cannot list keeps the
// namespace and is named), `removal_preview`, `remove_collector` (with its `RemovalReport`).
// Reads and deletions go one after the other; nothing is cached. The removal logs two info lines
// under quillfen_core::collector_install.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/api_client/resource.hpp"

namespace quillfen::kube {
class Client;
}

namespace quillfen::collector_install {

struct RemovalItem {
  std::string kind;
  std::string name;
  std::string detail;  // a claim's capacity; a reader binding's subjects joined with ", "
  bool operator==(const RemovalItem&) const = default;
};

// Something in the namespace that keeps it: an object, or a kind that could
// not be listed (`checked` false, `name` empty, `why` the failure).
struct ForeignObject {
  std::string kind;
  std::string name;
  bool checked = true;
  std::string why;
  bool operator==(const ForeignObject&) const = default;
};

struct RemovalPreview {
  std::vector<RemovalItem> items;
  bool namespace_kept = false;  // the namespace exists and holds what keeps it
  std::vector<ForeignObject> kept_by;
  bool operator==(const RemovalPreview&) const = default;
};

struct ManifestObjectApi {
  kube::Resource api;  // namespaced in quillfen when the resource is namespaced
  std::string kind;
  std::string name;
};

// The manifest's objects the cluster serves, in reverse manifest order,
// the Namespace left out; the manifest as rendered with logs kept, so the
// list holds whatever any install could have made.
boost::asio::awaitable<std::expected<std::vector<ManifestObjectApi>, std::string>> manifest_object_apis(
    kube::Client client);

// What keeps the namespace, given what the removal deletes itself (kind and
// name pairs: the manifest's objects and the reader bindings); empty when the
// namespace may go. A namespace that does not exist holds nothing.
boost::asio::awaitable<std::vector<ForeignObject>> namespace_holds_foreign_objects(
    kube::Client client, std::vector<std::pair<std::string, std::string>> removed);

boost::asio::awaitable<std::expected<RemovalPreview, std::string>> removal_preview(std::string context);

// What a removal did: what was deleted, joined with ", " (empty when nothing
// was there), and what kept the namespace (empty when it went or was absent).
struct RemovalReport {
  std::string removed;
  std::vector<ForeignObject> kept_by;
  bool operator==(const RemovalReport&) const = default;
};
boost::asio::awaitable<std::expected<RemovalReport, std::string>> remove_collector(std::string context);

}  // namespace quillfen::collector_install
