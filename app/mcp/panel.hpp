#pragma once
// The MCP section of the settings: what the MCP server is for, the HTTP
// switch, its port, status and recent calls, the access token (shown masked,
// copied whole, regenerated after a question), what clients may see and do,
// and ready-made client configurations for both transports. It edits the
// settings window's working copy; the server follows the saved settings
// (controller.hpp). Retry and Regenerate act at once.
#include "app/i18n.hpp"
#include "app/mcp/panel_state.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::mcp_ui {

void mcp_panel(i18n::Language language, settings::AppSettings& settings, McpPanelState& state);

}  // namespace quillfen::mcp_ui
