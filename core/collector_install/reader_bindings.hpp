#pragma once
// The reader RoleBindings as the API server sends them: which bindings point
// at the reader Role and whom they bind. Apart from the cluster operations
// (readers.hpp) so that the fuzz target reaches the readers.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::history_access {

inline constexpr std::string_view kReaderRole = "quillfen-history-reader";
inline constexpr std::string_view kRbacGroup = "rbac.authorization.k8s.io";

enum class SubjectKind : std::uint8_t { User = 0, Group = 1, ServiceAccount = 2 };
// "User", "Group", "ServiceAccount" (never translated).
const std::array<std::string_view, 3>& subject_kind_names();
std::string_view kind_name(SubjectKind kind);

struct ReaderSubject {
  std::string name;
  std::string namespace_;  // service accounts only; empty otherwise
  SubjectKind kind = SubjectKind::User;
  bool operator==(const ReaderSubject&) const = default;
};

struct ReaderBinding {
  std::string binding;
  std::vector<ReaderSubject> subjects;  // in stored order; unknown kinds left out
  bool operator==(const ReaderBinding&) const = default;
};

// The reader bindings among a list's RoleBindings, sorted by name.
std::vector<ReaderBinding> reader_bindings(const std::vector<nlohmann::json>& items);
// A binding's subject; none for a kind other than the three.
std::optional<ReaderSubject> subject_of(const nlohmann::json& subject);
// Whether a RoleBinding's roleRef is exactly the reader Role.
bool points_at_reader_role(const nlohmann::json& binding);

}  // namespace quillfen::history_access
