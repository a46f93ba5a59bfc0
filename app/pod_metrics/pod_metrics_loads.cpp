// The pod metrics tab's three loads, each a fire-and-forget task on the pod
// tools' runtime that sends exactly one message and asks for a repaint.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/logs/podtools.hpp"
#include "app/pod_metrics/pod_metrics_state.hpp"
#include "app/ui/repaint.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/async.hpp"

namespace quillfen::pod_metrics {

namespace {

namespace asio = boost::asio;

// The message is sent before the repaint is asked for, so the frame that follows finds it in the
// mailbox.
void deliver(const LoadTicket& t, PodMetricsMessage message) {
  // A mailbox that is gone belongs to a state replaced by another pod's.
  if (auto box = t.mailbox.lock()) box->send(std::move(message));
  // A ticket without a mark asks for a frame too; for a hidden tab the message waits for the next
  // poll.
  if (!t.shown || t.shown->shown()) ui::request_repaint("pod metrics: load answered");
}

// Each task takes its ticket by value, so the coroutine frame owns the pod's strings while it is
// suspended and the state is free to change.
asio::awaitable<void> resources_task(LoadTicket t) {
  auto op = usage::get_pod_limits(t.pod.context, t.pod.namespace_, t.pod.name);
  auto result = co_await std::move(op);
  ResourcesUpdate update;
  if (result) {
    update.result = std::move(*result);
  } else {
    // Only a 404 counts as deleted; other failures carry just their text, and readings go on.
    update.pod_gone = result.error().code == 404;
    update.result = std::unexpected(std::move(result.error().text));
  }
  deliver(t, {t.generation, std::move(update)});
}

asio::awaitable<void> metrics_task(LoadTicket t) {
  auto op = usage::get_pod_metrics(t.pod.context, t.pod.namespace_, t.pod.name);
  auto reading = co_await std::move(op);
  // Taken after the await: a request sent at 10:00:00 and answered at 10:00:02 is plotted at
  // 10:00:02.
  const std::int64_t at = wall_clock_ms();
  deliver(t, {t.generation, SampleUpdate{std::move(reading), at}});
}

asio::awaitable<void> history_task(LoadTicket t, std::uint64_t window_secs) {
  // Capped at 63,072,000 s (730 days) while still unsigned, so a huge window cannot turn negative
  // in the cast; 7,776,000 passes unchanged.
  const auto window = static_cast<std::int64_t>(std::min<std::uint64_t>(window_secs, 63'072'000));
  auto op = history_query::join_history(history_query::bridge_metrics_fetcher(), {t.pod.context},
                                        {t.pod.namespace_}, "Pod", t.pod.name, window);
  history_query::JoinedHistory joined = co_await std::move(op);
  HistoryUpdate update = history_update(std::move(joined.local), std::move(joined.bridge.series),
                                        joined.bridge.errors);
  deliver(t, {t.generation, std::move(update)});
}

template <class Task>
void spawn(Task task) {
  // Nobody awaits a detached task, so its answer travels only through deliver.
  asio::co_spawn(podtools::podtools_runtime(), std::move(task), asio::detached);
}

}  // namespace

std::shared_ptr<const Loads> default_loads() {
  // Built on the first call and shared by every state that uses the real loads.
  static const auto loads = std::make_shared<const Loads>(Loads{
      [](LoadTicket t) { spawn(resources_task(std::move(t))); },
      [](LoadTicket t, std::uint64_t window) { spawn(history_task(std::move(t), window)); },
      [](LoadTicket t) { spawn(metrics_task(std::move(t))); },
  });
  return loads;
}

}  // namespace quillfen::pod_metrics
