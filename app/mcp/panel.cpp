/*
 * Draws the MCP settings section and runs the background jobs it depends on. Each frame first
 * collects finished jobs into McpPanelState, then draws the server, safety and connect parts from
 * that state, and last the regenerate question. Edits go straight into the settings object passed
 * in, while job results, copy times and half-typed text stay in the state between frames. The
 * words given to capture::state name what the frame shows.
 */
#include "app/mcp/panel.hpp"

#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/mcp/contexts_job.hpp"
#include "app/mcp/controller.hpp"
#include "app/mcp/panel_model.hpp"
#include "app/shell/program_path.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/mcp_server/token.hpp"

namespace quillfen::mcp_ui {

namespace {

using palette::P;
using Clock = std::chrono::steady_clock;
// Shared by the token's and the snippets' copied notes.
constexpr auto kCopiedFor = std::chrono::seconds(2);
constexpr std::string_view kView = "mcp";

ImFont* mono(float size) {
  return fonts::get(fonts::Face::Mono, size);
}

void line(std::string_view text, ImFont* font, palette::Color colour) {
  widgets::text(text, font, colour.u32(), true);
}
void muted_small(std::string_view text) {
  line(text, fonts::small(), P().muted);
}

bool copied_recently(std::optional<MonoTime> at) {
  // With no copy yet this is false. At 1.9 seconds after a copy it is true, at exactly 2 seconds
  // it is false.
  return at && Clock::now() - *at < kCopiedFor;
}

// --- Contexts load, token read and regeneration (off the UI thread) -----------

void poll_jobs(McpPanelState& state) {
  // The load leaves NotRequested here and nothing in this file sets it back, so later frames do
  // not start a second read.
  if (std::holds_alternative<NotRequested>(state.contexts_load)) {
    state.contexts_rx = contexts_job();
    state.contexts_load = Loading{};
  }
  if (state.contexts_rx) {
    auto got = state.contexts_rx->try_recv();
    if (got) {
      // Two layers are unwrapped: got says whether the channel delivered, *got whether the read
      // worked. Both branches are converted to McpContextsLoad because Loaded and Failed are
      // different types.
      state.contexts_load = *got ? McpContextsLoad(Loaded{std::move(**got)})
                                 : McpContextsLoad(Failed{std::move(got->error())});
      state.contexts_rx.reset();
    } else if (got.error() == bg::Pending::Disconnected) {
      state.contexts_rx.reset();
    }
  }

  // Starts the read only if there is no token, no error, no read under way and no finished one.
  // Without token_looked_up, a lookup that finds nothing would start again on every frame.
  if (!state.token && !state.token_error && !state.token_read && !state.token_looked_up)
    state.token_read = bg::spawn_background(read_mcp_token);
  if (state.token_read) {
    auto got = state.token_read->try_recv();
    if (got || got.error() == bg::Pending::Disconnected) {
      // A token that a server start or a regeneration has set in the meantime is kept over the one
      // read here.
      if (got && *got && !state.token) state.token = std::move(**got);
      state.token_read.reset();
      state.token_looked_up = true;
    }
  }

  if (state.regenerating) {
    auto got = state.regenerating->try_recv();
    // A job that ended without an answer is turned into an error text, so the panel has something
    // to show and the regeneration does not stay pending.
    if (got || got.error() == bg::Pending::Disconnected) {
      state.regenerating.reset();
      apply_regenerated_token(state, got ? std::move(*got)
                                         : std::unexpected(std::string(
                                               "The access token could not be made.")));
    }
  }
}

// --- Server grid ---------------------------------------------------------------

void status_and_calls(i18n::Language language, McpPanelState& state) {
  const StatusLine status = status_line(language, state.status);
  capture::state(kView, status.word);
  const palette::Color colour = status.tone == Tone::Green ? P().green
                                : status.tone == Tone::Red ? P().red
                                                           : P().muted;
  // With Retry the status is kept to one line so the button can follow it on the same row.
  if (status.retry) {
    widgets::one_line_text(status.text, fonts::body(), colour.u32(), false);
    ImGui::SameLine();
    if (widgets::button(i18n::tr(language, "diagRetry"), "mcp-retry").clicked) retry(state);
  } else {
    line(status.text, fonts::body(), colour);
  }
  // The log appears with the first start that binds its port. The controller does not clear it on
  // a stop, so the count of the last run stays visible afterwards.
  if (!state.call_log) return;
  const std::uint64_t calls = state.call_log->calls.load();
  if (calls == 0) {
    // The hint about no calls makes sense only while clients can connect, so other states show
    // nothing for a zero count.
    if (std::holds_alternative<Listening>(state.status))
      muted_small(i18n::tr(language, "mcpNoCallsYet"));
    return;
  }
  const auto last = state.call_log->last_call();
  if (auto text = call_log_line(language, calls, last, std::chrono::system_clock::now()))
    muted_small(*text);
  if (last && !last->ok) {
    line(i18n::tr(language, "mcpLastCallFailed"), fonts::small(), P().amber);
    capture::state(kView, "last-call-failed");
  }
}

void port_cell(i18n::Language language, settings::McpSettings& mcp, McpPanelState& state) {
  // The typed text is kept apart from the number, so unfinished input survives between frames.
  // Typing 80 on the way to 8080 shows the invalid note, while http_port keeps its previous value
  // until the text is valid.
  if (!state.port_text) state.port_text = std::to_string(mcp.http_port);
  char buffer[16] = {};
  // Copies at most 15 characters into the zeroed 16-byte buffer, so the text is always terminated.
  std::strncpy(buffer, state.port_text->c_str(), sizeof buffer - 1);
  ImGui::SetNextItemWidth(64);
  ImGui::PushFont(fonts::body());
  const bool edited = ImGui::InputText("##mcp-port", buffer, sizeof buffer);
  ImGui::PopFont();
  if (edited) state.port_text = buffer;
  // Checked on every frame, not only after an edit, so the invalid note stays up as long as the
  // text is wrong.
  const auto valid = valid_port(*state.port_text);
  if (edited && valid) mcp.http_port = *valid;
  if (!valid) {
    ImGui::SameLine();
    widgets::one_line_text(i18n::tr(language, "mcpPortInvalid"), fonts::body(), P().red.u32(), false);
    capture::state(kView, "port-invalid");
  }
}

void token_cell(i18n::Language language, McpPanelState& state) {
  if (state.token) {
    // Only the masked form is drawn. The copy button below takes the whole token from the state.
    widgets::one_line_text(masked_token(*state.token), mono(13), P().text.u32(), false);
    ImGui::SameLine();
    if (widgets::button(i18n::tr(language, "copy"), "mcp-token-copy").clicked) {
      ImGui::SetClipboardText(state.token->c_str());
      state.token_copied = Clock::now();
    }
    ImGui::SameLine();
    // Reads and clears the flag in one step, so a preset opens the question once and not on every
    // frame.
    const bool asked = std::exchange(state.ask_regenerate_on_draw, false);
    if (widgets::button(i18n::tr(language, "mcpRegenerate"), "mcp-token-regenerate").clicked || asked) {
      widgets::ConfirmRequest ask;
      ask.title = i18n::tr_owned(language, "mcpRegenerateTitle");
      ask.message = i18n::tr_owned(language, "mcpRegenerateBody");
      ask.confirm_label = i18n::tr_owned(language, "mcpRegenerate");
      ask.cancel_label = i18n::tr_owned(language, "cancel");
      ask.danger = true;
      ask.id = "mcp-regenerate";
      // Only stores the question. regenerate_question shows it later in the frame and starts the
      // job when it is confirmed.
      state.regenerate_request = std::move(ask);
    }
    if (copied_recently(state.token_copied)) {
      ImGui::SameLine();
      widgets::one_line_text(i18n::tr(language, "aiCopied"), fonts::small(), P().muted.u32(), false);
      capture::state(kView, "token-copied");
    }
    capture::state(kView, "token-masked");
  } else {
    muted_small(i18n::tr(language, "mcpTokenMissing"));
    capture::state(kView, "token-missing");
  }
  if (state.token_error)
    line(i18n::tr_args(language, "mcpTokenError", {{"error", *state.token_error}}), fonts::body(), P().red);
  // Nothing else may cause a redraw after the click, so the panel asks for one itself. The note
  // then goes away at most about half a second late.
  if (copied_recently(state.token_copied)) ui::request_repaint_after(std::chrono::milliseconds(500));
}

// Pushes the cell padding before the table opens, and the push stands even when this returns
// false. A caller that gets true must call end_grid; one that gets false must pop the style
// variable itself.
bool begin_grid(const char* id) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 4));
  const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
  if (open) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  }
  return open;
}
void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}
// Leaves the cursor in the second column, so the widgets drawn next land in the value cell of this
// row.
void row_label(i18n::Language language, std::string_view key) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  widgets::one_line_text(i18n::tr(language, key), fonts::body(), P().muted.u32(), false);
  ImGui::TableSetColumnIndex(1);
}

