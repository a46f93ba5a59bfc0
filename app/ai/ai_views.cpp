// The copilot tab, laid out again every frame from the panel: the header
// with the toolbar, the context line, the conversation (or the notice of a
// settings problem) and the ask row.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "app/ai/ai_panel.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/ai/provider.hpp"
#include "core/text.hpp"

namespace quillfen::ai_panel {

using palette::P;
using K = ai::AiError::Kind;

namespace {

// How long a copied answer's button keeps its changed label. The click asks for a repaint after
// the same span, so the label turns back even when nothing else causes a frame.
constexpr auto kCopyFeedback = std::chrono::milliseconds(1500);

std::string text_of(i18n::Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

// Vertical space of `h` points, the item spacing included.
void gap(float h) {
  // ImGui adds the item spacing after the Dummy, so it is taken off here. With a spacing of 4,
  // gap(10) draws a Dummy 6 high and moves the cursor by 10; gap(2) is clamped and still moves it
  // by 4.
  ImGui::Dummy(ImVec2(0, std::max(0.0f, h - ImGui::GetStyle().ItemSpacing.y)));
}

void label(std::string_view t, ImFont* font, const palette::Color& colour, bool wrap = true) {
  widgets::text(t, font, colour.u32(), wrap);
}

// Measures unwrapped, at the font's own size. The end pointer is passed because a string_view need
// not be null-terminated.
float text_width(std::string_view t, ImFont* font) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, t.data(), t.data() + t.size()).x;
}

// Gives a button's width before it is drawn, which right-aligned and centred placement both need.
// It uses the frame padding of the style in force at the call.
float button_width(std::string_view t, ImFont* font) {
  return text_width(t, font) + ImGui::GetStyle().FramePadding.x * 2;
}

// A box as wide as the available width: `fill`, a 1-point `stroke`, corner
// radius 4 and the given inner margins around what `body` draws.
template <typename F>
void framed_box(const palette::Color& fill, const palette::Color& stroke, ImVec2 margin, F&& body) {
  // The box must lie behind the content, but its height is known only once the content is laid
  // out. So the body draws first into channel 1, the box goes into channel 0, and the merge puts
  // channel 0 underneath. ImGui does not support nested splits of one draw list, so a body must
  // not split this one again or call framed_box.
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin.x, start.y + margin.y));
  ImGui::BeginGroup();
  // The wrap position is in window coordinates, hence the cursor's x is added. The inner width is
  // kept at 1 or more in a very narrow panel: 300 wide with a margin of 10 gives 280, and 15 wide
  // gives 1 instead of -5.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, width - 2 * margin.x));
  body(std::max(1.0f, width - 2 * margin.x));
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so its rectangle ends where the body's
  // content ends.
  const float bottom = ImGui::GetItemRectMax().y + margin.y;
  dl->ChannelsSetCurrent(0);
  const ImVec2 end(start.x + width, bottom);
  dl->AddRectFilled(start, end, fill.u32(), 4);
  dl->AddRect(start, end, stroke.u32(), 4, 0, 1);
  dl->ChannelsMerge();
  // Goes back to the start and submits one item of the full box size, so the layout that follows
  // clears the margins too. A body 40 high with a vertical margin of 6 takes up 52.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

// The word reported to the capture code. Running is split in two by whether any text of the answer
// has arrived yet.
const char* state_word(const AiPanel& panel) {
  switch (panel.state) {
    case AiPanelState::Idle:
      return "idle";
    case AiPanelState::Running:
      return panel.live_answer.empty() ? "analyzing" : "streaming";
    case AiPanelState::Answered:
      return "answered";
    case AiPanelState::Failed:
      return "failed";
  }
  return "idle";
}

