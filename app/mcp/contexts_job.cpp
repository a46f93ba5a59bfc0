/*
 * Lists the kubeconfig's contexts in a coroutine on the HTTP runtime and hands the names or the
 * error text to the caller through a channel.
 */
#include "app/mcp/contexts_job.hpp"

#include <boost/asio/co_spawn.hpp>

#include "core/mcp_server/runtime.hpp"
#include "core/cluster/cluster_reads.hpp"

namespace quillfen::mcp_ui {

namespace {

using Names = std::expected<std::vector<std::string>, std::string>;

boost::asio::awaitable<void> load(std::shared_ptr<bg::Sender<Names>> tx) {
  auto read = co_await resources::list_contexts();
  Names out;
  if (read) {
    std::vector<std::string> names;
    // Moving each name out is fine because the read result is local to this coroutine and is not
    // used again.
    for (auto& c : *read) names.push_back(std::move(c.name));
    out = std::move(names);
  } else {
    out = std::unexpected(std::move(read.error()));
  }
  tx->send(std::move(out));
  bg::request_repaint();
}

}  // namespace

bg::Receiver<Names> contexts_job() {
  auto [tx, rx] = bg::channel<Names>();
  auto sender = std::make_shared<bg::Sender<Names>>(std::move(tx));
  auto runtime = http_runtime();
  // Without a runtime there is nothing to spawn on, so the error goes through the same channel and
  // callers handle one path.
  if (!runtime) {
    sender->send(std::unexpected(runtime.error()));
    return rx;
  }
  // The handler shares ownership of the sender, so the close also follows a load that threw before
  // sending.
  boost::asio::co_spawn(*runtime, load(sender), [sender](std::exception_ptr e) {
    if (e) bg::report_job_failure(e);
    sender->close();
  });
  return rx;
}

}  // namespace quillfen::mcp_ui
