/*
 * Reads one kind of workload by handing across_namespaces a reader that requests a list and passes
 * its text straight to workloads_of_list.
 */
#include "core/collector/workload_reads.hpp"

#include <optional>
#include <utility>

#include "core/diag/across_namespaces.hpp"

namespace quillfen::collector {

namespace {

constexpr std::string_view kReadTarget = "quillfen_core::collector";

// A failed request and an unreadable answer both end as error text, so the caller handles one kind
// of failure.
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
  // Copied before the lambda below moves `resource` away.
  std::string plural = resource.plural;
  auto read = [client = std::move(client), resource = std::move(resource)](
                  std::optional<std::string> ns, std::size_t) {
    // Client and resource are passed as copies, because the reader can be called once per
    // namespace.
    return read_list(client, resource, std::move(ns));
  };
  auto op = diag_read::across_namespaces<Workload>(std::move(read), std::move(namespaces),
                                                   std::move(plural), kReadTarget);
  co_return co_await std::move(op);
}

}  // namespace quillfen::collector