// Leaves the cursor on the same line for the next field, so whoever draws the last field has to
// end the row. The value is drawn unformatted, so a percent sign in it is plain text.
void field_label(i18n::Language l, std::string_view key, std::string_view value, bool monospace) {
  ImGui::PushFont(fonts::small());
  ImGui::TextColored(P().muted.vec4(), "%s", text_of(l, key).c_str());
  ImGui::PopFont();
  ImGui::SameLine(0, 4);
  ImGui::PushFont(monospace ? fonts::get(fonts::Face::Mono, fonts::kSmall) : fonts::small());
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopFont();
  ImGui::SameLine(0, 10);
}

void context_line(i18n::Language l, const AiPanel& panel) {
  bool any = false;
  if (panel.target) {
    field_label(l, "context", panel.target->context, true);
    if (panel.target->namespace_) field_label(l, "namespace", *panel.target->namespace_, true);
    any = true;
  }
  if (panel.snapshot) {
    field_label(l, "aiProvider", provider_label(l, panel.snapshot->config), false);
    any = true;
  }
  // Ends the row that the last field left open. With no field drawn there is no open row, and a
  // NewLine would only add an empty one.
  if (any) ImGui::NewLine();
}

// Buttons are placed from the right edge inwards, so Diagnose, placed first, is the outermost. The
// second place holds Cancel during a turn, otherwise Clear if there is something to clear.
// `running` was read before any button was drawn, so a click on Diagnose does not change which
// second button this frame shows.
void toolbar(i18n::Language l, AiPanel& panel, bool ready, bool running, float y) {
  widgets::RightToLeft rtl(8);
  const std::string diagnose = text_of(l, "aiDiagnose");
  rtl.place(button_width(diagnose, fonts::strong()));
  // Every button gets the header row's y again, so all of them sit on one line whatever was drawn
  // before.
  ImGui::SetCursorPosY(y);
  ImGui::BeginDisabled(!ready || running);
  ImGui::PushFont(fonts::strong());
  if (widgets::button(diagnose, "ai-diagnose").clicked) start_diagnosis(panel);
  ImGui::PopFont();
  ImGui::EndDisabled();
  if (running) {
    const std::string cancel = text_of(l, "cancel");
    rtl.place(button_width(cancel, fonts::body()));
    ImGui::SetCursorPosY(y);
    if (widgets::button(cancel, "ai-cancel").clicked) cancel_turn(panel);
  } else if (!panel.conversation.empty() || !panel.live_answer.empty() || panel.last_error) {
    // An error alone is enough to offer Clear, even with no entry and no live text.
    const std::string clear = text_of(l, "aiClear");
    rtl.place(button_width(clear, fonts::body()));
    ImGui::SetCursorPosY(y);
    if (widgets::button(clear, "ai-clear").clicked) clear_conversation(panel);
  }
}

void panel_header(i18n::Language l, AiPanel& panel, bool ready, bool running) {
  const float h = ImGui::GetFrameHeight();
  const float y = ImGui::GetCursorPosY();
  if (!panel.target) {
    ImGui::SetCursorPosY(y + (h - fonts::kHeading) * 0.5f - 1);
    label(text_of(l, "aiCopilot"), fonts::heading(), P().text, false);
  } else {
    const auto& t = *panel.target;
    // Icon, kind and name differ in height, so each is centred in the row on its own, starting
    // again from y. In a row 24 high the 18-point icon starts 3 below y.
    ImGui::SetCursorPosY(y + (h - 18) * 0.5f);
    widgets::draw_image(widgets::kind_icon(t.kind), ImVec2(18, 18));
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(y + (h - fonts::kBody) * 0.5f - 1);
    label(t.kind, fonts::body(), P().muted, false);
    ImGui::SameLine(0, 6);
    ImGui::SetCursorPosY(y + (h - fonts::kHeading) * 0.5f - 1);
    label(t.name, fonts::heading(), P().text, false);
  }
  ImGui::SameLine();
  ImGui::PushFont(fonts::body());
  toolbar(l, panel, ready, running, y);
  ImGui::PopFont();
  // The next row's position comes from y and the row height, not from the last item, because the
  // items above were moved to offsets of their own.
  ImGui::SetCursorPosY(y + h + ImGui::GetStyle().ItemSpacing.y);
}

