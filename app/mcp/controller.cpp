/*
 * Keeps the HTTP server in step with the saved settings, with its progress held in McpPanelState.
 * Each sync publishes the tool settings, finishes a waiting start, picks up a late server failure,
 * and only then compares the saved switch and port with those last applied. A difference drops the
 * server and any waiting start before a background token job begins. That job's answer leads to
 * start_with_token, in the same call or a later one.
 */
#include "app/mcp/controller.hpp"

#include "core/mcp/server_tools.hpp"
#include "core/mcp_server/token.hpp"

namespace quillfen::mcp_ui {

namespace {

// The stored token, or a new one stored in its place.
std::expected<std::string, std::string> token_for_start() {
  // Runs on a background thread, so it returns the token and leaves the panel state alone.
  if (auto stored = read_mcp_token()) return *stored;
  return create_mcp_token();
}

void start_with_token(McpPanelState& state, std::uint16_t port, std::string token) {
  // Set before the bind, so the panel can show the token even when the port turns out to be taken.
  state.token = token;
  state.token_error.reset();
  auto listener = mcp_http::bind_listener(port);
  if (!listener) {
    if (listener.error().address_in_use)
      state.status = PortInUse{port};
    else
      state.status = Error{listener.error().text, port};
    return;
  }
  // Built on the first start that gets its port, then kept for later ones.
  if (!state.tools) state.tools = mcp_tools::server_tools();
  auto context = mcp_protocol::new_server_context(http_tool_settings(state.tool_settings), state.tools);
  // Must be taken before the context is moved into the shared server state on the next line.
  state.call_log = context.state;
  auto shared = std::make_shared<mcp_http::McpHttpState>(std::move(context), std::move(token), port);
  auto handle = mcp_http::run_http_server(std::move(*listener), shared);
  state.server = RunningServer{std::move(handle), std::move(shared)};
  state.status = Listening{port};
}

// The start under way, once its token job has answered.
void finish_pending_start(McpPanelState& state) {
  if (!state.pending_start) return;
  auto answer = state.pending_start->token.try_recv();
  // Empty means the job is still running, so the start stays pending for the next call. Any other
  // missing answer means the job ended without one.
  if (!answer && answer.error() == bg::Pending::Empty) return;
  // Copied out first, because the reset destroys the pending start that holds it.
  const std::uint16_t port = state.pending_start->port;
  state.pending_start.reset();
  if (!answer) {
    state.status = Error{"The access token could not be read or made.", port};
    return;
  }
  if (!*answer) {
    state.token_error = answer->error();
    state.status = Error{answer->error(), port};
    return;
  }
  start_with_token(state, port, std::move(**answer));
}

}  // namespace

mcp_protocol::SettingsProvider http_tool_settings(std::shared_ptr<SharedToolSettings> shared) {
  // The provider owns a share of the settings, so they live as long as it does.
  return [shared = std::move(shared)] {
    std::shared_lock lock(shared->mutex);
    return shared->value;
  };
}

void apply_regenerated_token(McpPanelState& state, std::expected<std::string, std::string> made) {
  if (!made) {
    state.token_error = std::move(made.error());
    return;
  }
  // The server gets its copy before the string is moved into the panel state.
  if (state.server) state.server->state->set_token(*made);
  state.token = std::move(*made);
  state.token_error.reset();
}

void retry(McpPanelState& state) {
  // An empty value never matches the saved switch, so the next sync goes past its early return.
  state.applied_http_enabled.reset();
  state.applied_port = 0;
}

void sync_http_server(McpPanelState& state, const settings::McpSettings& settings) {
  {
    std::unique_lock lock(state.tool_settings->mutex);
    auto& v = state.tool_settings->value;
    if (v.contexts != settings.contexts || v.expose_secret_values != settings.expose_secret_values ||
        v.allow_actions != settings.allow_actions)
      v = mcp_protocol::McpToolSettings{settings.contexts, settings.expose_secret_values,
                                        settings.allow_actions};
  }

  finish_pending_start(state);
  // A server that stopped serving after its start says why, with Retry.
  if (state.server) {
    // The applied switch and port stay as they are, so this failure does not cause a restart on
    // the same call.
    if (auto failure = state.server->state->failure()) {
      state.status = Error{*failure, state.server->state->port};
      state.server.reset();
    }
  }

  const bool enabled = settings.http_enabled;
  const std::uint16_t port = settings.http_port;
  if (state.applied_http_enabled && *state.applied_http_enabled == enabled &&
      state.applied_port == port)
    return;
  // Recorded before the outcome is known, so a start that fails is not repeated on every frame.
  state.applied_http_enabled = enabled;
  state.applied_port = port;

  state.server.reset();  // stops it: the port is free again
  // Drops an earlier start too: if the port changes while its token job runs, that answer is never
  // used for the old port.
  state.pending_start.reset();
  state.status = Stopped{};
  if (!enabled) return;
  state.pending_start = PendingStart{port, bg::spawn_background(token_for_start)};
  finish_pending_start(state);
}

}  // namespace quillfen::mcp_ui
