#include "app/yaml/yaml_worker.hpp"

#include <fmt/format.h>

#include <thread>

#include "app/shell/bg.hpp"
#include "core/kube/sync.hpp"
#include "core/log.hpp"
#include "core/object_yaml/get.hpp"

namespace quillfen::yaml {

namespace {

constexpr const char* kTarget = "quillfen_app::yaml";

std::expected<std::string, std::string> read_from_cluster(const YamlRequest& r) {
  const auto& t = r.target;
  return kube::run_sync(object_yaml::get_object_yaml(
      t.context, t.name, t.namespace_, t.kind, t.group, t.version, t.plural, r.reveal_secrets));
}

// One read on a thread of its own, so a read that hangs costs only that
// thread and the worker can answer the next request.
struct ReadSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::expected<std::string, std::string>> result;
};

std::expected<std::string, std::string> read_with_timeout(const YamlFetch& fetch,
                                                          const YamlRequest& request,
                                                          std::chrono::milliseconds timeout) {
  auto slot = std::make_shared<ReadSlot>();
  std::thread([slot, fetch, request] {
    std::expected<std::string, std::string> result;
    try {
      result = fetch(request);
    } catch (const std::exception& e) {
      result = std::unexpected(fmt::format("Failed to read the object: {}", e.what()));
    }
    std::lock_guard lock(slot->mutex);
    slot->result = std::move(result);
    slot->cv.notify_all();
  }).detach();
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
    return std::unexpected(fmt::format("No answer from the cluster within {} seconds",
                                       std::chrono::ceil<std::chrono::seconds>(timeout).count()));
  }
  return std::move(*slot->result);
}

void yaml_worker(std::shared_ptr<Queue<YamlRequest>> requests,
                 std::shared_ptr<Queue<YamlAnswer>> answers, YamlWorkerOptions options) {
  const YamlFetch fetch = options.fetch ? options.fetch : YamlFetch(read_from_cluster);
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
  ++state.request_id;
  state.view = YamlLoading{};
  if (!state.requests || !state.target) return;
  state.requests->push({*state.target, state.request_id, state.reveal_secrets});
}

}  // namespace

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
  if (state.target && target && *state.target == *target &&
      !std::holds_alternative<YamlFailed>(state.view))
    return;
  if (!state.target || !target || !(*state.target == *target)) state.reveal_secrets = false;
  state.target = target;
  if (!target) return;
  send_request(state);
}

void refresh_yaml(YamlTabState& state) {
  if (state.target) send_request(state);
}

void set_reveal_secrets(YamlTabState& state, bool reveal) {
  if (state.reveal_secrets == reveal) return;
  state.reveal_secrets = reveal;
  refresh_yaml(state);
}

void take_yaml_answers(YamlTabState& state) {
  if (!state.answers) return;
  while (auto answer = state.answers->try_pop()) {
    if (answer->id != state.request_id) continue;
    if (answer->text)
      state.view = YamlLoaded{std::move(*answer->text)};
    else
      state.view = YamlFailed{std::move(answer->text.error())};
  }
}

bool yaml_busy(const YamlTabState& state) {
  return std::holds_alternative<YamlIdle>(state.view) ||
         std::holds_alternative<YamlLoading>(state.view);
}

}  // namespace quillfen::yaml