bool checkbox(std::string_view label, const char* id, bool& value) {
  ImGui::PushFont(fonts::body());
  // ImGui derives a widget's identity from its label and the id stack, so the pushed id keeps
  // checkboxes with equal labels apart.
  ImGui::PushID(id);
  const bool changed = ImGui::Checkbox(std::string(label).c_str(), &value);
  ImGui::PopID();
  ImGui::PopFont();
  return changed;
}

void server_settings_grid(i18n::Language language, settings::McpSettings& mcp, McpPanelState& state) {
  if (!begin_grid("mcp-server-grid")) {
    // ImGui forbids EndTable after a BeginTable that returned false, so end_grid cannot be used on
    // this path.
    ImGui::PopStyleVar();
    return;
  }
  row_label(language, "mcpStatus");
  status_and_calls(language, state);
  row_label(language, "mcpServeHttp");
  checkbox(i18n::tr(language, "mcpServeHttpToggle"), "mcp-http", mcp.http_enabled);
  row_label(language, "mcpPort");
  port_cell(language, mcp, state);
  row_label(language, "mcpToken");
  token_cell(language, state);
  end_grid();
}

// --- Safety grid ---------------------------------------------------------------

void contexts_choice(i18n::Language language, settings::McpSettings& mcp, McpPanelState& state) {
  // An empty list stands for all contexts, so the radio choice has no field of its own. The value
  // is taken before drawing, to tell a change made in this frame from the earlier choice.
  const bool was_empty = mcp.contexts.empty();
  bool all = was_empty;
  ImGui::PushFont(fonts::body());
  if (ImGui::RadioButton(i18n::tr_owned(language, "mcpContextsAll").c_str(), all)) all = true;
  if (ImGui::RadioButton(i18n::tr_owned(language, "mcpContextsSome").c_str(), !all)) all = false;
  ImGui::PopFont();
  if (std::holds_alternative<NotRequested>(state.contexts_load) ||
      std::holds_alternative<Loading>(state.contexts_load)) {
    widgets::wrapped_hint(i18n::tr(language, "loadingContexts"));
    capture::state(kView, "contexts-loading");
  } else if (auto* failed = std::get_if<Failed>(&state.contexts_load)) {
    line(i18n::tr_args(language, "mcpContextsError", {{"error", failed->message}}), fonts::body(), P().red);
    capture::state(kView, "contexts-failed");
  } else if (auto* loaded = std::get_if<Loaded>(&state.contexts_load)) {
    if (loaded->names.empty()) {
      muted_small(i18n::tr(language, "mcpContextsEmpty"));
      capture::state(kView, "contexts-empty");
    } else {
      capture::state(kView, "contexts-loaded");
      // Choosing "some" starts with every context ticked.
      if (was_empty && !all) mcp.contexts = loaded->names;
      // Uses the choice made just above, so the list appears in the frame of the click.
      if (!all) {
        ImGui::Indent();
        ImGui::PushID("mcp-contexts");
        ImGui::PushFont(fonts::body());
        for (const auto& name : loaded->names) {
          bool ticked = std::find(mcp.contexts.begin(), mcp.contexts.end(), name) != mcp.contexts.end();
          // The only remaining tick cannot be removed. With contexts a, b and c, unticking a and b
          // leaves c disabled, because removing it would empty the list and so select all
          // contexts.
          const bool last_one = ticked && mcp.contexts.size() == 1;
          if (last_one) ImGui::BeginDisabled();
          if (ImGui::Checkbox(name.c_str(), &ticked)) set_context_ticked(mcp.contexts, name, ticked);
          if (last_one) ImGui::EndDisabled();
        }
        ImGui::PopFont();
        ImGui::PopID();
        ImGui::Unindent();
      }
    }
  }
  // Stands outside the load cases, so going back to all contexts works even when the names could
  // not be read.
  if (!was_empty && all) mcp.contexts.clear();
  capture::state(kView, mcp.contexts.empty() ? "contexts-all" : "contexts-some");
}

