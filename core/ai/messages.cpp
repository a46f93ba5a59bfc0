/*
 * Turns the diagnostic bundle and the conversation so far into the JSON message list sent to a
 * provider. chat_messages decides where the bundle goes, and system_prompt can then put the fixed
 * prompt in front as a message of its own. A caller that sends the prompt outside the list takes
 * it from system_prompt_text instead, so a request should use one of the two. Nothing is kept
 * between calls.
 */
#include "core/ai/messages.hpp"

namespace quillfen::ai {

namespace {

using nlohmann::json;

constexpr std::string_view kSystemPrompt =
    "You are a senior Kubernetes SRE helping an operator debug a live cluster from a desktop "
    "client.\n"
    "The operator supplies a factual bundle collected from the cluster: the object's YAML, its "
    "events,\n"
    "container statuses, logs, owner chain and related objects. Some values are redacted; "
    "redacted\n"
    "values are never secrets to guess at.\n"
    "\n"
    "Answer with exactly these four sections, in this order:\n"
    "\n"
    "1. Most likely cause - one or two sentences, no hedging beyond what the data supports.\n"
    "2. Evidence - quote the specific lines, events, exit codes or conditions from the supplied "
    "data\n"
    "   that led you there. Cite only things that appear in the bundle.\n"
    "3. Commands to confirm - concrete kubectl commands using the real namespace and object "
    "names\n"
    "   from the bundle.\n"
    "4. Suggested fix - the smallest change that addresses the cause, plus how to verify that "
    "it\n"
    "   has worked.\n"
    "\n"
    "Rules:\n"
    "- Never invent resource names, namespaces, images, container names, field values or log "
    "lines;\n"
    "  use only what the bundle holds.\n"
    "- If the bundle lacks the information to identify a cause, say so plainly, name what is "
    "missing\n"
    "  and give the commands that would collect it, without speculating.\n"
    "- If the bundle says it was truncated, take that into account and say what else would be "
    "wanted.\n"
    "- Be concise: the operator reads this while an incident is still open, so keep every section "
    "short.";

json message(std::string_view role, std::string content) {
  return json{{"content", std::move(content)}, {"role", role}};
}

// An unknown role, "system" included, becomes "user", so no conversation entry can pass itself off
// as the system prompt.
std::string_view role_of(const ChatMessage& m) {
  return m.role == "assistant" ? "assistant" : "user";
}

}  // namespace

std::string_view system_prompt_text() {
  return kSystemPrompt;
}

void message_values(const std::vector<ChatMessage>& conversation, json& list) {
  for (const auto& m : conversation) list.push_back(message(role_of(m), m.content));
}

json chat_messages(std::string_view bundle, const std::vector<ChatMessage>& conversation) {
  json list = json::array();
  if (conversation.empty()) {
    list.push_back(message("user", std::string(bundle)));
    return list;
  }
  // An answer can't carry the bundle, since that would put the cluster's data in the assistant's
  // mouth. A user message of its own holds it, and the list still opens with "user".
  if (conversation.front().role == "assistant") {
    list.push_back(message("user", std::string(bundle)));
    message_values(conversation, list);
    return list;
  }
  // Only the first entry gets the bundle. With bundle "B" and the questions "why?" and "and now?",
  // the contents are "B\n\n## Question\nwhy?" and "and now?".
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    const auto& m = conversation[i];
    std::string content =
        i == 0 ? std::string(bundle) + "\n\n## Question\n" + m.content : m.content;
    list.push_back(message(role_of(m), std::move(content)));
  }
  return list;
}

json system_prompt(const json& messages) {
  json list = json::array();
  list.push_back(message("system", std::string(kSystemPrompt)));
  for (const auto& m : messages) list.push_back(m);
  return list;
}

}  // namespace quillfen::ai
