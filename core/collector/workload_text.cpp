/*
 * Turns the JSON text of a list into one Workload per item, picking out only the members it needs.
 * workloads_of_list checks the outer shape and fails the whole answer if that is wrong. Inside an
 * item, workload_in is lenient: a member that is missing or of another kind leaves its field
 * empty. The small helpers above it all go through last_member, so repeated names are settled the
 * same way everywhere.
 */
#include "core/collector/workload_text.hpp"

#include <optional>
#include <utility>

#include "core/strict_json.hpp"

namespace quillfen::collector {

namespace {

namespace sj = strict_json;

// The last member named `key` of an object (nothing for any other value):
// the member a whole object keeps when a name comes twice.
std::optional<sj::Value> last_member(const sj::Value& v, std::string_view key) {
  std::optional<sj::Value> found;
  for (const sj::Member& m : v.members())
    if (m.key_is(key)) found = m.value();
  return found;
}

// The kind is tested on the last member only: an object followed by a null of the same name gives
// nothing.
std::optional<sj::Value> object_of(const sj::Value& v, std::string_view key) {
  auto m = last_member(v, key);
  return m && m->kind() == sj::Kind::Object ? m : std::nullopt;
}

std::optional<std::string> text_of(const sj::Value& v, std::string_view key) {
  auto m = last_member(v, key);
  return m && m->kind() == sj::Kind::String ? std::optional(m->string()) : std::nullopt;
}

// An integer as a whole object reads it into 64 signed bits.
std::optional<std::int64_t> integer_of(const sj::Value& v, std::string_view key) {
  auto m = last_member(v, key);
  if (!m) return std::nullopt;
  // Values above the signed range wrap: 18446744073709551615 becomes -1.
  if (m->kind() == sj::Kind::Unsigned) return static_cast<std::int64_t>(m->unsigned_value());
  if (m->kind() == sj::Kind::Signed) return m->signed_value();
  return std::nullopt;
}

Workload workload_in(const sj::Value& object) {
  Workload w;
  if (auto meta = object_of(object, "metadata")) {
    w.namespace_ = text_of(*meta, "namespace").value_or(std::string());
    w.name = text_of(*meta, "name").value_or(std::string());
    w.generation = integer_of(*meta, "generation");
    if (auto annotations = object_of(*meta, "annotations"))
      w.revision = text_of(*annotations, "deployment.kubernetes.io/revision");
  }
  // Each step down needs the one before it, so a gap anywhere on the path leaves `images` empty.
  auto spec = object_of(object, "spec");
  auto tmpl = spec ? object_of(*spec, "template") : std::nullopt;
  auto tmpl_spec = tmpl ? object_of(*tmpl, "spec") : std::nullopt;
  auto containers = tmpl_spec ? last_member(*tmpl_spec, "containers") : std::nullopt;
  // A container without a text image adds nothing, so `images` can be shorter than the container
  // list.
  if (containers && containers->kind() == sj::Kind::Array)
    for (const sj::Value& c : containers->items())
      if (auto image = text_of(c, "image")) w.images.push_back(std::move(*image));
  auto status = object_of(object, "status");
  auto conditions = status ? last_member(*status, "conditions") : std::nullopt;
  // Here every condition adds a pair, even when one or both of its times are missing.
  if (conditions && conditions->kind() == sj::Kind::Array)
    for (const sj::Value& c : conditions->items())
      w.condition_times.emplace_back(text_of(c, "lastUpdateTime"),
                                     text_of(c, "lastTransitionTime"));
  return w;
}

}  // namespace

std::expected<std::vector<Workload>, std::string> workloads_of_list(std::string_view text) {
  auto doc = sj::parse_borrowed(text);
  if (!doc) return std::unexpected(doc.error().text());
  const sj::Value& root = doc->root;
  if (root.kind() != sj::Kind::Object) return std::unexpected("the answer is not a JSON object");
  auto items = last_member(root, "items");
  if (!items) return std::unexpected("the answer is not a list: no items");
  // Null passes as a list without items, while an absent `items` has already failed above.
  if (items->kind() != sj::Kind::Array && items->kind() != sj::Kind::Null)
    return std::unexpected("the list's items are not an array");
  std::vector<Workload> out;
  out.reserve(items->size());
  for (const sj::Value& item : items->items()) out.push_back(workload_in(item));
  return out;
}

}  // namespace quillfen::collector
