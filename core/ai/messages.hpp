#pragma once
// The conversation as it goes to a provider: the copilot's fixed system
// prompt, and the chat messages made of the diagnostic bundle and the
// conversation so far. Every provider, the claude tool included, gets the
// same prompt and the same messages.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::ai {

// One conversation entry as the turn receives it: "assistant" for the
// copilot's earlier answers, anything else is the operator.
struct ChatMessage {
  std::string role;
  std::string content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The copilot's system prompt: the four sections of an answer and the rules.
std::string_view system_prompt_text();

// Appends {"role", "content"} per entry: "assistant" when the role is
// exactly that, else "user".
void message_values(const std::vector<ChatMessage>& conversation, nlohmann::json& list);

// The messages of a turn: the bundle alone for an empty conversation; the
// bundle as its own user message before a conversation that opens with an
// answer; else the conversation with the bundle, "\n\n## Question\n" and
// the first question as its first content.
nlohmann::json chat_messages(std::string_view bundle, const std::vector<ChatMessage>& conversation);

// {"role": "system", "content": the prompt} followed by the messages.
nlohmann::json system_prompt(const nlohmann::json& messages);

}  // namespace quillfen::ai
