#pragma once
// The HTTP server's controller: once per frame, on the UI thread, it copies
// the saved MCP tool settings into the value a running server reads for every
// request, and when the saved switch or port changed since it last acted (or
// Retry asked for it), stops the running server and starts one as the
// settings say. The token is read (or made, the first time) off the UI
// thread; the start finishes on the frame its token arrives. The outcome is
// `status`: Listening, PortInUse, or Error with its text, also when a started
// server fails later. A failed start is not tried again by itself.
#include "app/mcp/panel_state.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::mcp_ui {

void sync_http_server(McpPanelState& state, const settings::McpSettings& settings);

// The running server's tool settings provider: a copy under the read lock.
mcp_protocol::SettingsProvider http_tool_settings(std::shared_ptr<SharedToolSettings> shared);

// Retry: the next frame applies the saved settings again.
void retry(McpPanelState& state);

// A regenerated token (or the failure to make one): the panel and a running
// server take it at once, so the old token is refused from the next request.
void apply_regenerated_token(McpPanelState& state, std::expected<std::string, std::string> made);

}  // namespace quillfen::mcp_ui
