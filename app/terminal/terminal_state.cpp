#include "app/terminal/terminal_state.hpp"

#include <cstdlib>

#include "app/logs/podtools.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/repaint.hpp"
#include "core/strict_json.hpp"

namespace quillfen::terminal {

namespace {

Repaint repaint_of(const TerminalState& state) {
  if (state.repaint) return state.repaint;
  return [] { ui::request_repaint("terminal output"); };
}

void send_size(const TerminalSession& session, TermSize size) {
  session.resize.send(GridSize{size.cols, size.rows});
}

}  // namespace

TerminalState new_terminal_state(bool capture_mode) {
  TerminalState state;
  // The presets open a shell at start-up: only a capture may ask for that.
  if (!capture_mode) return state;
  if (auto v = capture::preset("QUILLFEN_TERM_INPUT"); v && !v->empty())
    state.pending_input = std::move(v);
  if (auto v = capture::preset("QUILLFEN_POD")) {
    if (auto pod = logs::parse_pod_ref(*v)) {
      state.capture_pod = std::move(pod);
      (void)podtools::kube_current_context();  // starts the read early
    }
  }
  return state;
}

void set_target(TerminalState& state, std::string context, std::string ns, std::string pod,
                std::optional<std::string> container) {
  state.capture_pod.reset();
  state.target = TerminalTarget{std::move(context), std::move(ns), std::move(pod)};
  state.container = std::move(container);
  start_session(state);
}

void start_session(TerminalState& state) {
  if (!state.target) return;
  state.screen = Screen(std::max<std::uint16_t>(1, state.size.rows),
                        std::max<std::uint16_t>(1, state.size.cols), kScrollbackLines);
  state.selection.reset();
  state.focus_pending = true;
  auto [tx, rx] = exec::make_channel<OpeningResult>();
  OpeningRequest request{state.target->context, state.target->ns, state.target->pod,
                         state.container, GridSize{state.size.cols, state.size.rows}};
  state.opener(std::move(tx), std::move(request), repaint_of(state));
  state.connection = Connecting{std::move(rx)};
}

void ensure_session(TerminalState& state, const std::optional<std::string>& context,
                    std::chrono::steady_clock::time_point now) {
  if (state.capture_pod && context && !state.target) {
    const CapturePod preset = *state.capture_pod;
    set_target(state, *context, preset.ns, preset.pod, preset.container);
  }
  if (auto* c = std::get_if<Connecting>(&state.connection)) {
    OpeningResult result = std::unexpected(std::string());
    switch (c->result.try_receive(result)) {
      case exec::TryReceive::Empty:
        break;
      case exec::TryReceive::Closed:
        // The opening ended without an answer: waiting longer cannot help.
        state.connection = Failed{"The shell could not be opened: the opening ended unanswered."};
        break;
      case exec::TryReceive::Value:
        if (!result) {
          state.connection = Failed{std::move(result.error())};
          break;
        }
        state.containers = std::move(result->containers);
        state.container = std::move(result->container);
        send_size(result->session, state.size);
        if (state.pending_input) {
          std::string text = std::exchange(state.pending_input, std::nullopt).value();
          result->session.input.send(text + "\r");
        }
        state.connection = Connected{std::move(result->session)};
        break;
    }
  }
  if (auto* c = std::get_if<Connected>(&state.connection)) {
    std::vector<std::string> chunks;
    std::string chunk;
    exec::TryReceive got;
    while ((got = c->session.output.try_receive(chunk)) == exec::TryReceive::Value)
      chunks.push_back(std::move(chunk));
    if (!chunks.empty()) state.selection = feed_output(state.screen, state.selection, chunks);
    if (got == exec::TryReceive::Closed) {
      Ended ended;
      ended.end_reason = std::move(c->session.end_reason);
      ended.at = now;
      state.connection = std::move(ended);
    }
  }
  if (auto* e = std::get_if<Ended>(&state.connection); e && e->end_reason) {
    exec::EndReason reason;
    switch (e->end_reason->try_receive(reason)) {
      case exec::TryReceive::Value:
        e->reason = std::move(reason);
        e->end_reason.reset();
        break;
      case exec::TryReceive::Closed:
        e->end_reason.reset();
        break;
      case exec::TryReceive::Empty:
        if (now - e->at > kEndReasonWait) {
          e->end_reason.reset();
        } else if (state.repaint) {
          state.repaint();
        } else {
          ui::request_repaint_after(std::chrono::milliseconds(100), "terminal end reason");
        }
        break;
    }
  }
}

void set_size(TerminalState& state, TermSize size) {
  if (size == state.size) return;
  state.size = size;
  state.screen.resize(std::max<std::uint16_t>(1, size.rows), std::max<std::uint16_t>(1, size.cols));
  state.selection.reset();
  if (auto* c = std::get_if<Connected>(&state.connection)) send_size(c->session, size);
}

bool connected(const TerminalState& state) {
  return std::holds_alternative<Connected>(state.connection);
}

bool send_input(TerminalState& state, std::string bytes) {
  auto* c = std::get_if<Connected>(&state.connection);
  if (!c) return false;
  c->session.input.send(std::move(bytes));
  return true;
}

}  // namespace quillfen::terminal
