#pragma once
// The copilot panel's worker: two threads running the tasks of its
// requests, each task on a strand of its own, several at once (a cancelled
// or superseded request may still be ending while a new one runs). Tasks
// hand their events to the result queue and ask the window for a repaint.
// Kept free of Asio so the panel's header stays light.
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ai/ai_panel.hpp"
#include "core/ai/turn.hpp"

namespace quillfen::ai_panel {

// The result queue between the tasks and the panel: any number of
// senders, one receiver, and bounded. It keeps only the text of the request
// the panel listens to (the panel would drop any other's), and joins the
// pieces that follow each other into one event; every request adds one
// final event. With the turn's answer cap it never holds more than
// ai::kMaxAnswerBytes of text, however fast a provider streams and however
// long the copilot's tab stays hidden.
struct ResultQueue {
  std::mutex mutex;
  std::deque<PanelEvent> items;
  std::optional<std::uint64_t> listening;
  std::size_t text_bytes = 0;  // of the text waiting
  // The request whose text is kept from now on (none: no text is); text
  // waiting for another one goes.
  void listen(std::optional<std::uint64_t> number);
  void push(PanelEvent event);
  std::deque<PanelEvent> take();
};

// Starts the two threads; the reason when a thread cannot start.
std::expected<std::shared_ptr<Worker>, std::string> start_worker();

// Hands one request to the worker: its task reads the settings again with
// `read_config` (when given), runs ai::run_request and sends each event,
// numbered, to `queue`. False when the worker is not running.
bool run_on_worker(Worker& worker, ai::AiRequest request, std::function<AiConfig()> read_config,
                   std::shared_ptr<const ai::TurnOptions> options,
                   std::shared_ptr<ResultQueue> queue);

}  // namespace quillfen::ai_panel