void toggle_with_note(i18n::Language language, const char* id, std::string_view toggle_key,
                      std::string_view on_key, std::string_view off_key, std::string_view word,
                      bool& value) {
  checkbox(i18n::tr(language, toggle_key), id, value);
  // Reads the value after the checkbox has drawn, so the note and the capture word match a click
  // in the same frame. For the word "secrets" the state is "secrets-on" or "secrets-off".
  if (value)
    line(i18n::tr(language, on_key), fonts::body(), P().amber);
  else
    muted_small(i18n::tr(language, off_key));
  capture::state(kView, std::string(word) + (value ? "-on" : "-off"));
}

void safety_settings_grid(i18n::Language language, settings::McpSettings& mcp, McpPanelState& state) {
  if (!begin_grid("mcp-safety-grid")) {
    ImGui::PopStyleVar();
    return;
  }
  row_label(language, "mcpContexts");
  contexts_choice(language, mcp, state);
  row_label(language, "mcpSecrets");
  toggle_with_note(language, "mcp-secrets", "mcpSecretsToggle", "mcpSecretsOn", "mcpSecretsOff",
                   "secrets", mcp.expose_secret_values);
  row_label(language, "mcpActions");
  toggle_with_note(language, "mcp-actions", "mcpActionsToggle", "mcpActionsOn", "mcpActionsOff",
                   "actions", mcp.allow_actions);
  end_grid();
}

