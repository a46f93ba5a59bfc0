#include "app/terminal/terminal_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/logs/podtools.hpp"
#include "core/logs/pod_inspect.hpp"

namespace quillfen::terminal {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> output_pump_task(exec::Receiver<exec::Bytes> output,
                                       exec::Sender<exec::Bytes> thread_output, Repaint repaint) {
  for (;;) {
    auto next = output.receive();
    std::optional<exec::Bytes> chunk = co_await std::move(next);
    if (!chunk) {
      thread_output.reset();
      repaint();
      co_return;
    }
    if (!thread_output.send(std::move(*chunk))) co_return;  // the holder is gone
    repaint();
  }
}

asio::awaitable<OpeningResult> open(OpeningRequest r, Repaint repaint) {
  auto list = pod_inspect::list_pod_containers(r.context, r.ns, r.pod);
  auto pod = co_await std::move(list);
  if (!pod) co_return std::unexpected(pod.error());
  std::vector<std::string> containers;
  for (const auto& c : pod->containers) containers.push_back(c.name);
  std::optional<std::string> container = r.container ? r.container : pod->default_container;
  if (!container) co_return std::unexpected(std::string("pod has no container"));
  auto start = exec::open_session(r.context, r.ns, r.pod, container, r.size);
  auto session = co_await std::move(start);
  if (!session) co_return std::unexpected(session.error());
  co_return OpenedSession{std::move(containers), *container,
                          start_output_pump(std::move(*session), std::move(repaint))};
}

asio::awaitable<void> opening_task(exec::Sender<OpeningResult> result, OpeningRequest request,
                                   Repaint repaint) {
  try {
    auto op = open(std::move(request), repaint);
    OpeningResult answer = co_await std::move(op);
    // A tab that has moved on dropped its receiver: the session goes with
    // the message, which closes it at once.
    result.send(std::move(answer));
  } catch (...) {
    // Unanswered: the tab sees the channel closed and offers a reconnect.
  }
  result.reset();
  repaint();
}

}  // namespace

TerminalSession start_output_pump(exec::ExecSession session, Repaint repaint) {
  auto [tx, rx] = exec::make_channel<exec::Bytes>();
  asio::co_spawn(podtools::podtools_runtime(),
                 output_pump_task(std::move(session.output), std::move(tx), std::move(repaint)),
                 asio::detached);
  return {std::move(rx), std::move(session.input), std::move(session.resize),
          std::move(session.end_reason)};
}

void spawn_opening(exec::Sender<OpeningResult> result, OpeningRequest request, Repaint repaint) {
  asio::co_spawn(podtools::podtools_runtime(),
                 opening_task(std::move(result), std::move(request), std::move(repaint)),
                 asio::detached);
}

}  // namespace quillfen::terminal
