#pragma once
// The history's readers: whoever a RoleBinding in namespace quillfen binds
// to the Role quillfen-history-reader (a user, a group or a service account)
// may read the cluster history. Giving access creates such a binding,
// taking it away deletes one, and the list reads them all back; nothing is
// cached and nothing retried.
//
// `history_access` (readers): `SubjectKind`, `ReaderSubject`, `ReaderBinding`, `AccessChange`,
// `SubjectProblem`, `subject_kind_names`, `binding_name` (the Role's name, "-" and a slug of the
// subject, with 8 hex digits of its SHA-256 when the slug is not the name itself or is long; at
// most 63 characters), `reader_binding`, `reader_bindings`, `subject_of`, `subject_from_input`,
// `subject_problem`, `grant_preview`, and the cluster operations `grant_access` (409 read back:
// Exists or NameTaken, never changed), `revoke_access`, `list_readers`, `list_bindings` (a
// missing namespace lists nothing), `delete_binding` (only a binding to the reader Role; one
// already gone is no failure). Each change logs one info line under
// quillfen_core::history_access before it acts.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collector_install/reader_bindings.hpp"

namespace quillfen::kube {
class Client;
}

namespace quillfen::history_access {

struct AccessChange {
  enum class Kind : std::uint8_t { Created, Exists, NameTaken, Removed };
  Kind kind = Kind::Created;
  std::string binding;
  bool operator==(const AccessChange&) const = default;
};

enum class SubjectProblem : std::uint8_t { NoName, NoNamespace, NotDns };

std::string binding_name(const ReaderSubject& subject);
nlohmann::json reader_binding(const ReaderSubject& subject);
// Name trimmed; the namespace (trimmed) for a service account only.
ReaderSubject subject_from_input(SubjectKind kind, std::string_view name, std::string_view namespace_);
std::optional<SubjectProblem> subject_problem(const ReaderSubject& subject);
// Two comment lines and the binding as YAML: what a grant will create.
std::string grant_preview(const ReaderSubject& subject);

boost::asio::awaitable<std::expected<AccessChange, std::string>> grant_access(std::string context,
                                                                              ReaderSubject subject);
boost::asio::awaitable<std::expected<AccessChange, std::string>> revoke_access(std::string context,
                                                                               std::string binding);
boost::asio::awaitable<std::expected<std::vector<ReaderBinding>, std::string>> list_readers(std::string context);
boost::asio::awaitable<std::expected<std::vector<ReaderBinding>, std::string>> list_bindings(kube::Client client);
boost::asio::awaitable<std::expected<void, std::string>> delete_binding(kube::Client client, std::string name);

}  // namespace quillfen::history_access