// 40 points down, then a centred column at most 460 wide.
bool notice(std::string_view title, std::string_view text,
            std::optional<std::string_view> button) {
  gap(40);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float width = std::min(460.0f, avail);
  // With 600 available the column is 460 wide and starts 70 in; with 300 available it takes the
  // full width and starts at the cursor.
  const float left = ImGui::GetCursorPosX() + (avail - width) * 0.5f;
  auto centred = [&](std::string_view t, ImFont* font, const palette::Color& colour) {
    // The text is measured as one line. If that is wider than the column, the width is clamped, so
    // the text starts at the column's left edge and the wrap position bounds it on the right.
    const float w = std::min(width, text_width(t, font));
    ImGui::SetCursorPosX(left + (width - w) * 0.5f);
    ImGui::PushTextWrapPos(left + width);
    label(t, font, colour, false);
    ImGui::PopTextWrapPos();
  };
  centred(title, fonts::heading(), P().text);
  gap(6);
  centred(text, fonts::body(), P().muted);
  bool clicked = false;
  if (button) {
    gap(12);
    const float w = button_width(*button, fonts::strong());
    ImGui::SetCursorPosX(left + (width - w) * 0.5f);
    ImGui::PushFont(fonts::strong());
    clicked = widgets::button(*button, "ai-notice").clicked;
    ImGui::PopFont();
  }
  // Only reports the click; the caller decides what it does. Without a button the result is false.
  return clicked;
}

void idle_hint(i18n::Language l) {
  gap(40);
  const std::string t = text_of(l, "aiIdleHint");
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = std::min(avail, text_width(t, fonts::body()));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
  label(t, fonts::body(), P().muted);
}

void question_bubble(std::string_view question) {
  framed_box(P().bg2, P().border, ImVec2(10, 6),
             [&](float) { label(question, fonts::body(), P().text, false); });
}

void analyzing_row(i18n::Language l) {
  widgets::spinner(13);
  ImGui::SameLine(0, 6);
  label(text_of(l, "aiAnalyzing"), fonts::body(), P().muted, false);
}

void answer_footer(i18n::Language l, const ConversationEntry& entry, CopyFeedback& feedback) {
  if (entry.interrupted) {
    ImGui::AlignTextToFramePadding();
    label(text_of(l, "aiInterrupted"), fonts::small(), P().muted, false);
    ImGui::SameLine();
  }
  // The id is hashed with the id stack, where entry_view has pushed the entry's index, so each
  // answer gets its own. The record holds one answer only: copying a second one turns the first
  // one's label back at once.
  const unsigned id = ImGui::GetID("answer");
  const auto now = Clock::now();
  const bool copied = feedback.answer && feedback.answer->first == id &&
                      now - feedback.answer->second < kCopyFeedback;
  const std::string text = text_of(l, copied ? "aiCopied" : "aiCopyAnswer");
  ImGui::PushFont(fonts::small());
  if (widgets::button(text, "answer").clicked) {
    // Copies the entry's source text, not the blocks drawn from it.
    ImGui::SetClipboardText(entry.text.c_str());
    feedback.answer = std::make_pair(id, now);
    ui::request_repaint_after(kCopyFeedback, "copy feedback");
  }
  ImGui::PopFont();
}

// The blocks of an answer under the current id, with the code blocks'
// copy record kept per answer.
void answer_blocks(i18n::Language l, AiPanel::ParsedAnswer& answer, std::size_t index,
                   CopyFeedback& feedback) {
  // The panel keeps one code copy record for all answers. The answer that owns it draws with a
  // copy of it, the others with an empty one, and it is written back only if drawing changed it.
  // If answer 2 owns the record, answers 0 and 1 leave it alone until a copy is made in one of
  // them, which then becomes the owner.
  markdown::CodeCopyState local;
  if (feedback.code_entry == index) local = feedback.code;
  const auto before = local;
  markdown::render_blocks(l, answer.blocks, index, local, &answer.heights);
  if (local != before) {
    feedback.code_entry = index;
    feedback.code = local;
  }
}

