// The data worker's reads: the kubeconfig's contexts and the pods of one
// context, every namespace's list at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>

#include "app/shell/data_worker.hpp"
#include "core/k8s_client.hpp"
#include "core/k8s_join.hpp"
#include "core/log.hpp"
#include "core/resources/cluster.hpp"
#include "core/resources/summary.hpp"

namespace quillfen::data {

namespace {

constexpr std::string_view kTarget = "quillfen_core::resources";

struct PodRead {
  std::vector<ObjectSummary> rows;
  std::size_t failed = 0;
};

using NamespaceRows = std::expected<std::vector<nlohmann::json>, std::string>;

// Each awaited operation is made first and then awaited by name: g++ 12
// destroys temporaries of a co_await expression twice.
kube::Task<NamespaceRows> list_namespace_pods(kube::Client client, std::string ns) {
  auto list_op = client.list(kube::resources::pods(), ns, kube::ListParams{});
  auto list = co_await std::move(list_op);
  if (!list) co_return std::unexpected(list.error().to_string());
  co_return std::move(list->items);
}

// The pods of every namespace of the context. A namespace whose pods cannot
// be read is logged and counted (the list is then partial); when listing the
// namespaces is forbidden, the context's own namespace is read instead.
kube::Task<std::expected<PodRead, std::string>> read_pods(std::string context) {
  log::info(kTarget, "Fetching all {} in context {} for namespaces {}", "pods", context, "None");
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());

  std::vector<std::string> namespaces;
  auto namespaces_op =
      client->list(kube::resources::namespaces(), std::nullopt, kube::ListParams{});
  auto listed = co_await std::move(namespaces_op);
  if (listed) {
    for (const auto& item : listed->items) {
      const auto* meta =
          item.is_object() && item.contains("metadata") ? &item["metadata"] : nullptr;
      if (meta && meta->is_object() && meta->contains("name") && (*meta)["name"].is_string())
        namespaces.push_back((*meta)["name"].get<std::string>());
    }
  } else if (listed.error().code() == 403) {
    std::string own = client->default_namespace().empty() ? "default" : client->default_namespace();
    log::warn(kTarget, "Namespaces of context {} cannot be listed ({}): reading namespace {} only",
              context, listed.error().to_string(), own);
    namespaces.push_back(std::move(own));
  } else {
    co_return std::unexpected(listed.error().to_string());
  }

  std::vector<kube::Task<NamespaceRows>> jobs;
  jobs.reserve(namespaces.size());
  for (const auto& ns : namespaces) jobs.push_back(list_namespace_pods(*client, ns));
  auto join_op = k8s_join::join_all(std::move(jobs));
  auto results = co_await std::move(join_op);

  PodRead read;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) {
      ++read.failed;
      log::warn(kTarget, "Error fetching {} in ns {}: {}", "pods", namespaces[i],
                results[i].error());
      continue;
    }
    auto rows =
        resources::summarize_objects(std::move(*results[i]), context, "Pod", "", "v1", "pods");
    std::move(rows.begin(), rows.end(), std::back_inserter(read.rows));
  }
  log::info(kTarget, "Total objects found in context {}: {}", context, read.rows.size());
  co_return read;
}

kube::Task<DataAnswer> load_answer_async(std::optional<std::string> requested) {
  DataAnswer answer;
  answer.requested = requested;
  auto contexts_op = resources::list_contexts();
  auto contexts = co_await std::move(contexts_op);
  if (contexts) answer.contexts = std::move(*contexts);
  std::vector<std::string> targets =
      requested ? std::vector<std::string>{*requested} : context_names(answer.contexts);
  std::string last_error = "no context in the kubeconfig";
  for (const auto& target : targets) {
    auto read_op = read_pods(target);
    auto read = co_await std::move(read_op);
    if (read) {
      answer.objects = std::move(read->rows);
      answer.failed_reads = read->failed;
      answer.context = target;
      co_return answer;
    }
    last_error = target + ": " + read.error();
  }
  answer.objects = std::unexpected(std::move(last_error));
  co_return answer;
}

}  // namespace

DataAnswer load_answer(const std::optional<std::string>& requested) {
  // The worker's own runtime: the namespace lists of a cycle run at once on it.
  thread_local boost::asio::io_context io;
  std::optional<DataAnswer> answer;
  std::exception_ptr error;
  boost::asio::co_spawn(io, load_answer_async(requested), [&](std::exception_ptr e, DataAnswer a) {
    if (e)
      error = e;
    else
      answer = std::move(a);
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*answer);
}

}  // namespace quillfen::data
