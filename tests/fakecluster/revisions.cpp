/*
 * Recognises a template by name instead of comparing contents: the name ends in the template's
 * hash, so a set whose template has not changed leads back to the revision already stored.
 * keep_set_revision goes once through the revisions the set owns, taking the highest number and
 * any revision of that name. It then leaves the match alone, renumbers it, or adds a new revision.
 */
#include "tests/fakecluster/revisions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tests/fakecluster/controller.hpp"

namespace quillfen::fakecluster {

namespace {

std::string template_hash(const json& set) {
  return pod_template_hash(set.value("spec", json::object()).value("template", json::object()));
}

}  // namespace

std::string set_revision_name(const json& set) {
  return set["metadata"].value("name", "") + "-" + template_hash(set);
}

void keep_set_revision(FakeCluster::Impl& c, const ResourceType& set_type, const json& set,
                       const std::optional<std::string>& made_at) {
  auto cr_t = c.find_type("apps", "v1", "controllerrevisions");
  if (!cr_t || set["metadata"].contains("deletionTimestamp")) return;
  const std::string ns = set["metadata"].value("namespace", "");
  const std::string uid = set["metadata"].value("uid", "");
  const std::string name = set_revision_name(set);
  // Stays 0 when the set owns no revision yet, which gives its first one the number 1.
  std::int64_t highest = 0;
  std::optional<json> same;
  for (const auto& r : c.store.list(*cr_t, ns)) {
    if (!owned_by(r, uid)) continue;
    highest = std::max<std::int64_t>(highest, r.value("revision", 0L));
    if (r["metadata"].value("name", "") == name) same = r;
  }
  // With templates A, B and C numbered 1, 2 and 3, going back to A makes it 4. A match that
  // already has the highest number is not written at all, so repeated calls for one template
  // change nothing.
  if (same) {
    // Back to a template it had before: that revision is the newest again.
    if (same->value("revision", 0L) < highest)
      (void)c.store.modify(*cr_t, ns, name, [&](json o) -> Result<> {
        o["revision"] = highest + 1;
        o["metadata"].erase("resourceVersion");
        return o;
      });
    return;
  }
  json tmpl = set.value("spec", json::object()).value("template", json::object());
  json labels = tmpl.value("metadata", json::object()).value("labels", json::object());
  labels["controller.kubernetes.io/hash"] = template_hash(set);
  if (set_type.kind == "DaemonSet") labels["controller-revision-hash"] = template_hash(set);
  tmpl["$patch"] = "replace";
  json metadata = {{"name", name},
                   {"namespace", ns},
                   {"labels", labels},
                   {"ownerReferences", {owner_ref("apps/v1", set_type.kind, set)}}};
  json revision = {{"apiVersion", "apps/v1"},
                   {"kind", "ControllerRevision"},
                   {"metadata", metadata},
                   {"data", {{"spec", {{"template", tmpl}}}}},
                   {"revision", highest + 1}};
  if (made_at) {
    revision["metadata"]["creationTimestamp"] = *made_at;
    c.store.put(*cr_t, std::move(revision));
  } else {
    (void)c.store.create(*cr_t, std::move(revision));
  }
}

}  // namespace quillfen::fakecluster
