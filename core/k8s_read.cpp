#include "core/k8s_read.hpp"

#include <algorithm>

#include "core/k8s_join.hpp"
#include "core/log.hpp"

namespace quillfen::k8s_read {

kube::Task<kube::Result<kube::ObjectList>> list_kind_in_namespace(kube::Client client,
                                                                  kube::Resource resource,
                                                                  std::string ns) {
  auto listing = client.list(std::move(resource), std::move(ns), kube::ListParams{});
  co_return co_await std::move(listing);
}

kube::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_kind(
    kube::Client client, kube::Resource resource, std::vector<std::string> namespaces) {
  if (namespaces.empty()) {
    auto list_op = client.list(std::move(resource), std::nullopt, kube::ListParams{});
    auto list = co_await std::move(list_op);
    if (!list) co_return std::unexpected(list.error().to_string());
    co_return std::move(list->items);
  }
  // A namespace named twice is read once: its objects would otherwise appear
  // twice in the result.
  std::vector<std::string> unique;
  unique.reserve(namespaces.size());
  for (auto& ns : namespaces) {
    if (std::find(unique.begin(), unique.end(), ns) == unique.end())
      unique.push_back(std::move(ns));
  }
  std::vector<kube::Task<kube::Result<kube::ObjectList>>> requests;
  requests.reserve(unique.size());
  for (const auto& ns : unique) requests.push_back(list_kind_in_namespace(client, resource, ns));
  auto answers_op = k8s_join::join_all(std::move(requests));
  auto answers = co_await std::move(answers_op);

  std::vector<nlohmann::json> objects;
  std::optional<std::string> error;
  std::vector<std::pair<const std::string*, std::string>> failed;
  bool answered = false;
  for (size_t i = 0; i < answers.size(); ++i) {
    auto& answer = answers[i];
    if (answer) {
      objects.reserve(objects.size() + answer->items.size());
      std::move(answer->items.begin(), answer->items.end(), std::back_inserter(objects));
      answer->items.clear();
      answered = true;
    } else {
      error = answer.error().to_string();
      failed.emplace_back(&unique[i], *error);
    }
  }
  if (error && !answered) co_return std::unexpected(std::move(*error));
  // The result has no room to say that some namespaces failed: say it here.
  for (const auto& [ns, why] : failed) {
    log::warn("quillfen_core::k8s_read", "Listing {} in namespace {} failed: {}", resource.plural,
              *ns, why);
  }
  co_return objects;
}

}  // namespace quillfen::k8s_read
