#pragma once
// An interactive shell in a container over the exec subresource: the exec
// request with the context's credentials, and four tasks that carry bytes
// and sizes between the connection and a set of channels, until the shell
// is gone and the end reason (the failure message of the server's final
// Status, if any) has been sent. Nothing here knows the window.
//
// `exec`: an interactive shell in a container: `open_session` (the exec request with the fixed
// shell command, stdin + tty, no stderr), its four tasks (session: the end reason from the final
// Status; resize; input writer; output reader in chunks of at most 8192 bytes), and the
// unbounded channels between them and their holders (`Sender`/`Receiver`: sends never wait, the
// receiver polls or awaits; dropping every sender ends the channel after what is queued). Named
// `exec`, not `terminal`, beside the app's `terminal`.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/exec/channel.hpp"

namespace quillfen::exec {

struct GridSize {
  std::uint16_t width = 0;   // columns
  std::uint16_t height = 0;  // rows
  bool operator==(const GridSize&) const = default;
};

using Bytes = std::string;
using EndReason = std::optional<std::string>;

// Chunks of output hold 1 to kReadChunk bytes.
inline constexpr std::size_t kReadChunk = 8192;

struct ExecSession {
  Sender<Bytes> input;
  Receiver<Bytes> output;
  Sender<GridSize> resize;
  Receiver<EndReason> end_reason;  // one value, after the connection ended
};

// The exact command the exec runs: a shell that sets TERM and becomes bash
// where the container has it. No text of the user goes into it.
const std::vector<std::string>& shell_command();

// The end reason of a final Status: its message (else reason, else empty)
// when it says "Failure"; nothing in every other case.
EndReason end_reason_of(const std::optional<kube::Status>& status);

// Opens the exec connection and starts the session's tasks on the executor
// it runs on. The error is the client cache's or the client's text unchanged.
boost::asio::awaitable<std::expected<ExecSession, std::string>> open_session(
    std::string context, std::string ns, std::string pod, std::optional<std::string> container,
    GridSize size);

}  // namespace quillfen::exec
