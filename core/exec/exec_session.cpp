/*
 * Connects a shell's exec connection to channels through four detached tasks that share it. Output
 * flows from connection reads to the output channel, while input and sizes flow the other way.
 * When reading stops, the output reader passes its error, or none, to the session task, which then
 * takes the final Status and sends the single end reason. Dropping the input senders or the output
 * receiver closes the connection.
 */
#include "core/exec/exec_session.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"

namespace quillfen::exec {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "quillfen_core::terminal";

using Connection = std::shared_ptr<kube::ExecSession>;
// How the connection ended: none, or the error's display text.
using Ended = std::optional<std::string>;

asio::awaitable<void> session_task(Connection connection, Receiver<Ended> ended,
                                   Sender<EndReason> end_reason) {
  auto wait = ended.receive();
  std::optional<Ended> end = co_await std::move(wait);
  // The final Status is known once the connection has ended.
  EndReason reason = end_reason_of(connection->status());
  // The outer optional is empty if the channel closed without a value, the inner one if the stream
  // ended without an error; only an error present in both counts here.
  if (end && *end) {
    log::error(kTarget, "Terminal session ended with error: {}", **end);
    // Without a final Status the shell did not end: the connection broke
    // (garbage, an oversized frame, a reset), and the user is told so.
    if (!reason) reason = fmt::format("The connection broke: {}", **end);
  }
  end_reason.send(std::move(reason));
}

asio::awaitable<void> resize_task(Connection connection, Receiver<GridSize> sizes) {
  for (;;) {
    auto next = sizes.receive();
    std::optional<GridSize> size = co_await std::move(next);
    // No size means every resize sender is gone. That ends the resizing alone and leaves the
    // connection open, unlike the end of input in input_writer_task.
    if (!size) co_return;
    auto op = connection->resize(size->width, size->height);
    auto sent = co_await std::move(op);
    if (!sent) co_return;
  }
}

asio::awaitable<void> input_writer_task(Connection connection, Receiver<Bytes> input) {
  for (;;) {
    auto next = input.receive();
    std::optional<Bytes> chunk = co_await std::move(next);
    if (!chunk) {
      // The holder dropped the session: end it in the cluster too, on either
      // protocol (v4 has no way to close standard input alone).
      connection->close();
      co_return;
    }
    if (chunk->empty()) continue;
    auto op = connection->write_stdin(std::move(*chunk));
    auto written = co_await std::move(op);
    if (!written) co_return;
  }
}

asio::awaitable<void> output_reader_task(std::string pod, Connection connection,
                                         Sender<Bytes> output, Sender<Ended> ended) {
  Ended error;
  bool listener_gone = false;
  for (;;) {
    auto op = connection->read();
    auto read = co_await std::move(op);
    if (!read) {
      error = read.error().to_string();
      log::error(kTarget, "Error reading from terminal stream of {}: {}", pod, *error);
      break;
    }
    if (!*read) break;
    const std::string& data = (*read)->data;
    // Splits one read into chunks: 20000 bytes go out as 8192, 8192 and 3616. An empty read sends
    // nothing, and a failed send stops the loop because the receiver is gone.
    for (std::size_t at = 0; at < data.size() && !listener_gone; at += kReadChunk)
      listener_gone = !output.send(data.substr(at, kReadChunk));
    if (listener_gone) break;
  }
  log::info(kTarget, "Terminal stream ended for pod: {}", pod);
  // Dropping the sender lets the holder drain what is queued and then see the end of the output.
  output.reset();
  // Nobody reads any more: the connection goes too, so the shell does not
  // linger in the container.
  if (listener_gone) connection->close();
  ended.send(std::move(error));
}

}  // namespace

const std::vector<std::string>& shell_command() {
  static const std::vector<std::string> command = {
      "/bin/sh", "-c",
      "TERM=xterm-256color; export TERM; if command -v bash >/dev/null 2>&1; then exec bash; "
      "else exec sh; fi"};
  return command;
}

EndReason end_reason_of(const std::optional<kube::Status>& status) {
  if (!status || status->status != "Failure") return std::nullopt;
  if (!status->message.empty()) return status->message;
  // A "Failure" gives a value even if this text is empty, which keeps session_task from replacing
  // it with its connection error.
  return status->reason;
}

asio::awaitable<std::expected<ExecSession, std::string>> open_session(
    std::string context, std::string ns, std::string pod, std::optional<std::string> container,
    GridSize size) {
  auto get_client = k8s_client::client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return std::unexpected(client.error());
  kube::ExecParams params;
  params.command = shell_command();
  params.container = std::move(container);
  params.stdin = true;
  params.stdout = true;
  // With a TTY the shell's error output arrives merged into stdout, and Kubernetes refuses a
  // request for both.
  params.stderr = false;
  params.tty = true;
  auto exec = client->exec(ns, pod, std::move(params));
  auto opened = co_await std::move(exec);
  if (!opened) co_return std::unexpected(opened.error().shown_text());
  auto connection = std::make_shared<kube::ExecSession>(std::move(*opened));

  auto [input_tx, input_rx] = make_channel<Bytes>();
  auto [output_tx, output_rx] = make_channel<Bytes>();
  auto [resize_tx, resize_rx] = make_channel<GridSize>();
  auto [reason_tx, reason_rx] = make_channel<EndReason>();
  auto [ended_tx, ended_rx] = make_channel<Ended>();
  // The channel keeps it until resize_task runs, so it precedes any size the holder sends later.
  resize_tx.send(size);  // the first size the connection gets

  auto ex = co_await asio::this_coro::executor;
  // Each task owns a reference to the connection, so it outlives this coroutine until the last
  // task ends.
  asio::co_spawn(ex, session_task(connection, std::move(ended_rx), std::move(reason_tx)),
                 asio::detached);
  asio::co_spawn(ex, resize_task(connection, std::move(resize_rx)), asio::detached);
  asio::co_spawn(ex, input_writer_task(connection, std::move(input_rx)), asio::detached);
  asio::co_spawn(
      ex, output_reader_task(std::move(pod), connection, std::move(output_tx), std::move(ended_tx)),
      asio::detached);
  co_return ExecSession{std::move(input_tx), std::move(output_rx), std::move(resize_tx),
                        std::move(reason_rx)};
}

}  // namespace quillfen::exec
