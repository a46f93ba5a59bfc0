// Which RoleBindings point at the reader Role and whom they bind, read from
// the objects the API server sends.
#include "core/collector_install/reader_bindings.hpp"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "core/json_member.hpp"

namespace quillfen::history_access {

using nlohmann::json;

namespace {

// A member of another type than text (a broken or hostile server's) reads
// as absent: the empty text.
std::string_view text_of(const json& o, std::string_view key) {
  // The returned view points into the string stored inside `o`, so it holds only while that object
  // lives unchanged. subject_of copies it into its own strings for that reason.
  const json* v = json_member::member(&o, key);
  return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>())
                             : std::string_view();
}

}  // namespace

// The positions follow the values of SubjectKind, because kind_name uses the enum value as the
// index: ServiceAccount = 2 gives the third text.
const std::array<std::string_view, 3>& subject_kind_names() {
  static const std::array<std::string_view, 3> names = {"User", "Group", "ServiceAccount"};
  return names;
}

std::string_view kind_name(SubjectKind kind) {
  return subject_kind_names()[static_cast<std::size_t>(kind)];
}

// All three texts must match exactly, case included. A ClusterRole of the same name fails on
// `kind`, and a binding without a roleRef is no match.
bool points_at_reader_role(const json& binding) {
  const json* ref = json_member::member(&binding, "roleRef");
  return ref && text_of(*ref, "kind") == "Role" && text_of(*ref, "name") == kReaderRole &&
         text_of(*ref, "apiGroup") == kRbacGroup;
}

std::optional<ReaderSubject> subject_of(const json& subject) {
  const std::string_view kind = text_of(subject, "kind");
  ReaderSubject out;
  if (kind == "User")
    out.kind = SubjectKind::User;
  else if (kind == "Group")
    out.kind = SubjectKind::Group;
  else if (kind == "ServiceAccount")
    out.kind = SubjectKind::ServiceAccount;
  else
    return std::nullopt;
  out.name = text_of(subject, "name");
  // The namespace is read for a service account only. subject_from_input leaves it empty in the
  // same cases, so the two results can be compared with ==.
  if (out.kind == SubjectKind::ServiceAccount) out.namespace_ = text_of(subject, "namespace");
  return out;
}

std::vector<ReaderBinding> reader_bindings(const std::vector<json>& items) {
  std::vector<ReaderBinding> out;
  for (const auto& item : items) {
    if (!points_at_reader_role(item)) continue;
    const json* meta = json_member::member(&item, "metadata");
    const json* name = json_member::member(meta, "name");
    // The name is what a later delete goes by, so an entry without one is skipped. An entry
    // without subjects is kept, with an empty list.
    if (!name || !name->is_string()) continue;
    ReaderBinding b{name->get<std::string>(), {}};
    if (const json* subjects = json_member::member(&item, "subjects");
        subjects && subjects->is_array())
      for (const auto& s : *subjects)
        if (auto subject = subject_of(s)) b.subjects.push_back(std::move(*subject));
    out.push_back(std::move(b));
  }
  // Sorting by name makes the order independent of the one the server sent.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  return out;
}

}  // namespace quillfen::history_access
