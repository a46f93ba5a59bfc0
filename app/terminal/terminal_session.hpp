#pragma once
// The window's side of an exec shell: the opening task (containers, the
// container to use, the exec session) and the output pump that moves the
// session's output onto a channel the UI thread polls without waiting,
// asking for a repaint with every piece. Both run on the pod tools runtime.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/exec/exec_session.hpp"

namespace quillfen::terminal {

using exec::GridSize;

// The handle the tab holds while connected. Dropping it closes the session.
struct TerminalSession {
  exec::Receiver<exec::Bytes> output;
  exec::Sender<exec::Bytes> input;
  exec::Sender<GridSize> resize;
  exec::Receiver<exec::EndReason> end_reason;
};

struct OpenedSession {
  std::vector<std::string> containers;  // regular containers, pod-spec order
  std::string container;                // the one the shell runs in
  TerminalSession session;
};

using OpeningResult = std::expected<OpenedSession, std::string>;
using Repaint = std::function<void()>;

struct OpeningRequest {
  std::string context, ns, pod;
  std::optional<std::string> container;
  GridSize size;
};

TerminalSession start_output_pump(exec::ExecSession session, Repaint repaint);

// Starts the opening task on the pod tools runtime; it sends exactly one
// result (or, should it fail unexpectedly, drops the sender unanswered) and
// then asks for a repaint.
void spawn_opening(exec::Sender<OpeningResult> result, OpeningRequest request, Repaint repaint);

}  // namespace quillfen::terminal
