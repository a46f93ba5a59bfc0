/*
 * Reads object YAML off the UI thread. The tab's functions put numbered requests in a queue, one
 * detached worker thread takes them, and take_yaml_answers brings the answers back into the view.
 * The request number ties both ends together: only the answer to the latest request is shown. Each
 * read runs apart from the worker and reports through its own slot, so the worker can give up on
 * it after a time limit.
 */
#include "app/yaml/yaml_worker.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/shell/bg_async.hpp"
#include "core/log.hpp"
#include "core/object_yaml/get.hpp"
#include "core/thread_names.hpp"

namespace quillfen::yaml {

namespace {

constexpr const char* kTarget = "quillfen_app::yaml";

using YamlResult = std::expected<std::string, std::string>;

// Where one read leaves its answer; the worker waits on it with a limit, so
// a read that hangs costs only itself and the worker can answer the next
// request.
struct ReadSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<YamlResult> result;

  void fill(YamlResult value) {
    std::lock_guard lock(mutex);
    result = std::move(value);
    cv.notify_all();
  }
};

// `error` must not be null. Rethrowing it is the way to get at the message; something not derived
// from std::exception gets the plain text.
std::string failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("Failed to read the object: {}", e.what());
  } catch (...) {
    return "Failed to read the object";
  }
}

// The cluster's read runs on the shell runtime as core's coroutine.
void start_cluster_read(std::shared_ptr<ReadSlot> slot, const YamlRequest& r) {
  const auto& t = r.target;
  boost::asio::co_spawn(
      bg::shell_executor(),
      object_yaml::get_object_yaml(t.context, t.name, t.namespace_, t.kind, t.group, t.version,
                                   t.plural, r.reveal_secrets),
      [slot](std::exception_ptr error, YamlResult result) {
        // The error is checked first: when the coroutine throws, `result` is merely a default
        // value, which would pass for a successful read of an empty text.
        slot->fill(error ? YamlResult(std::unexpected(failure_text(error))) : std::move(result));
      });
}

// A fetch given by the caller (tests) is a blocking call: it gets a thread
// of its own.
void start_fetch(std::shared_ptr<ReadSlot> slot, const YamlFetch& fetch,
                 const YamlRequest& request) {
  // Everything is captured by value, because after a timeout this thread can outlive the call that
  // started it. An exception leaving the thread would end the program, so it is turned into a
  // failed result.
  std::thread([slot, fetch, request] {
    YamlResult result;
    try {
      result = fetch(request);
    } catch (...) {
      result = std::unexpected(failure_text(std::current_exception()));
    }
    slot->fill(std::move(result));
  }).detach();
}

YamlResult read_with_timeout(const YamlFetch& fetch, const YamlRequest& request,
                             std::chrono::milliseconds timeout) {
  // Shared with the read, so an answer that comes after the timeout still has a slot to land in;
  // nobody looks at it then.
  auto slot = std::make_shared<ReadSlot>();
  if (fetch)
    start_fetch(slot, fetch, request);
  else
    start_cluster_read(slot, request);
  std::unique_lock lock(slot->mutex);
  // The predicate covers an answer that arrived before the wait began as well as spurious
  // wake-ups. The limit in the message is rounded up, so 1500 ms reads as 2 seconds.
  if (!slot->cv.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
    return std::unexpected(fmt::format("No answer from the cluster within {} seconds",
                                       std::chrono::ceil<std::chrono::seconds>(timeout).count()));
  }
  return std::move(*slot->result);
}

void yaml_worker(std::shared_ptr<Queue<YamlRequest>> requests,
                 std::shared_ptr<Queue<YamlAnswer>> answers, YamlWorkerOptions options) {
  thread_names::name_this_thread("quillfen-yaml");
  const YamlFetch fetch = options.fetch;
  // Requests that piled up are skipped in favour of the newest: with 5, 6 and 7 waiting, only 7 is
  // read. The skipped ones need no answer, as their numbers are out of date.
  while (auto request = requests->pop()) {
    while (auto newer = requests->try_pop()) request = std::move(newer);
    auto text = read_with_timeout(fetch, *request, options.answer_timeout);
    if (!answers->push({request->id, std::move(text)})) return;
    if (options.repaint)
      options.repaint();
    else
      bg::request_repaint();
  }
}

void send_request(YamlTabState& state) {
  // Raising the number before anything else makes answers still under way stale, even when no
  // request is sent.
  ++state.request_id;
  state.view = YamlLoading{};
  if (!state.requests || !state.target) return;
  state.requests->push({*state.target, state.request_id, state.reveal_secrets});
}

}  // namespace

// Closing the queue is what lets the detached worker finish; it shares ownership of both queues,
// so they stay valid until it does.
YamlTabState::~YamlTabState() {
  if (requests) requests->close();
}

YamlTabState spawn_yaml_worker(YamlWorkerOptions options) {
  YamlTabState state;
  state.requests = std::make_shared<Queue<YamlRequest>>();
  state.answers = std::make_shared<Queue<YamlAnswer>>();
  try {
    std::thread(yaml_worker, state.requests, state.answers, std::move(options)).detach();
  } catch (const std::system_error& e) {
    log::error(kTarget, "failed to spawn thread: {}", e.what());
    std::abort();
  }
  return state;
}

void open_yaml(YamlTabState& state, const std::optional<ObjectTarget>& target) {
  // Opening the object already shown does nothing, unless its last read failed, in which case it
  // is read again.
  if (state.target && target && *state.target == *target &&
      !std::holds_alternative<YamlFailed>(state.view))
    return;
  // Revealed secret values must not carry over to another object, so the choice is reset before
  // the request is built.
  if (!state.target || !target || !(*state.target == *target)) state.reveal_secrets = false;
  state.target = target;
  if (!target) return;
  send_request(state);
}

void refresh_yaml(YamlTabState& state) {
  if (state.target) send_request(state);
}

// The setting takes effect in the read itself, so a change needs a new request and not just a
// redraw.
void set_reveal_secrets(YamlTabState& state, bool reveal) {
  if (state.reveal_secrets == reveal) return;
  state.reveal_secrets = reveal;
  refresh_yaml(state);
}

void take_yaml_answers(YamlTabState& state) {
  if (!state.answers) return;
  while (auto answer = state.answers->try_pop()) {
    // If request 4 is answered after 5 was sent, that answer is dropped and the view goes on
    // loading until 5 arrives.
    if (answer->id != state.request_id) continue;
    if (answer->text)
      state.view = YamlLoaded{std::move(*answer->text)};
    else
      state.view = YamlFailed{std::move(answer->text.error())};
  }
}

// Idle counts as busy too, so a view that has no result yet shows as loading.
bool yaml_busy(const YamlTabState& state) {
  return std::holds_alternative<YamlIdle>(state.view) ||
         std::holds_alternative<YamlLoading>(state.view);
}

}  // namespace quillfen::yaml
