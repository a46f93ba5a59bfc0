#pragma once
// The program's entry and start-up order: display environment, TLS, the mcp
// subcommand, settings, single-instance guard, logging with the start
// banner, telemetry, the metrics-server auto-install, then the window.
//
// `main`: the entry and start-up order (display environment, TLS, `mcp`, settings, single
// instance, logging, then `window::run_window`).
#include <optional>
#include <span>
#include <string_view>

namespace quillfen::main {

// Under WSL with an X display, removes WAYLAND_DISPLAY and WAYLAND_SOCKET
// (when either is set) unless QUILLFEN_KEEP_WAYLAND is set; a variable counts
// as set only when present and not empty. Elsewhere it changes nothing.
void fix_display_environment();

// Initialises the TLS library once, before the first HTTPS or cluster
// connection; later calls do nothing.
void install_tls_provider();

// When the first argument after the program name is exactly "mcp", serves
// MCP on standard input and output and gives its exit code; otherwise none.
std::optional<int> run_mcp_subcommand(std::span<const std::string_view> args);

// QUILLFEN_CAPTURE present and not empty.
bool capture_mode();
// QUILLFEN_FRAME_LOG present, whatever its value; read on the first call only.
bool frame_log_enabled();

// The whole start-up; gives the process's exit code.
int main(int argc, char** argv);

}  // namespace quillfen::main
