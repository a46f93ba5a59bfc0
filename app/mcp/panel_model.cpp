/*
 * Turns the panel's raw values into what it shows: a checked port, a status line with its tone,
 * and the line about recent calls. The functions keep no state and take the current time as an
 * argument, so equal input in the same language gives the same result.
 */
#include "app/mcp/panel_model.hpp"

#include <algorithm>

#include "core/mcp_server/snippets.hpp"
#include "core/text.hpp"

namespace quillfen::mcp_ui {

// Accepts spaces around the number and one leading plus, so " +8080 " gives 8080. Empty text, a
// sign alone, other characters and numbers outside 1024 to 65535 give no port.
std::optional<std::uint16_t> valid_port(std::string_view text) {
  text = text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits cannot overflow the value. 70000 is
    // refused at its fifth digit.
    if (value > 65535) return std::nullopt;
  }
  // Ports below 1024 usually need special rights on Unix systems.
  if (value < 1024 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

StatusLine status_line(i18n::Language language, const McpServerStatus& status) {
  // Stopped sets neither tone nor retry and so keeps the defaults of StatusLine.
  StatusLine out;
  if (std::holds_alternative<Stopped>(status)) {
    out.text = i18n::tr_owned(language, "mcpStatusStopped");
    out.word = "stopped";
  } else if (auto* l = std::get_if<Listening>(&status)) {
    const std::string url = mcp_snippets::endpoint_url(l->port);
    out.text = i18n::tr_args(language, "mcpStatusListening", {{"url", url}});
    out.tone = Tone::Green;
    out.word = "listening";
  } else if (auto* p = std::get_if<PortInUse>(&status)) {
    out.text = i18n::tr_args(language, "mcpStatusPortInUse", {{"port", std::to_string(p->port)}});
    out.tone = Tone::Red;
    out.retry = true;
    out.word = "port-in-use";
  } else if (auto* e = std::get_if<Error>(&status)) {
    out.text = i18n::tr_args(language, "mcpStatusError",
                             {{"port", std::to_string(e->port)}, {"error", e->message}});
    out.tone = Tone::Red;
    out.retry = true;
    out.word = "error";
  }
  return out;
}

std::string age_text(i18n::Language language, std::chrono::system_clock::time_point at,
                     std::chrono::system_clock::time_point now) {
  // A time later than now, as after a clock change, counts as 0 seconds.
  const auto s = now < at ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
  auto with = [&](std::string_view key, long long count) {
    return i18n::tr_args(language, key, {{"count", std::to_string(count)}});
  };
  // Units are whole and rounded down: 59 gives 59 seconds, 3599 gives 59 minutes and 90000 gives 1
  // day.
  if (s < 60) return with("diagAgeSeconds", s);
  if (s < 3'600) return with("diagAgeMinutes", s / 60);
  if (s < 86'400) return with("diagAgeHours", s / 3'600);
  return with("diagAgeDays", s / 86'400);
}

// Drops control characters so that a client's name cannot break the line. The bytes 41 C2 85 42
// become "AB", while C2 A9, a printable character, is kept.
std::string shown_client_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> call_log_line(i18n::Language language, std::uint64_t calls,
                                         const std::optional<mcp_protocol::McpLastCall>& last,
                                         std::chrono::system_clock::time_point now) {
  if (calls == 0) return std::nullopt;
  std::string line = i18n::tr_plural(language, "mcpCalls", static_cast<std::int64_t>(calls));
  // The count and the last call are separate values, so a count without a call still gives a line.
  if (!last) return line;
  const std::string ago = age_text(language, last->at, now);
  line += ' ';
  if (last->client)
    line += i18n::tr_args(language, "mcpLastCall",
                          {{"tool", last->tool}, {"ago", ago}, {"client", shown_client_name(*last->client)}});
  else
    line += i18n::tr_args(language, "mcpLastCallNoClient", {{"tool", last->tool}, {"ago", ago}});
  return line;
}

void set_context_ticked(std::vector<std::string>& contexts, const std::string& name, bool ticked) {
  if (ticked) {
    // Appends without looking for a duplicate, so callers pass true only for a name not yet in the
    // list. Unticking removes every equal entry.
    contexts.push_back(name);
  } else {
    std::erase(contexts, name);
  }
}

}  // namespace quillfen::mcp_ui
