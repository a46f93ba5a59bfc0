// The history's reader bindings: any JSON document (a RoleBinding or a list
// of them) read by reader_bindings, points_at_reader_role and subject_of.
// A binding is listed exactly when its roleRef names the reader Role and it
// has a name; the list holds the bindings' own names in order, each with its
// own subjects of the three kinds, names as the binding wrote them.
#include <algorithm>
#include <string>
#include <vector>

#include "core/bounded_json.hpp"
#include "core/collector_install/reader_bindings.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using nlohmann::json;
namespace history_access = quillfen::history_access;

const json* member_at(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it != o.end() ? &*it : nullptr;
}

bool text_is(const json* o, const char* key, std::string_view want) {
  const json* v = o ? member_at(*o, key) : nullptr;
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

std::string text_or_empty(const json& o, const char* key) {
  const json* v = member_at(o, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The subjects the target expects of a binding's "subjects".
std::vector<history_access::ReaderSubject> own_subjects(const json& binding) {
  std::vector<history_access::ReaderSubject> out;
  const json* subjects = member_at(binding, "subjects");
  if (!subjects || !subjects->is_array()) return out;
  const auto& kinds = history_access::subject_kind_names();
  for (const auto& s : *subjects) {
    const json* kind = member_at(s, "kind");
    if (!kind || !kind->is_string()) continue;
    const auto k = std::find(kinds.begin(), kinds.end(), kind->get_ref<const std::string&>());
    if (k == kinds.end()) continue;
    history_access::ReaderSubject subject;
    subject.kind = static_cast<history_access::SubjectKind>(k - kinds.begin());
    subject.name = text_or_empty(s, "name");
    if (subject.kind == history_access::SubjectKind::ServiceAccount)
      subject.namespace_ = text_or_empty(s, "namespace");
    out.push_back(std::move(subject));
  }
  return out;
}

}  // namespace

QUILLFEN_FUZZ_TARGET(reader_bindings) {
  const auto doc = quillfen::bounded_json::parse(quillfen::fuzz::text_of(data, size));
  if (!doc) return 0;
  std::vector<json> items;
  if (const json* list = member_at(*doc, "items"); list && list->is_array())
    items.assign(list->begin(), list->end());
  else
    items.push_back(*doc);

  std::vector<history_access::ReaderBinding> want;
  for (const auto& item : items) {
    const json* ref = member_at(item, "roleRef");
    const bool reader = ref && ref->is_object() && text_is(ref, "kind", "Role") &&
                        text_is(ref, "name", history_access::kReaderRole) &&
                        text_is(ref, "apiGroup", history_access::kRbacGroup);
    QUILLFEN_FUZZ_CHECK(history_access::points_at_reader_role(item) == reader);
    if (const json* subjects = member_at(item, "subjects"); subjects && subjects->is_array())
      for (const auto& s : *subjects) {
        const auto subject = history_access::subject_of(s);
        QUILLFEN_FUZZ_CHECK(!subject || subject->name == text_or_empty(s, "name"));
      }
    const json* meta = member_at(item, "metadata");
    const json* name = meta ? member_at(*meta, "name") : nullptr;
    if (reader && name && name->is_string())
      want.push_back({name->get<std::string>(), own_subjects(item)});
  }
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return a.binding < b.binding; });

  const auto got = history_access::reader_bindings(items);
  QUILLFEN_FUZZ_CHECK(got.size() <= items.size());
  QUILLFEN_FUZZ_CHECK(got.size() == want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    QUILLFEN_FUZZ_CHECK(got[i].binding == want[i].binding);
    // Two bindings of one name (a list never holds them) may come in either order.
    if (std::count_if(want.begin(), want.end(),
                      [&](const auto& w) { return w.binding == got[i].binding; }) == 1)
      QUILLFEN_FUZZ_CHECK(got[i].subjects == want[i].subjects);
  }
  return 0;
}
