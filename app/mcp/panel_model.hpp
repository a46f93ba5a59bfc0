#pragma once
// What the MCP panel computes before it draws: the port field's value, the
// status line, the call log line with its age, the name of a client as
// shown, and the edits of the exposed contexts list. No window needed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/mcp/panel_state.hpp"

namespace quillfen::mcp_ui {

// Blanks trimmed, an optional "+", a decimal number from 1024 to 65535.
std::optional<std::uint16_t> valid_port(std::string_view text);

enum class Tone { Muted, Green, Red };
struct StatusLine {
  std::string text;
  Tone tone = Tone::Muted;
  bool retry = false;  // PortInUse and Error offer Retry
  std::string_view word;  // for capture records: stopped, listening, port-in-use, error
};
StatusLine status_line(i18n::Language language, const McpServerStatus& status);

// "59s", "1min", "2h", "3d" of the time since `at` (0s for a time ahead).
std::string age_text(i18n::Language language, std::chrono::system_clock::time_point at,
                     std::chrono::system_clock::time_point now);

// A client's name without control characters.
std::string shown_client_name(std::string_view name);

// "2 calls since the app started. Last: echo, 5s, from cli." or none when
// there is no call (the panel then says "No call yet." while listening).
std::optional<std::string> call_log_line(i18n::Language language, std::uint64_t calls,
                                         const std::optional<mcp_protocol::McpLastCall>& last,
                                         std::chrono::system_clock::time_point now);

// Ticking appends the name; unticking removes every entry equal to it.
void set_context_ticked(std::vector<std::string>& contexts, const std::string& name, bool ticked);

}  // namespace quillfen::mcp_ui