AiPanel::ParsedAnswer& parsed_answer(AiPanel& panel, std::size_t index) {
  // Slots follow the entries by index. The resize can move them, so a returned reference holds
  // only until the number of entries changes.
  if (panel.parsed.size() != panel.conversation.size()) panel.parsed.resize(panel.conversation.size());
  auto& slot = panel.parsed[index];
  const std::string& text = panel.conversation[index].text;
  // Replaces the whole slot, heights included, because heights measured for the old blocks do not
  // fit the new ones.
  if (slot.source != text) slot = {text, markdown::parse_blocks(text), {}};
  return slot;
}

// The live answer parsed again as it grows; the heights of the blocks that
// stayed the same are kept, so the blocks above the view are not laid out.
AiPanel::ParsedAnswer& parsed_live(AiPanel& panel) {
  auto& live = panel.live_parsed;
  if (live.source == panel.live_answer) return live;
  auto blocks = markdown::parse_blocks(panel.live_answer);
  auto& heights = live.heights.heights;
  // Brings the list to the new block count first: added blocks start at 0, and surplus heights go
  // when the new text has fewer blocks.
  heights.resize(blocks.size(), 0);
  // Compares with the previous blocks, so it has to run before they are replaced below. If A, B
  // becomes A, B2, C, the height of A stays while those of B2 and C are 0. While an answer streams
  // in, it is mostly the last blocks that change.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i >= live.blocks.size() || !(blocks[i] == live.blocks[i])) heights[i] = 0;
  live.source = panel.live_answer;
  live.blocks = std::move(blocks);
  return live;
}

// Both buttons are drawn before either click is acted on, so retry_turn changes the panel only
// after the row is complete.
void failure_buttons(i18n::Language l, AiPanel& panel, bool settings_button) {
  const bool retry = widgets::button(text_of(l, "aiRetry"), "ai-retry").clicked;
  bool settings = false;
  if (settings_button) {
    ImGui::SameLine();
    settings = widgets::button(text_of(l, "aiOpenSettings"), "ai-failure-settings").clicked;
  }
  if (retry) retry_turn(panel);
  if (settings) panel.tab_request = PanelTabRequest::OpenSettings;
}

void failure_card(i18n::Language l, AiPanel& panel) {
  // Needs last_error to be set; turn_view checks that. The card works on a copy because the retry
  // button runs inside its body and may change the panel's error.
  const ai::AiError error = *panel.last_error;
  const FailureText what = failure_text(error);
  framed_box(P().bg1, P().red, ImVec2(10, 10), [&](float) {
    label(text_of(l, "aiDiagnosisFailed"), fonts::strong(), P().red, false);
    const std::string status = error.kind == K::Http ? std::to_string(error.status) : "";
    label(i18n::tr_args(l, what.key, {{"status", status}}), fonts::body(), P().text, false);
    gap(4);
    label(ai::error_text(error), fonts::get(fonts::Face::Mono, fonts::kSmall), P().muted, false);
    gap(8);
    ImGui::PushFont(fonts::body());
    failure_buttons(l, panel, what.settings_button);
    ImGui::PopFont();
  });
}

