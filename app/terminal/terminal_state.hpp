#pragma once
// The terminal tab's state and the life of its session: pointing it at a
// pod, starting a session (a fresh screen, a new opening), and the poll that
// takes in the opening's result, the shell's output and its end. UI thread
// only; the tasks talk back through channels polled without waiting.
//
// `terminal`: the terminal tab: `Screen` (screen model), selections and row texts,
// key/paste/mouse byte tables, the opening task and output pump on the pod tools runtime,
// `TerminalState` with its per-frame `ensure_session`, and the view with its input rules and its
// container drop-down entries (`container_entries`).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/logs/logs_state.hpp"
#include "app/terminal/terminal_session.hpp"
#include "core/terminal/screen.hpp"
#include "core/terminal/selection.hpp"

namespace quillfen::terminal {

inline constexpr std::size_t kScrollbackLines = 5000;
inline constexpr auto kEndReasonWait = std::chrono::seconds(3);

struct TerminalTarget {
  std::string context, ns, pod;
  bool operator==(const TerminalTarget&) const = default;
};

struct Idle {};
struct Connecting {
  exec::Receiver<OpeningResult> result;
};
struct Connected {
  TerminalSession session;
};
struct Ended {
  std::optional<exec::Receiver<exec::EndReason>> end_reason;  // still awaited
  exec::EndReason reason;  // present once a reason arrived (it may be empty)
  std::chrono::steady_clock::time_point at;
};
struct Failed {
  std::string error;
};
using TerminalConnection = std::variant<Idle, Connecting, Connected, Ended, Failed>;

struct TermSize {
  std::uint16_t cols = 80, rows = 24;
  bool operator==(const TermSize&) const = default;
};

using CapturePod = logs::CapturePod;  // namespace/pod[/container]

using Opener = std::function<void(exec::Sender<OpeningResult>, OpeningRequest, Repaint)>;

struct TerminalState {
  TerminalConnection connection = Idle{};
  std::vector<std::string> containers;
  Screen screen{24, 80, kScrollbackLines};
  std::optional<TerminalTarget> target;
  std::optional<std::string> container;
  std::optional<std::string> pending_input;
  std::optional<CapturePod> capture_pod;
  std::optional<TerminalSelection> selection;
  TermSize size;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> mouse_cell;  // row, column
  bool focus_pending = false;
  std::optional<std::uint8_t> mouse_button;

  // The view's own gesture memory: keyboard focus, a drag of the primary
  // button in progress, and the click run (the toolkit counts no triple clicks).
  bool focused = false;
  bool dragging = false;
  int clicks = 0;
  double last_click_time = -1;

  // How sessions are opened and the window woken (tests put their own).
  Opener opener = spawn_opening;
  Repaint repaint;
};

// The first state. Scripted input (QUILLFEN_TERM_INPUT) is taken only in
// capture mode: it types a command into a container. QUILLFEN_POD presets
// the pod to open once a context is known.
TerminalState new_terminal_state(bool capture_mode);

void set_target(TerminalState& state, std::string context, std::string ns, std::string pod,
                std::optional<std::string> container);
void start_session(TerminalState& state);
// Once a frame, tab shown or not.
void ensure_session(TerminalState& state, const std::optional<std::string>& context,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The size change: the screen follows, the selection goes, the session
// hears of it.
void set_size(TerminalState& state, TermSize size);
// Sends one chunk to the shell when connected; false otherwise.
bool send_input(TerminalState& state, std::string bytes);
bool connected(const TerminalState& state);

}  // namespace quillfen::terminal
