#include "core/collector/workload_reads.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/cluster/join.hpp"
#include "core/cluster/read_jobs.hpp"
#include "core/log.hpp"

namespace quillfen::collector {

namespace {

constexpr std::string_view kReadTarget = "quillfen_core::collector";

kube::Task<std::expected<std::vector<Workload>, std::string>> read_list(
    kube::Client client, kube::Resource resource, std::optional<std::string> ns) {
  auto op = client.list_text(std::move(resource), std::move(ns), kube::ListParams{});
  auto text = co_await std::move(op);
  if (!text) co_return std::unexpected(text.error().to_string());
  co_return workloads_of_list(*text);
}

}  // namespace

kube::Task<std::expected<std::vector<Workload>, std::string>> read_workloads(
    kube::Client client, kube::Resource resource, std::vector<std::string> namespaces) {
  if (namespaces.empty()) {
    auto op = read_list(std::move(client), std::move(resource), std::nullopt);
    co_return co_await std::move(op);
  }
  // A namespace named twice is read once: its objects would otherwise make
  // their rows twice.
  std::vector<std::string> unique;
  for (auto& ns : namespaces)
    if (std::find(unique.begin(), unique.end(), ns) == unique.end())
      unique.push_back(std::move(ns));
  std::vector<kube::Task<std::expected<std::vector<Workload>, std::string>>> reads;
  reads.reserve(unique.size());
  for (const auto& ns : unique) reads.push_back(read_list(client, resource, ns));
  auto join = k8s_join::join_batches(std::move(reads), k8s_read::kNamespaceBatch);
  auto answers = co_await std::move(join);
  std::vector<Workload> out;
  std::optional<std::string> error;
  bool answered = false;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i]) {
      answered = true;
      std::move(answers[i]->begin(), answers[i]->end(), std::back_inserter(out));
    } else {
      log::warn(kReadTarget, "Listing {} in namespace {} failed: {}", resource.plural, unique[i],
                answers[i].error());
      error = std::move(answers[i].error());
    }
  }
  if (!answered && error) co_return std::unexpected(std::move(*error));
  co_return out;
}

}  // namespace quillfen::collector