// --- Connect section -----------------------------------------------------------

std::string snippet_program() {
  const auto path = quillfen::program_path::program_path();
  // When the program's own path is not known, the snippets fall back to a bare name that the
  // client has to find by itself.
  return path ? path->string() : "quillfen-app";
}

std::string_view client_label_key(McpClientKind kind) {
  // There is no default case, so a compiler that checks enum switches can point at a kind missing
  // here. The final return covers values outside the enum.
  switch (kind) {
    case McpClientKind::ClaudeCodeCommand:
      return "mcpClientClaudeCodeCommand";
    case McpClientKind::ClaudeCodeJson:
      return "mcpClientClaudeCodeJson";
    case McpClientKind::ClaudeDesktop:
      return "mcpClientClaudeDesktop";
    case McpClientKind::Cursor:
      return "mcpClientCursor";
  }
  return "";
}

// These paths are shown as text and never opened here, so the variable and the tilde stay
// unexpanded. The command kind has no file, and connect_section shows the terminal note for it
// instead.
std::string_view client_path(McpClientKind kind) {
  switch (kind) {
    case McpClientKind::ClaudeCodeJson:
      return ".mcp.json";
    case McpClientKind::ClaudeDesktop:
      return "%APPDATA%\\Claude\\claude_desktop_config.json";
    case McpClientKind::Cursor:
      return "~/.cursor/mcp.json";
    case McpClientKind::ClaudeCodeCommand:
      break;
  }
  return "";
}

void snippet_frame(std::string_view text) {
  ImFont* font = mono(11);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 margin(8, 6);
  // ImGui takes a wrap width of 0 as no wrapping, so a very narrow panel still gets a positive
  // width.
  const float wrap = std::max(1.0f, width - 2 * margin.x);
  // Measured with the same font, size and wrap width as the drawing below, or the frame would not
  // fit the text. For a width of 400 the text wraps at 384, and text 33 high gets a frame 45 high.
  const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 end(at.x + width, at.y + size.y + 2 * margin.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, end, P().bg2.u32(), 4.0f);
  draw->AddText(font, font->FontSize, ImVec2(at.x + margin.x, at.y + margin.y), P().text.u32(),
                text.data(), text.data() + text.size(), wrap);
  // Draw list calls do not move the layout cursor, so this reserves the frame's area. Without it
  // the next widget would be drawn over the snippet.
  ImGui::Dummy(ImVec2(width, end.y - at.y));
}

