// Which RoleBindings point at the reader Role and whom they bind, read from
// the objects the API server sends.
#include "core/collector_install/reader_bindings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quillfen::history_access {

using nlohmann::json;

const std::array<std::string_view, 3>& subject_kind_names() {
  static const std::array<std::string_view, 3> names = {"User", "Group", "ServiceAccount"};
  return names;
}

std::string_view kind_name(SubjectKind kind) {
  return subject_kind_names()[static_cast<std::size_t>(kind)];
}

bool points_at_reader_role(const json& binding) {
  if (!binding.is_object() || !binding.contains("roleRef") || !binding["roleRef"].is_object())
    return false;
  const json& ref = binding["roleRef"];
  return ref.value("kind", "") == "Role" && ref.value("name", "") == kReaderRole &&
         ref.value("apiGroup", "") == kRbacGroup;
}

std::optional<ReaderSubject> subject_of(const json& subject) {
  if (!subject.is_object()) return std::nullopt;
  const std::string kind = subject.value("kind", "");
  ReaderSubject out;
  if (kind == "User")
    out.kind = SubjectKind::User;
  else if (kind == "Group")
    out.kind = SubjectKind::Group;
  else if (kind == "ServiceAccount")
    out.kind = SubjectKind::ServiceAccount;
  else
    return std::nullopt;
  out.name = subject.value("name", "");
  if (out.kind == SubjectKind::ServiceAccount) out.namespace_ = subject.value("namespace", "");
  return out;
}

std::vector<ReaderBinding> reader_bindings(const std::vector<json>& items) {
  std::vector<ReaderBinding> out;
  for (const auto& item : items) {
    if (!points_at_reader_role(item)) continue;
    const json meta = item.value("metadata", json::object());
    if (!meta.is_object() || !meta.contains("name") || !meta["name"].is_string()) continue;
    ReaderBinding b{meta["name"].get<std::string>(), {}};
    if (item.contains("subjects") && item["subjects"].is_array())
      for (const auto& s : item["subjects"])
        if (auto subject = subject_of(s)) b.subjects.push_back(std::move(*subject));
    out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  return out;
}

}  // namespace quillfen::history_access