// One entry, or its place when it lies out of view and its height is known.
void entry_view(i18n::Language l, AiPanel& panel, std::size_t i, float width) {
  // A height of 0 means not known yet, and such an entry is laid out in full. New entries
  // therefore get drawn, and measured, at least once.
  if (panel.entry_heights.size() != panel.conversation.size())
    panel.entry_heights.resize(panel.conversation.size(), 0);
  const float top = ImGui::GetCursorScreenPos().y;
  const float known = panel.entry_heights[i];
  // Screen coordinates are compared, so scrolling is already part of `top`. With the view starting
  // at 100, an entry at -50 that is 120 high ends at 70 and is skipped.
  const float view_top = ImGui::GetWindowPos().y;
  const float view_bottom = view_top + ImGui::GetWindowHeight();
  if (known > 0 && (top + known < view_top || top > view_bottom)) {
    // The recorded height includes the spacing after the entry's last item, and ImGui adds that
    // again after the Dummy. Taking it off keeps the total the same, so the scroll range does not
    // jump as entries go in and out of view.
    ImGui::Dummy(ImVec2(width, std::max(0.0f, known - ImGui::GetStyle().ItemSpacing.y)));
    return;
  }
  const float start_y = ImGui::GetCursorPosY();
  const ConversationEntry& e = panel.conversation[i];
  // Keeps apart the ids of widgets that each entry repeats, such as the copy button. The early
  // return above comes before both pushes, so the id stack stays balanced.
  ImGui::PushID("ai-turn");
  ImGui::PushID(static_cast<int>(i));
  if (!e.from_assistant) {
    gap(6);
    question_bubble(e.text);
    gap(6);
  } else {
    answer_blocks(l, parsed_answer(panel, i), i, panel.copy_feedback);
    ImGui::PushFont(fonts::small());
    answer_footer(l, e, panel.copy_feedback);
    ImGui::PopFont();
    gap(8);
  }
  ImGui::PopID();
  ImGui::PopID();
  // Measured anew each time the entry is drawn, gaps included, so the place it takes when out of
  // view matches its last drawing.
  panel.entry_heights[i] = ImGui::GetCursorPosY() - start_y;
}

void turn_view(i18n::Language l, AiPanel& panel) {
  gap(4);
  // Has to be tested before notice_for, which reports a missing provider when there is no
  // snapshot. Otherwise that notice would flash up while the settings are being read.
  if (!panel.snapshot) {
    // The settings are still being read (a moment at most).
    capture::hold();
    widgets::spinner(13);
  } else if (auto n = notice_for(panel)) {
    capture::state("ai", "notice");
    std::string text;
    // This text names the provider, so it is the one notice text that needs an argument.
    if (n->text == "aiMissingKeyDescription")
      text = i18n::tr_args(l, n->text,
                           {{"provider", provider_name(l, panel.snapshot->config.provider)}});
    else
      text = text_of(l, n->text);
    const std::string button = text_of(l, "aiOpenSettings");
    if (notice(text_of(l, n->title), text,
               n->settings_button ? std::optional<std::string_view>(button) : std::nullopt))
      panel.tab_request = PanelTabRequest::OpenSettings;
  } else {
    capture::state("ai", state_word(panel));
    // A capture's presets (the diagnosis to run, the follow-up to ask, the
    // cancel to make) are carried out, and the turn under way has ended,
    // before its shot, however slow the machine (a shot of a turn under way
    // is taken with QUILLFEN_CAPTURE_HOLD=off).
    if (panel.autorun_pending || panel.preset_question || panel.preset_cancel ||
        panel.state == AiPanelState::Running)
      capture::hold();
    const float width = ImGui::GetContentRegionAvail().x;
    // Text wraps differently at another width, so all recorded heights are dropped and every entry
    // is laid out once at the new one.
    if (panel.entry_heights_width != width) {
      panel.entry_heights.assign(panel.conversation.size(), 0);
      panel.entry_heights_width = width;
    }
    for (std::size_t i = 0; i < panel.conversation.size(); ++i) entry_view(l, panel, i, width);
    if (panel.conversation.empty() && panel.live_answer.empty() &&
        panel.state == AiPanelState::Idle) {
      idle_hint(l);
    } else {
      if (panel.state == AiPanelState::Running) {
        if (!panel.live_answer.empty()) {
          ImGui::PushID("ai-live");
          // The live answer uses the index one past the last entry, so its code copy record cannot
          // be mistaken for that of a finished answer.
          answer_blocks(l, parsed_live(panel), panel.conversation.size(), panel.copy_feedback);
          ImGui::PopID();
          widgets::spinner(13);
        } else {
          analyzing_row(l);
        }
      }
      // Comes after all entries, so the failure stands below the conversation it ended.
      if (panel.last_error) failure_card(l, panel);
    }
  }
  gap(8);
}

