// The data worker's reads: the kubeconfig's contexts and, while something
// reads them, the pods of one context, through core's read road.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>

#include "app/shell/data_worker.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/cluster/read.hpp"

namespace quillfen::data {

namespace {

ApiResourceInfoWithContexts pods_api() {
  ApiResourceInfoWithContexts api;
  api.version = "v1";
  api.kind = "Pod";
  api.plural = "pods";
  api.namespaced = true;
  return api;
}

// Whether a context answers, at the cost of one Namespace of its list: a
// refused list counts as an answer (the user may read some namespaces).
// Each awaited operation is made first and then awaited by name: g++ 12
// destroys temporaries of a co_await expression twice.
kube::Task<std::expected<void, std::string>> reach(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  kube::ListParams params;
  params.limit = 1;
  auto list_op = client->list_text(kube::resources::namespaces(), std::nullopt, params);
  auto listed = co_await std::move(list_op);
  if (!listed && !k8s_read::refused(listed.error()))
    co_return std::unexpected(listed.error().to_string());
  co_return std::expected<void, std::string>{};
}

kube::Task<DataAnswer> load_answer_async(std::optional<std::string> requested, PodReads pods) {
  DataAnswer answer;
  answer.requested = requested;
  answer.pods_read = pods == PodReads::Read;
  auto contexts_op = resources::list_contexts();
  auto contexts = co_await std::move(contexts_op);
  if (contexts) answer.contexts = std::move(*contexts);
  std::vector<std::string> targets =
      requested ? std::vector<std::string>{*requested} : context_names(answer.contexts);
  std::string last_error = "no context in the kubeconfig";
  for (const auto& target : targets) {
    if (pods == PodReads::Skip) {
      auto reach_op = reach(target);
      auto reached = co_await std::move(reach_op);
      if (reached) {
        answer.objects = std::vector<ObjectSummary>{};
        answer.context = target;
        co_return answer;
      }
      last_error = target + ": " + reached.error();
      continue;
    }
    auto read_op = k8s_read::list_every_namespace(target, pods_api());
    auto read = co_await std::move(read_op);
    if (read) {
      answer.failed_reads = read->errors.size();
      answer.objects = std::move(read->rows);
      answer.context = target;
      co_return answer;
    }
    last_error = target + ": " + read.error();
  }
  answer.objects = std::unexpected(std::move(last_error));
  co_return answer;
}

}  // namespace

DataAnswer load_answer(const std::optional<std::string>& requested, PodReads pods) {
  // The worker's own runtime: the namespace lists of a cycle run on it.
  thread_local boost::asio::io_context io;
  std::optional<DataAnswer> answer;
  std::exception_ptr error;
  boost::asio::co_spawn(io, load_answer_async(requested, pods),
                        [&](std::exception_ptr e, DataAnswer a) {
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
