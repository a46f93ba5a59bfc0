#pragma once
// One list read across the cluster or one per namespace, as the diagnostics
// and the collector read them. Asio: include from .cpp files only.
#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/join.hpp"
#include "core/cluster/read_jobs.hpp"
#include "core/diag/object_read.hpp"
#include "core/log.hpp"

namespace quillfen::diag_read {

// One read across the cluster (no namespaces) or one per namespace (a name
// given twice read once, a few at a time), the items in namespace order.
// While one namespace answered, the others' failures are logged at Warn
// under `log_target` and the result holds what was read; when every one
// failed, the error text of the last one. `read(ns, part)` is told its
// part: 0 across the cluster, else the namespace's place among the distinct
// ones; `answered_parts`, when given, gets the parts whose reads count.
template <class Item, class Read>
kube::Task<std::expected<std::vector<Item>, std::string>> across_namespaces(
    Read read, std::vector<std::string> namespaces, std::string plural,
    std::string_view log_target, std::vector<std::size_t>* answered_parts = nullptr) {
  if (namespaces.empty()) {
    auto op = read(std::nullopt, 0);
    auto whole = co_await std::move(op);
    if (whole && answered_parts) answered_parts->push_back(0);
    co_return whole;
  }
  std::vector<std::string> unique;
  for (auto& ns : namespaces)
    if (std::find(unique.begin(), unique.end(), ns) == unique.end()) unique.push_back(std::move(ns));
  std::vector<kube::Task<std::expected<std::vector<Item>, std::string>>> reads;
  reads.reserve(unique.size());
  for (std::size_t part = 0; part < unique.size(); ++part) reads.push_back(read(unique[part], part));
  auto join = k8s_join::join_batches(std::move(reads), k8s_read::kNamespaceBatch);
  auto answers = co_await std::move(join);
  std::vector<Item> items;
  std::optional<std::string> error;
  bool answered = false;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i]) {
      answered = true;
      if (answered_parts) answered_parts->push_back(i);
      append_moved(items, *answers[i]);
    } else {
      log::warn(log_target, "Listing {} in namespace {} failed: {}", plural, unique[i],
                answers[i].error());
      error = answers[i].error();
    }
  }
  if (!answered && error) co_return std::unexpected(std::move(*error));
  co_return items;
}

}  // namespace quillfen::diag_read