void ask_box(i18n::Language l, AiPanel& panel, bool running) {
  const std::string send = text_of(l, "aiSend");
  const float send_w = button_width(send, fonts::body());
  const float field_w = std::max(80.0f, ImGui::GetContentRegionAvail().x - 70);
  ImGui::PushFont(fonts::body());
  // Keeps the field from pushing the button out of the row when the label is long. With 400
  // available and a button of 60 the field is 330 wide; with a button of 90 it is 302.
  ImGui::SetNextItemWidth(std::min(field_w, ImGui::GetContentRegionAvail().x - send_w - 8));
  const std::string hint = text_of(l, "aiAskPlaceholder");
  // Applies to the next widget, so it must stand directly before the input. The exchange resets
  // the flag, so one request takes the focus once.
  if (std::exchange(panel.focus_ask, false)) ImGui::SetKeyboardFocusHere();
  const bool entered = ImGui::InputTextWithHint("##ai-ask", hint.c_str(), &panel.ask_input,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  // Worked out after the input, so it counts what was typed in this frame. Enter does not pass
  // through the disabled button, so the send below tests the same flag: blank text or a running
  // turn stops both ways of sending.
  const bool enabled = !running && !text::trim(panel.ask_input).empty();
  ImGui::BeginDisabled(!enabled);
  const bool clicked = widgets::button(send, "ai-send").clicked;
  ImGui::EndDisabled();
  ImGui::PopFont();
  if ((clicked || entered) && enabled) {
    send_question(panel);
    // Enter ends the editing of an ImGui text field, so the focus is asked back. The flag is read
    // only when the next frame is drawn, hence the repaint request.
    panel.focus_ask = true;  // the next question can be typed at once
    ui::request_repaint("copilot question sent");
  }
}

}  // namespace

FailureText failure_text(const ai::AiError& error) {
  switch (error.kind) {
    case K::NoProvider:
      return {"aiNoProviderDescription", true};
    case K::MissingApiKey:
      return {"aiErrMissingKey", true};
    case K::MissingBaseUrl:
    case K::MissingModel:
      return {"aiErrIncomplete", true};
    case K::InsecureBaseUrl:
      return {"aiErrInsecureBaseUrl", true};
    case K::Bundle:
      return {"aiErrBundle", false};
    case K::Client:
      return {"aiErrClient", false};
    case K::Unreachable:
      // A provider that took the connection and said nothing was reached.
      if (error.timed_out) return {"aiErrNoAnswer", true};
      return {"aiErrUnreachable", true};
    case K::Http:
      // Codes with a text of their own come first and the rest share the general one: 403 gives
      // the authentication text with the settings button, 503 the general text without it.
      if (error.status == 401 || error.status == 403) return {"aiErrAuth", true};
      if (error.status == 404) return {"aiErrNotFound", true};
      if (error.status == 429) return {"aiErrRateLimit", false};
      return {"aiErrHttp", false};
    case K::Stream:
      if (error.timed_out) return {"aiErrStreamTimeout", false};
      return {"aiErrStream", false};
    case K::Provider: {
      // A lower-case copy lets "Limit" and "LIMIT" match as well. The lambda takes an unsigned
      // char because std::tolower is undefined for negative values, which bytes outside ASCII can
      // be in a plain char.
      std::string lower = error.text;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (error.provider == AiProvider::ClaudeCode && lower.find("limit") != std::string::npos)
        return {"aiErrUsageLimit", true};
      return {"aiErrProvider", false};
    }
    case K::ClaudeCliMissing:
      return {"aiErrClaudeCodeMissing", true};
    case K::ClaudeCliLoggedOut:
      return {"aiErrClaudeCodeLoggedOut", false};
    case K::AnswerTooLong:
      return {"aiErrTooLong", false};
    case K::LineTooLong:
      return {"aiErrLineTooLong", false};
  }
  // Reached only by a value outside the listed kinds. With no default in the switch, compilers can
  // warn when a new kind is left out.
  return {"aiErrClient", false};
}

