/*
 * Runs the line-based server loop. The calling thread reads bytes, cuts them into lines and
 * classifies each one: ready answers go straight to the OutputWriter, cancellations to the task
 * they name, and requests to a new coroutine on a two-thread pool, which queues its own answer.
 * The map of cancellable tasks belongs to the reading thread alone, while Running and the writer's
 * queue are shared under their own locks. Shutdown has a fixed order: wait for the tasks, close
 * the writer, join the pool.
 */
#include "core/mcp_server/stdio.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/settings/settings.hpp"
#include "core/version.hpp"

namespace quillfen::mcp_stdio {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// The one writer of the output: lines in the order they were queued, each
// followed by a line feed. The first failed write ends writing; later lines
// are dropped.
class OutputWriter {
 public:
  explicit OutputWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~OutputWriter() { close(); }

  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      // Lines pushed after close() are dropped, so close() must come after the last answer is
      // queued.
      if (closed_) return;
      queue_.push_back(std::move(line));
    }
    wake_.notify_one();
  }
  // Writes what is queued, then ends the writer.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::deque<std::string> taken;
    std::string out;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Closing does not discard work: with closed_ set and lines still queued, the loop writes
        // them and returns on the next pass, when the queue is empty.
        wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        // Taking the whole batch under the lock lets tasks go on queueing while a slow reader
        // holds up the write.
        taken.swap(queue_);
      }
      out.clear();
      for (auto& line : taken) {
        out += line;
        out += '\n';
      }
      taken.clear();
      // After a failure the loop keeps emptying the queue without writing, so lines do not pile
      // up. failed_ needs no lock because only this thread uses it.
      if (!failed_ && !write_all(out)) failed_ = true;
      // Gives back the memory of an unusually large batch; otherwise the buffer would keep its
      // peak size until the end.
      if (out.capacity() > kMaxLineBytes) std::string().swap(out);
    }
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // write may accept only part of the bytes, for example 4096 of 10000; the rest is sent on
      // the next turn.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool failed_ = false;
  // Declared last because members are initialised in this order: the thread starts at once and
  // uses the mutex, the queue and the flags above.
  std::thread thread_;
};

// The request tasks still running, for the drain at the end of input.
struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void remove() {
    {
      std::lock_guard lock(mutex);
      --count;
    }
    changed.notify_all();
  }
  void wait_for_none() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count == 0; });
  }
};

// What the reading loop keeps of a request task with an id.
struct Handle {
  // A cancellation_signal may not be emitted while the coroutine runs on another thread, so
  // emission is posted to the strand that runs the task.
  asio::strand<asio::thread_pool::executor_type> strand;
  // Shared with the task's completion handler, so erasing or replacing the map entry leaves the
  // signal alive while the task runs.
  std::shared_ptr<asio::cancellation_signal> signal;
  std::shared_ptr<std::atomic<bool>> done;
};

// Without indentation dump escapes line feeds inside strings, so an answer stays on one line.
// Invalid UTF-8 is replaced instead of throwing.
std::string line_of(const json& answer) {
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The request's id as an answer carries it: null unless a number or a text.
std::optional<json> answer_id(const json& message) {
  if (!message.is_object()) return json(nullptr);
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  return id->is_number() || id->is_string() ? *id : json(nullptr);
}

asio::awaitable<void> write_response_line(mcp_protocol::McpServerContext context, json message,
                                          OutputWriter* writer) {
  // Taken before the message is moved into the dispatcher, because the catch block still needs it.
  const std::optional<json> id = answer_id(message);
  std::optional<mcp_protocol::McpReply> reply;
  try {
    reply = co_await mcp_protocol::handle_jsonrpc(std::move(context), std::move(message));
  } catch (const std::exception& e) {
    // Every request is answered, whatever failed (the dispatcher answers a
    // tool's failure itself); a notification never is.
    if (id)
      reply = mcp_protocol::McpReply{mcp_protocol::McpReplyStatus::Ok,
                                     mcp_protocol::internal_error_response(*id, e.what())};
  }
  // Cancellation can surface as an exception, which the catch above turns into an error reply.
  // This check drops that reply, and also a real one that finished after the cancellation.
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (reply && cancelled == asio::cancellation_type::none) writer->push(line_of(reply->message));
}

}  // namespace

