// The AI copilot section: the provider with its model, base URL and key, or
// for the claude tool the model alias and the check of its sign-in.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>

#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/text.hpp"

namespace quillfen::settings {

namespace {

// The label is a translation key that ai_section passes to text_of, while the two hints are shown
// as they stand inside an empty field. The members are views; look_of fills them from string
// literals, so a returned look stays valid after the call.
struct ProviderLook {
  std::string_view model_hint;
  std::string_view base_url_label;  // empty: no base URL field
  std::string_view base_url_hint;
  bool key_row = false;
};

// ClaudeCode and None fall through to the empty look. ai_section calls this only for the three
// providers with plain model and base URL fields, so the empty label never reaches text_of from
// there.
ProviderLook look_of(AiProvider provider) {
  switch (provider) {
    case AiProvider::Anthropic:
      return {"claude-opus-5", "aiBaseUrlOptional", "https://api.anthropic.com", true};
    case AiProvider::OpenAiCompatible:
      return {"gpt-4o-mini", "aiBaseUrl", "https://api.openai.com/v1", true};
    case AiProvider::Ollama:
      return {"llama3.1", "aiBaseUrl", "http://localhost:11434", false};
    case AiProvider::ClaudeCode:
    case AiProvider::None:
      break;
  }
  return {};
}

// Edits the caller's string in place. The id and hint are copied into std::string because ImGui
// needs terminated text and a view need not be terminated. The width is an upper limit: 400 in a
// row with 250 left gives 250.
void text_field(std::string_view id, std::string& value, std::string_view hint, float width) {
  ImGui::SetNextItemWidth(std::min(width, ImGui::GetContentRegionAvail().x));
  ImGui::InputTextWithHint(std::string(id).c_str(), std::string(hint).c_str(), &value);
}

// The pending key has three states that must stay apart: no value means untouched, an empty string
// means cleared, and other text is a newly typed key. The stored key itself is never put in the
// field; only the hint tells that there is one.
void api_key_row(SettingsState& state, i18n::Language l) {
  widgets::strong_label(text_of(l, "aiApiKey"));
  std::string typed = state.pending_api_key.value_or("");
  const bool show_configured = !state.pending_api_key && state.api_key_stored;
  ImGui::SetNextItemWidth(320);
  // The field works on a local copy and reports true only in a frame where the text changed.
  // Writing the copy back unconditionally would turn an untouched key into an empty one merely by
  // drawing the row.
  if (ImGui::InputTextWithHint("##settings-ai-key",
                               text_of(l, show_configured ? "aiApiKeyConfigured" : "aiApiKeyPlaceholder").c_str(),
                               &typed, ImGuiInputTextFlags_Password))
    state.pending_api_key = typed;
  ImGui::SameLine();
  if (widgets::button(text_of(l, "aiClearApiKey"), "settings-ai-clear-key").clicked) {
    // Sets an empty string rather than resetting the optional, so the clearing counts as an edit.
    // The label below still uses show_configured from before the click and changes in the next
    // frame.
    state.pending_api_key = std::string();
    state.api_key_stored = false;
  }
  widgets::muted_label(text_of(l, show_configured ? "aiApiKeyStored" : "aiApiKeyHint"));
  ImGui::Dummy(ImVec2(0, 10));
}

void claude_model_choice(SettingsState& state, i18n::Language l) {
  const std::string alias = claude_model_alias(state.ai_edit.model);
  const bool known = claude_model_known(state.ai_edit.model);
  const std::pair<std::string_view, std::string_view> choices[] = {
      {"opus", "aiClaudeModelOpus"}, {"sonnet", "aiClaudeModelSonnet"}, {"haiku", "aiClaudeModelHaiku"}};
  for (const auto& [word, key] : choices) {
    // An empty model lights the first button, since claude_model_known accepts empty text as one
    // of the choices.
    const bool selected = alias == word || (word == "opus" && alias.empty());
    ImGui::PushID(word.data(), word.data() + word.size());
    if (widgets::selectable_button(selected, text_of(l, key)).clicked) {
      state.ai_edit.model = std::string(word);
      state.claude_model_other = false;
    }
    ImGui::PopID();
    ImGui::SameLine();
  }
  // Text that matches no alias selects this choice by itself. The flag is needed for text that
  // does match: someone typing "opus-x" passes through "opus", and without the flag the field
  // would vanish at that moment.
  const bool other = state.claude_model_other || !known;
  if (widgets::selectable_button(other, text_of(l, "aiClaudeModelOther")).clicked)
    state.claude_model_other = true;
  // Tests the flag again instead of using `other`, so the field appears in the same frame as the
  // click that set the flag.
  if (state.claude_model_other || !known)
    text_field("##settings-ai-claude-model", state.ai_edit.model, "opus", 400);
}

void claude_code_check_row(SettingsState& state, i18n::Language l) {
  const auto& p = palette::current_palette();
  const bool running = state.claude_code_check.is_running();
  // The button is off while a check runs and when no check job was supplied, so the call below has
  // a job to call and does not start a second check over a running one.
  ImGui::BeginDisabled(running || !state.jobs.claude_check);
  if (widgets::button(text_of(l, "aiClaudeCodeCheck"), "settings-ai-claude-check").clicked)
    state.claude_code_check.start(state.jobs.claude_check());
  ImGui::EndDisabled();
  if (running) {
    ImGui::SameLine();
    widgets::spinner(12);
  }
  // Without a result the row ends here, and the gap below is left out too.
  if (!state.claude_code_check.finished) return;
  const ClaudeFinding& f = *state.claude_code_check.finished;
  switch (f.kind) {
    case ClaudeFinding::Kind::NotFound:
      widgets::text(i18n::tr_args(l, "aiClaudeCodeMissing", {{"env", "QUILLFEN_CLAUDE_PATH"}}),
                    fonts::body(), p.red.u32());
      break;
    case ClaudeFinding::Kind::SignedOut:
      widgets::text(i18n::tr_args(l, "aiClaudeCodeLoggedOut", {{"path", f.path}}), fonts::body(),
                    p.amber.u32());
      break;
    case ClaudeFinding::Kind::SignedIn:
      widgets::text(i18n::tr_args(l, "aiClaudeCodeLoggedIn", {{"method", f.detail}, {"path", f.path}}),
                    fonts::body(), p.green.u32());
      break;
    case ClaudeFinding::Kind::Failed:
      widgets::text(i18n::tr_args(l, "aiClaudeCodeFailed", {{"detail", f.detail}}), fonts::body(),
                    p.red.u32());
      break;
  }
  ImGui::Dummy(ImVec2(0, 10));
}

}  // namespace

// Trims and lowercases, so "  Sonnet " becomes "sonnet" and blank text becomes empty. The lambda
// takes unsigned char because std::tolower is undefined for the negative values that bytes outside
// ASCII can have as plain char.
std::string claude_model_alias(std::string_view model) {
  std::string m(text::trim(model));
  std::transform(m.begin(), m.end(), m.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return m;
}

// The whole text must match: "Opus" is known, "claude-opus-5" is not and therefore opens the free
// text field.
bool claude_model_known(std::string_view model) {
  const std::string m = claude_model_alias(model);
  return m.empty() || m == "opus" || m == "sonnet" || m == "haiku";
}

void ai_section(SettingsState& state, i18n::Language l) {
  const auto& p = palette::current_palette();
  auto& edit = state.ai_edit;
  widgets::strong_label(text_of(l, "aiProvider"));
  const std::vector<std::pair<AiProvider, std::string>> providers{
      {AiProvider::None, text_of(l, "aiProviderNone")},
      {AiProvider::Anthropic, text_of(l, "aiProviderAnthropic")},
      {AiProvider::OpenAiCompatible, text_of(l, "aiProviderOpenai")},
      {AiProvider::Ollama, text_of(l, "aiProviderOllama")},
      {AiProvider::ClaudeCode, text_of(l, "aiProviderClaudeCode")}};
  option_combo("settings-ai-provider", edit.provider, providers, 300);
  ImGui::Dummy(ImVec2(0, 10));
  // The same edit.model backs the plain field and the alias buttons, and edit.base_url is shared
  // by three providers. Nothing in this section clears them when the provider changes, so text
  // typed for one provider shows up under the next.
  switch (edit.provider) {
    case AiProvider::None:
      break;
    case AiProvider::Anthropic:
    case AiProvider::OpenAiCompatible:
    case AiProvider::Ollama: {
      const ProviderLook look = look_of(edit.provider);
      widgets::strong_label(text_of(l, "aiModel"));
      text_field("##settings-ai-model", edit.model, look.model_hint, 400);
      ImGui::Dummy(ImVec2(0, 10));
      widgets::strong_label(text_of(l, look.base_url_label));
      text_field("##settings-ai-base-url", edit.base_url, look.base_url_hint, 400);
      ImGui::Dummy(ImVec2(0, 10));
      if (look.key_row) api_key_row(state, l);
      break;
    }
    case AiProvider::ClaudeCode:
      widgets::strong_label(text_of(l, "aiModel"));
      claude_model_choice(state, l);
      widgets::muted_label(text_of(l, "aiClaudeModelChoiceHint"));
      ImGui::Dummy(ImVec2(0, 10));
      widgets::muted_label(text_of(l, "aiClaudeCodeHint"));
      ImGui::Dummy(ImVec2(0, 6));
      claude_code_check_row(state, l);
      break;
  }
  // Drawn after the switch, so a refusal for this section shows whichever provider is chosen, None
  // included. Refusals of other sections are left to those sections.
  if (state.save_error && state.save_error->section == SettingsSection::Ai)
    widgets::text(state.save_error->message, fonts::body(), p.red.u32());
  widgets::small_muted_label(text_of(l, "aiPrivacyNote"));
}

}  // namespace quillfen::settings
