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
#include <string>

#include "app/ai/ai_panel.hpp"
#include "core/ai/turn.hpp"

namespace quillfen::ai_panel {

// The result queue between the tasks and the panel: unbounded, any number
// of senders, one receiver.
struct ResultQueue {
  std::mutex mutex;
  std::deque<PanelEvent> items;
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