StdioEnd serve_stdio(mcp_protocol::McpServerContext context, int in_fd, int out_fd,
                     const std::function<void(std::string_view)>& failure, int end_fd) {
  asio::thread_pool pool(2);
  OutputWriter writer(out_fd);
  Running running;
  std::unordered_map<std::string, Handle> in_flight;
  StdioEnd end;

  auto start = [&](json message, std::optional<std::string> id) {
    auto strand = asio::make_strand(pool.get_executor());
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted before the task is spawned, so the drain cannot see zero while a started task is
    // pending.
    running.add();
    asio::co_spawn(strand, write_response_line(context, std::move(message), &writer),
                   asio::bind_cancellation_slot(
                       signal->slot(), [signal, done, &running](std::exception_ptr) {
                         done->store(true);
                         running.remove();
                       }));
    // A request reusing an id takes its place; the earlier one still runs
    // and is answered, but can no longer be cancelled.
    if (id) in_flight.insert_or_assign(std::move(*id), Handle{strand, signal, done});
  };

  auto on_line = [&](const LineReader::Line& line) {
    // Finished tasks are swept out here, on the reading thread, so the map needs no lock and does
    // not grow with every request served.
    std::erase_if(in_flight, [](const auto& entry) { return entry.second.done->load(); });
    auto action = classify_line(line);
    if (auto* answer = std::get_if<Answer>(&action)) {
      writer.push(line_of(answer->message));
    } else if (auto* cancel = std::get_if<Cancel>(&action)) {
      auto it = in_flight.find(cancel->id_text);
      // An unknown or already finished id is ignored without an answer.
      if (it == in_flight.end()) return;
      asio::post(it->second.strand, [signal = it->second.signal] {
        // terminal is the cancellation type a spawned coroutine reacts to by default.
        signal->emit(asio::cancellation_type::terminal);
      });
      in_flight.erase(it);
    } else if (auto* dispatch = std::get_if<Dispatch>(&action)) {
      start(std::move(dispatch->message), std::move(dispatch->id_text));
    }
  };

  LineReader reader;
  std::string buffer(kReadBufferBytes, '\0');
  pollfd waits[2] = {{in_fd, POLLIN, 0}, {end_fd, POLLIN, 0}};
  for (;;) {
    // Without end_fd the loop skips poll and simply blocks in read.
    if (end_fd >= 0) {
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        failure(fmt::format("stdin poll failed: {}", std::strerror(errno)));
        end.read_failed = true;
        break;
      }
      // Asked to end: a line not yet whole is dropped, as a client that
      // hung up mid-line would leave it.
      if (waits[1].revents != 0) break;
    }
    const ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure(fmt::format("stdin read failed: {}", std::strerror(errno)));
      end.read_failed = true;
      break;
    }
    // Zero bytes is the end of input. Only this exit calls finish; the end_fd and error exits
    // leave a partial line behind.
    if (n == 0) {
      reader.finish(on_line);
      break;
    }
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line);
  }

  // Running requests are never aborted at the end of input: they are awaited
  // and answered.
  in_flight.clear();
  // A task pushes its answer before its completion handler lowers the count, so at zero every
  // answer is queued and close() writes them all. The join then waits for handlers still touching
  // running before the locals are destroyed.
  running.wait_for_none();
  writer.close();
  pool.join();
  return end;
}

mcp_protocol::McpToolSettings stdio_tool_settings() {
  const settings::AppSettings loaded = settings::load_settings();
  // The values are matched by position, so their order must follow the fields of McpToolSettings.
  return mcp_protocol::McpToolSettings{loaded.mcp.contexts, loaded.mcp.expose_secret_values,
                                       loaded.mcp.allow_actions};
}

std::string banner() {
  std::string versions;
  for (auto v : mcp_protocol::PROTOCOL_VERSIONS) {
    if (!versions.empty()) versions += ", ";
    versions += v;
  }
  return fmt::format("quillfen mcp {}: serving MCP on stdio (protocol {} and {})",
                     version::text(), mcp_protocol::DATED_PROTOCOL_VERSION, versions);
}

int run_mcp_stdio(std::shared_ptr<const mcp_protocol::ToolSet> tools, int end_fd) {
  auto context = mcp_protocol::new_server_context(stdio_tool_settings, std::move(tools));
  // Goes to standard error because standard output carries only protocol lines.
  std::fprintf(stderr, "%s\n", banner().c_str());
  std::fflush(stderr);
  StdioEnd end;
  try {
    end = serve_stdio(
        std::move(context), STDIN_FILENO, STDOUT_FILENO,
        [](std::string_view line) {
          // The precision bounds the print, since a string_view need not end in a null byte.
          std::fprintf(stderr, "quillfen mcp: %.*s\n", static_cast<int>(line.size()), line.data());
        },
        end_fd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillfen mcp: cannot start the async runtime: %s\n", e.what());
    return 1;
  }
  return end.read_failed ? 1 : 0;
}

}  // namespace quillfen::mcp_stdio