void connect_section(i18n::Language language, const settings::McpSettings& mcp, McpPanelState& state) {
  if (widgets::selectable_button(state.transport == McpTransport::Stdio,
                                 i18n::tr(language, "mcpTransportStdio")).clicked)
    state.transport = McpTransport::Stdio;
  ImGui::SameLine();
  if (widgets::selectable_button(state.transport == McpTransport::Http,
                                 i18n::tr(language, "mcpTransportHttp")).clicked)
    state.transport = McpTransport::Http;
  // Read after both buttons, so the notes and snippets below follow a click at once.
  const bool http = state.transport == McpTransport::Http;
  capture::state(kView, http ? "transport-http" : "transport-stdio");
  if (!http)
    muted_small(i18n::tr(language, "mcpStdioNote"));
  else if (mcp.http_enabled)
    muted_small(i18n::tr(language, "mcpHttpNote"));
  else
    line(i18n::tr(language, "mcpHttpOffNote"), fonts::body(), P().amber);
  ImGui::Dummy(ImVec2(0, 6));

  const std::string program = snippet_program();
  const char* kubeconfig_env = std::getenv("KUBECONFIG");
  std::optional<std::string_view> kubeconfig;
  // A KUBECONFIG that is set but empty counts as not set. The view points into the process
  // environment, which must not change while the snippets are built.
  if (kubeconfig_env && *kubeconfig_env) kubeconfig = kubeconfig_env;
  const std::string full_token = state.token.value_or("");
  const std::string shown_token = full_token.empty() ? "" : masked_token(full_token);
  // This input carries the masked token and is the one drawn on screen.
  mcp_snippets::SnippetInput shown{program, shown_token, kubeconfig, mcp.http_port};

  for (McpClientKind kind : mcp_snippets::kClientKinds) {
    // All copy buttons share one id string, so the kind on the id stack is what tells them apart.
    ImGui::PushID(static_cast<int>(kind));
    widgets::one_line_text(i18n::tr(language, client_label_key(kind)), fonts::strong(), P().text.u32(), false);
    ImGui::SameLine();
    if (widgets::button(i18n::tr(language, "copy"), "mcp-snippet-copy").clicked) {
      mcp_snippets::SnippetInput full = shown;
      // The clipboard gets the whole token so the pasted configuration works. With no token yet,
      // both inputs carry an empty one.
      full.token = full_token;
      ImGui::SetClipboardText(mcp_snippets::mcp_client_snippets(kind, state.transport, full).c_str());
      state.snippet_copied = std::pair{Clock::now(), kind};
    }
    // A single entry remembers the last copy, so copying another snippet moves the note there at
    // once.
    if (state.snippet_copied && state.snippet_copied->second == kind &&
        copied_recently(state.snippet_copied->first)) {
      ImGui::SameLine();
      widgets::one_line_text(i18n::tr(language, "aiCopied"), fonts::small(), P().muted.u32(), false);
      capture::state(kView, "snippet-copied");
      ui::request_repaint_after(std::chrono::milliseconds(500));
    }
    if (kind == McpClientKind::ClaudeCodeCommand)
      muted_small(i18n::tr(language, "mcpRunInTerminal"));
    else
      muted_small(i18n::tr_args(language, "mcpPasteInto", {{"path", client_path(kind)}}));
    if (kind == McpClientKind::ClaudeDesktop && http) muted_small(i18n::tr(language, "mcpDesktopHttpNote"));
    // The temporary string lives until the call returns, and the draw list has turned it into
    // glyphs by then.
    snippet_frame(mcp_snippets::mcp_client_snippets(kind, state.transport, shown));
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PopID();
  }
}

void regenerate_question(McpPanelState& state) {
  if (widgets::confirm_modal(state.regenerate_request) != widgets::ConfirmOutcome::Confirmed) return;
  // A confirmation while a regeneration is still running starts no second job. poll_jobs picks up
  // the answer on a later frame.
  if (!state.regenerating) state.regenerating = bg::spawn_background(create_mcp_token);
}

}  // namespace

void mcp_panel(i18n::Language language, settings::AppSettings& settings, McpPanelState& state) {
  capture::ViewScope scope(kView);
  // Runs before any drawing, so results that have arrived show in this frame.
  poll_jobs(state);
  settings::McpSettings& mcp = settings.mcp;
  line(i18n::tr(language, "mcpTitle"), fonts::heading(), P().text);
  muted_small(i18n::tr(language, "mcpIntro"));
  ImGui::Dummy(ImVec2(0, 8));
  server_settings_grid(language, mcp, state);
  ImGui::Dummy(ImVec2(0, 12));
  line(i18n::tr(language, "mcpSafety"), fonts::strong(), P().text);
  ImGui::Dummy(ImVec2(0, 4));
  safety_settings_grid(language, mcp, state);
  ImGui::Dummy(ImVec2(0, 12));
  line(i18n::tr(language, "mcpConnect"), fonts::strong(), P().text);
  ImGui::Dummy(ImVec2(0, 4));
  connect_section(language, mcp, state);
  // Comes after the token cell, so a question asked in this frame is seen in the same frame.
  regenerate_question(state);
  // Calls arrive without any input to the window, and their age is counted in seconds, so a
  // listening panel redraws about once a second.
  if (std::holds_alternative<Listening>(state.status)) ui::request_repaint_after(std::chrono::seconds(1));
  // A capture is of the panel once its work off the UI thread has ended
  // (the contexts read, the token read or made, the server's start) and its
  // presets have taken effect: a slow machine captured it still starting.
  if (std::holds_alternative<NotRequested>(state.contexts_load) ||
      std::holds_alternative<Loading>(state.contexts_load) || state.token_read || state.pending_start ||
      state.regenerating || state.ask_regenerate_on_draw || state.capture_call)
    capture::hold();
}

}  // namespace quillfen::mcp_ui
