// The kubelet reads: one node's summary and the bounded collection of a
// context's nodes.
#include "core/usage/stats_read.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>

#include "core/cluster/join.hpp"

namespace quillfen::usage {

namespace {

// Work list and results of one collection, shared by its workers through a shared_ptr. The mutex
// guards `next` and `results`, and is released before each wait on a node.
struct Collection {
  std::mutex mutex;
  std::vector<std::string> names;
  std::size_t next = 0;
  std::vector<std::pair<std::string, NodeOutcome>> results;
};

// One worker: takes names until none are left, so a slow node holds up one worker while the others
// go on. A failed read is stored like any other outcome.
kube::Task<bool> read_next(kube::Client client, std::shared_ptr<Collection> c) {
  for (;;) {
    std::string name;
    {
      std::lock_guard lock(c->mutex);
      if (c->next >= c->names.size()) co_return true;
      // Copying the name and moving `next` on under one lock keeps two workers from reading the
      // same node.
      name = c->names[c->next++];
    }
    auto op = fetch_node_summary(client, name);
    NodeOutcome outcome = co_await std::move(op);
    std::lock_guard lock(c->mutex);
    c->results.emplace_back(std::move(name), std::move(outcome));
  }
}

}  // namespace

kube::Task<NodeOutcome> fetch_node_summary(kube::Client client, std::string node) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The first to finish wins; a time-out cancels the request, which
  // abandons it and its connection.
  auto ex = co_await boost::asio::this_coro::executor;
  // Armed before the request starts, so the limit covers all that `get_raw` does.
  boost::asio::steady_timer timer(ex, kKubeletTimeout);
  auto race =
      client.get_raw(node_summary_path(node)) || timer.async_wait(boost::asio::use_awaitable);
  auto first = co_await std::move(race);
  // Index 1 is the timer's side of the race; a time-out inside the client, below, ends in the same
  // kind.
  if (first.index() == 1) co_return KubeletFailure{KubeletFailure::Kind::TimedOut, {}};
  auto body = std::move(std::get<0>(first));
  if (!body) {
    const kube::Error& e = body.error();
    if (e.timed_out) co_return KubeletFailure{KubeletFailure::Kind::TimedOut, {}};
    if (e.kind == kube::ErrorKind::Api) {
      const std::string message = e.status ? e.status->message : e.message;
      co_return api_failure(static_cast<std::uint16_t>(e.code()), message);
    }
    co_return KubeletFailure{KubeletFailure::Kind::Failed, e.to_string()};
  }
  auto reading = parse_kubelet_summary(*body);
  if (!reading) co_return KubeletFailure{KubeletFailure::Kind::Failed, std::move(reading.error())};
  co_return std::move(*reading);
}

kube::Task<std::vector<std::pair<std::string, NodeOutcome>>> collect_node_stats(
    kube::Client client, std::vector<std::string> node_names) {
  // `unique` drops only neighbours, so the sort must come first; it also makes the cap cut off the
  // same nodes for the same list.
  std::sort(node_names.begin(), node_names.end());
  node_names.erase(std::unique(node_names.begin(), node_names.end()), node_names.end());
  std::vector<std::string> skipped;
  if (node_names.size() > kKubeletNodeCap) {
    // With 152 distinct names, 150 are read and the last 2 become Skipped.
    skipped.assign(node_names.begin() + kKubeletNodeCap, node_names.end());
    node_names.resize(kKubeletNodeCap);
  }
  auto c = std::make_shared<Collection>();
  c->names = std::move(node_names);
  if (!c->names.empty()) {
    std::vector<kube::Task<bool>> workers;
    for (std::size_t i = 0; i < std::min(kKubeletParallel, c->names.size()); ++i)
      workers.push_back(read_next(client, c));
    auto join = k8s_join::join_all(std::move(workers));
    co_await std::move(join);
  }
  // Taken without the lock, which relies on the workers having ended by the time the join returns.
  auto results = std::move(c->results);
  for (auto& name : skipped)
    results.emplace_back(std::move(name), KubeletFailure{KubeletFailure::Kind::Skipped, {}});
  co_return results;
}

}  // namespace quillfen::usage