std::optional<NoticeText> notice_for(const AiPanel& panel) {
  if (!panel.snapshot) return NoticeText{"aiNoProviderTitle", "aiNoProviderDescription", true};
  // A settings problem goes before a missing target, so with both the user is sent to the settings
  // first.
  if (auto problem = settings_problem(panel)) {
    switch (problem->kind) {
      case K::MissingApiKey:
        return NoticeText{"aiMissingKeyTitle", "aiMissingKeyDescription", true};
      case K::MissingBaseUrl:
      case K::MissingModel:
        return NoticeText{"aiIncompleteTitle", "aiErrIncomplete", true};
      case K::InsecureBaseUrl:
        return NoticeText{"aiInsecureTitle", "aiErrInsecureBaseUrl", true};
      default:
        return NoticeText{"aiNoProviderTitle", "aiNoProviderDescription", true};
    }
  }
  if (!panel.target) return NoticeText{"aiNoTargetTitle", "aiNoTargetHint", false};
  return std::nullopt;
}

std::string provider_name(i18n::Language l, AiProvider provider) {
  // Stays in effect for None and for any value the switch does not list.
  std::string_view key = "aiProviderNone";
  switch (provider) {
    case AiProvider::None:
      break;
    case AiProvider::Anthropic:
      key = "aiProviderAnthropic";
      break;
    case AiProvider::OpenAiCompatible:
      key = "aiProviderOpenai";
      break;
    case AiProvider::Ollama:
      key = "aiProviderOllama";
      break;
    case AiProvider::ClaudeCode:
      key = "aiProviderClaudeCode";
      break;
  }
  return text_of(l, key);
}

std::string provider_label(i18n::Language l, const AiConfig& config) {
  std::string name = provider_name(l, config.provider);
  if (config.provider != AiProvider::None) {
    // A provider without a model in effect shows its bare name, without empty parentheses.
    const std::string model = ai::effective_model(config);
    if (!model.empty()) name += " (" + model + ")";
  }
  return name;
}

void conversation_view(i18n::Language l, AiPanel& panel) {
  // Results are applied first, so this frame already shows them and refresh_rule sees an error
  // that has just come in. Readiness and the running flag are read after both, once for the header
  // and the ask row.
  drain_results(panel);
  refresh_rule(panel, Clock::now());
  const bool ready = is_ready(panel);
  const bool running = panel.state == AiPanelState::Running;
  panel_header(l, panel, ready, running);
  context_line(l, panel);
  ImGui::Separator();
  const float avail = ImGui::GetContentRegionAvail().y;
  // Leaves 40 points for the separator and the ask row, which are drawn only when ready: 500
  // available gives a list of 460. The clamp matters because BeginChild reads a negative height as
  // a distance from the bottom edge.
  const float height = ready ? std::max(0.0f, avail - 40) : avail;
  if (ImGui::BeginChild("ai-conversation", ImVec2(0, height))) {
    // Read before the content is drawn, so text added in this frame does not count as scrolling
    // away. The view follows a growing answer only if it was at the end, within 1 point; a user
    // who has scrolled up stays put.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
    turn_view(l, panel);
    if (at_bottom) ImGui::SetScrollHereY(1.0f);
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside the condition.
  ImGui::EndChild();
  if (ready) {
    ImGui::Separator();
    ask_box(l, panel, running);
  }
}

}  // namespace quillfen::ai_panel
