// The reader bindings: their names and objects, their checks, and giving,
// listing and taking away access in the cluster.
#include "core/collector_install/readers.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/collector_install/access.hpp"
#include "core/log.hpp"
#include "core/object_yaml/text.hpp"
#include "core/text.hpp"

namespace quillfen::history_access {

namespace {

using nlohmann::json;

constexpr const char* kAccessTarget = "quillfen_core::history_access";
constexpr std::string_view kReadersNs = "quillfen";

// Built on first use and kept for the whole run, so the reference stays valid across the
// suspensions of the coroutines below.
const kube::Resource& role_bindings() {
  static const kube::Resource r{std::string(kRbacGroup), "v1", "rolebindings", "RoleBinding", true};
  return r;
}

// The prefix tells the kinds apart in the binding's name: user "dev" stays "dev", group "dev"
// becomes "group-dev", and service account "bot" in "ci" becomes "sa-ci-bot".
std::string base_text(const ReaderSubject& s) {
  switch (s.kind) {
    case SubjectKind::User:
      return s.name;
    case SubjectKind::Group:
      return "group-" + s.name;
    case SubjectKind::ServiceAccount:
      return fmt::format("sa-{}-{}", s.namespace_, s.name);
  }
  // Reached only by a value outside the enum; the switch returns for each of the three kinds.
  return s.name;
}

// Lower-case ASCII letters and digits; every other character one "-", no
// two in a row, none at either end.
std::string slug_of(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // The lead byte of a UTF-8 sequence gives its length, so a character of several bytes is
    // stepped over whole and stands for one "-". "Ana.Ruiz" gives "ana-ruiz", and "josé" first
    // gives "jos-", whose dash is cut at the end.
    if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
    // The step is capped at what is left, so a sequence cut short at the end of the text leaves
    // `i` exactly on the size.
    i += std::min(len, text.size() - i);
  }
  // A text without a single ASCII letter or digit has nothing but dashes here and gives an empty
  // slug, which binding_name handles apart.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

// One DNS label: 1 to 63 lower-case letters, digits or dashes, with no dash at either end. The
// empty check comes first because front() and back() need at least one character.
bool dns_label(std::string_view s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// At most 253 characters, and each part between dots must be a label by itself. "a..b" and "a."
// both fail, because the part after the dot is empty.
bool dns_subdomain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    if (!dns_label(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool binding_not_found(const kube::Error& e) { return e.reason() == "NotFound" || e.code() == 404; }

}  // namespace

// The same subject gives the same name each time, which is how a second grant runs into the
// binding of the first. User "ana" is its own slug and ends in "-ana"; "Ana" has the slug "ana",
// differs from it, and ends in "-ana-" and 8 hex digits. The longest result is 23 characters for
// the Role, a dash, 30 of slug, a dash and 8 of hash: 63.
std::string binding_name(const ReaderSubject& subject) {
  const std::string base = base_text(subject);
  const std::string slug = slug_of(base);
  std::string suffix;
  if (slug == base && slug.size() <= 30) {
    suffix = slug;
  } else {
    // The cut at 30 can fall right after a dash, which is dropped so that the hash is joined by a
    // single one.
    std::string short_slug = slug.substr(0, 30);
    while (!short_slug.empty() && short_slug.back() == '-') short_slug.pop_back();
    // The hash covers the kind and the text before slugging and shortening. Users "Ana" and "ana@"
    // share the slug "ana" but not the hash, and neither do two long names with the same first 30
    // characters.
    const std::string keyed = fmt::format("{}/{}", kind_name(subject.kind), base);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
    const std::string hex = fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
    // With an empty slug the hash stands alone, so the name never ends in a dash or holds two in a
    // row at this point.
    suffix = short_slug.empty() ? hex : short_slug + "-" + hex;
  }
  return fmt::format("{}-{}", kReaderRole, suffix);
}

json reader_binding(const ReaderSubject& subject) {
  json who = {{"kind", kind_name(subject.kind)}, {"name", subject.name}};
  // RBAC names a service account by its namespace, while users and groups belong to the RBAC API
  // group, so each subject carries one of the two members and not the other.
  if (subject.kind == SubjectKind::ServiceAccount)
    who["namespace"] = subject.namespace_;
  else
    who["apiGroup"] = kRbacGroup;
  return {{"apiVersion", "rbac.authorization.k8s.io/v1"},
          {"kind", "RoleBinding"},
          {"metadata",
           {{"name", binding_name(subject)},
            {"namespace", kReadersNs},
            {"labels", {{"app.kubernetes.io/part-of", "quillfen"}, {"app.kubernetes.io/managed-by", "quillfen"}}}}},
          {"roleRef", {{"apiGroup", kRbacGroup}, {"kind", "Role"}, {"name", kReaderRole}}},
          {"subjects", json::array({who})}};
}

// The input is trimmed before anything is derived from it: a stray space would otherwise change
// the slug and bring a hash into the binding's name.
ReaderSubject subject_from_input(SubjectKind kind, std::string_view name, std::string_view namespace_) {
  return {std::string(text::trim(name)),
          kind == SubjectKind::ServiceAccount ? std::string(text::trim(namespace_)) : std::string(), kind};
}

// Reports the first problem found, in the order name, namespace, DNS form. Users and groups need
// only a name, since theirs are free texts such as an e-mail address; a service account is a
// Kubernetes object, so its namespace must be a DNS label and its name a DNS subdomain.
std::optional<SubjectProblem> subject_problem(const ReaderSubject& subject) {
  if (subject.name.empty()) return SubjectProblem::NoName;
  if (subject.kind != SubjectKind::ServiceAccount) return std::nullopt;
  if (subject.namespace_.empty()) return SubjectProblem::NoNamespace;
  if (!dns_label(subject.namespace_) || !dns_subdomain(subject.name)) return SubjectProblem::NotDns;
  return std::nullopt;
}

std::string grant_preview(const ReaderSubject& subject) {
  std::string out = fmt::format(
      "# Gives {} {} read access to this cluster's history:\n"
      "# every namespace, and the stored logs if log capture is on.\n",
      kind_name(subject.kind), subject.name);
  // The YAML comes from the same reader_binding that grant_access sends. Should the conversion
  // fail, the two comment lines are returned alone.
  if (auto yaml = object_yaml::to_yaml(reader_binding(subject), false)) out += *yaml;
  return out;
}

boost::asio::awaitable<std::expected<std::vector<ReaderBinding>, std::string>> list_bindings(kube::Client client) {
  // An awaitable can be moved but not copied, so the operation is held in a variable and moved
  // into co_await. The other operations here follow the same pattern.
  auto list_op = client.list(role_bindings(), std::string(kReadersNs));
  auto listed = co_await std::move(list_op);
  if (!listed) {
    if (listed.error().code() == 404) co_return std::vector<ReaderBinding>{};
    co_return std::unexpected(fmt::format("Could not list the RoleBindings in {}: {}", kReadersNs,
                                          listed.error().shown_text()));
  }
  co_return reader_bindings(listed->items);
}

// Reads the binding before deleting it, so that a name belonging to a binding for some other Role
// is answered with an error and not with a deletion.
boost::asio::awaitable<std::expected<void, std::string>> delete_binding(kube::Client client, std::string name) {
  auto get_op = client.get(role_bindings(), std::string(kReadersNs), name);
  auto got = co_await std::move(get_op);
  if (!got) {
    if (binding_not_found(got.error())) co_return std::expected<void, std::string>();
    co_return std::unexpected(
        fmt::format("Could not read the RoleBinding {}: {}", name, got.error().shown_text()));
  }
  if (!points_at_reader_role(*got))
    co_return std::unexpected(fmt::format("The RoleBinding {} does not point at the Role {}: left alone", name, kReaderRole));
  auto delete_op = client.delete_object(role_bindings(), std::string(kReadersNs), name);
  auto deleted = co_await std::move(delete_op);
  // A 404 here means the binding went away between the read and the delete, which is the wanted
  // end state and counts as success.
  if (!deleted && deleted.error().code() != 404)
    co_return std::unexpected(
        fmt::format("Could not delete the RoleBinding {}: {}", name, deleted.error().shown_text()));
  co_return std::expected<void, std::string>();
}

// Tries to create first and reads only after a conflict, so there is no gap between a check and
// the creation. The stored binding is compared, never overwritten.
boost::asio::awaitable<std::expected<AccessChange, std::string>> grant_access(std::string context,
                                                                              ReaderSubject subject) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  json binding = reader_binding(subject);
  // Copied out before `binding` is moved into the create call, since each later message and result
  // still needs the name.
  const std::string name = binding["metadata"]["name"];
  log::info(kAccessTarget, "Giving {} {} access to the history in '{}'", kind_name(subject.kind), subject.name, context);
  auto create_op = client->create(role_bindings(), std::string(kReadersNs), std::move(binding));
  auto created = co_await std::move(create_op);
  if (created) co_return AccessChange{AccessChange::Kind::Created, name};
  if (created.error().code() != 409)
    co_return std::unexpected(
        fmt::format("Could not create the RoleBinding {}: {}", name, created.error().shown_text()));
  auto get_op = client->get(role_bindings(), std::string(kReadersNs), name);
  auto stored = co_await std::move(get_op);
  if (!stored)
    co_return std::unexpected(
        fmt::format("Could not read the RoleBinding {}: {}", name, stored.error().shown_text()));
  // A conflict says only that the name is in use. The result is Exists when the stored binding
  // points at the reader Role and holds this very subject (kind, name and namespace) among its
  // subjects; another Role or other subjects give NameTaken.
  bool same = false;
  if (points_at_reader_role(*stored) && stored->contains("subjects") && (*stored)["subjects"].is_array())
    for (const auto& s : (*stored)["subjects"])
      if (auto who = subject_of(s); who && *who == subject) same = true;
  co_return AccessChange{same ? AccessChange::Kind::Exists : AccessChange::Kind::NameTaken, name};
}

boost::asio::awaitable<std::expected<AccessChange, std::string>> revoke_access(std::string context,
                                                                               std::string binding) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  log::info(kAccessTarget, "Removing history access {} in '{}'", binding, context);
  auto delete_op = delete_binding(*client, binding);
  auto deleted = co_await std::move(delete_op);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  // Also the answer for a binding that was already gone, since delete_binding reports that as
  // success.
  co_return AccessChange{AccessChange::Kind::Removed, std::move(binding)};
}

boost::asio::awaitable<std::expected<std::vector<ReaderBinding>, std::string>> list_readers(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto list_op = list_bindings(*client);
  co_return co_await std::move(list_op);
}

}  // namespace quillfen::history_access
