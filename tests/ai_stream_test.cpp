#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ai/claude_code.hpp"
#include "core/ai/messages.hpp"
#include "core/ai/request.hpp"
#include "core/ai/stream.hpp"
#include "core/ai/turn.hpp"

namespace {

namespace ai = quillfen::ai;
namespace claude_code = quillfen::claude_code;
using nlohmann::json;
using quillfen::settings::AiConfig;
using quillfen::settings::AiProvider;
using Ev = ai::StreamEvent;

struct LineCase {
  std::string line;
  Ev event;
};

void expect_lines(Ev (*parse)(std::string_view), const std::vector<LineCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(parse(c.line), c.event) << c.line;
}

TEST(AiStreamLines, Anthropic) {
  expect_lines(
      ai::parse_anthropic_line,
      {
          {R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})",
           Ev::piece("Hi")},
          {R"(  data:{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}  )",
           Ev::piece("")},
          {R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}})",
           Ev::ignore()},
          {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})",
           Ev::error(std::string(ai::kRefusalText))},
          {R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})", Ev::ignore()},
          {R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", Ev::ignore()},
          {R"(data: {"type":"message_stop"})", Ev::done()},
          {"event: message_stop", Ev::ignore()},
          {"data: [DONE]", Ev::done()},
          {"data:[DONE]", Ev::done()},
          {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
           Ev::error("Anthropic API error: Overloaded")},
          {R"(data: {"type":"error","error":{"message":5}})",
           Ev::error("Anthropic API error: unknown error")},
          {R"(data: {"type":"ping"})", Ev::ignore()},
          {R"(data: {"no_type":1})", Ev::ignore()},
          {": comment", Ev::ignore()},
          {"", Ev::ignore()},
          {"data: {not json", Ev::ignore()},
          {"id: 7", Ev::ignore()},
      });
}

TEST(AiStreamLines, OpenAiCompatible) {
  expect_lines(ai::parse_openai_chunk,
               {
                   {R"(data: {"choices":[{"delta":{"content":"Hi"}}]})", Ev::piece("Hi")},
                   {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", Ev::ignore()},
                   {R"(data: {"choices":[{"delta":{"content":""}}]})", Ev::ignore()},
                   {R"(data: {"choices":[],"usage":{"total_tokens":3}})", Ev::ignore()},
                   {R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})", Ev::ignore()},
                   {R"(data: {"error":null})", Ev::error("API error: unknown error")},
                   {R"(data: {"error":{"message":"quota"}})", Ev::error("API error: quota")},
                   {"data: [DONE]", Ev::done()},
                   {"data:  [DONE] ", Ev::done()},
               });
}

TEST(AiStreamLines, Ollama) {
  expect_lines(ai::parse_ollama_line,
               {
                   {R"({"message":{"content":"Hi"},"done":false})", Ev::piece("Hi")},
                   {R"({"message":{"content":"end"},"done":true})", Ev::piece("end")},
                   {R"({"message":{"content":""},"done":true})", Ev::done()},
                   {R"({"done":"yes"})", Ev::ignore()},
                   {R"({"message":{"content":""}})", Ev::ignore()},
                   {R"({"error":"model not found"})", Ev::error("Ollama error: model not found")},
                   {"data: {}", Ev::ignore()},
                   {"   ", Ev::ignore()},
               });
}

TEST(AiStreamLines, ClaudeTool) {
  using L = claude_code::ClaudeLine;
  struct Case {
    std::string line;
    L parsed;
  } cases[] = {
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}}})",
       {L::Kind::Text, "a"}},
      {R"({"type":"stream_event","event":{"type":"message_stop"}})", {L::Kind::Ignore, ""}},
      {R"({"type":"stream_event"})", {L::Kind::Ignore, ""}},
      {R"({"type":"result","is_error":false,"result":"done"})", {L::Kind::Done, ""}},
      {R"({"type":"result"})", {L::Kind::Done, ""}},
      {R"({"type":"result","is_error":true,"result":"","subtype":"error_max_turns"})",
       {L::Kind::Error, "Claude Code error: error_max_turns"}},
      {R"({"type":"result","is_error":true,"result":"Claude AI usage limit reached|1767000000"})",
       {L::Kind::Error, "Claude Code error: Claude AI usage limit reached|1767000000"}},
      {R"({"type":"result","is_error":true})",
       {L::Kind::Error, "Claude Code error: unknown error"}},
      {R"({"type":"assistant","error":"authentication_failed"})", {L::Kind::AuthFailed, ""}},
      {R"({"type":"system","subtype":"init"})", {L::Kind::Ignore, ""}},
      {"not json", {L::Kind::Ignore, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_code::parse_stream_line(c.line), c.parsed) << c.line;
  EXPECT_EQ(claude_code::stream_line_or_error(R"({"error":"authentication_failed"})"),
            Ev::error(std::string(ai::kLoggedOutText)));
  EXPECT_EQ(ai::parse_provider_line(AiProvider::None, "data: [DONE]"), Ev::ignore());
}

TEST(AiStreamSplit, LinesAcrossChunksAndCarriageReturns) {
  ai::LineBuffer buffer;
  auto lines = ai::split_stream_lines(buffer, "data: a\r\n\ndata: b");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"data: a", ""}));
  lines = ai::split_stream_lines(buffer, "c\r\r\nx\xff\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"data: bc", "x\xef\xbf\xbd"}));
  EXPECT_FALSE(ai::take_rest_line(buffer));
  ai::split_stream_lines(buffer, "tail\r");
  EXPECT_EQ(ai::take_rest_line(buffer), "tail");
  EXPECT_FALSE(ai::take_rest_line(buffer));
}

TEST(AiStreamSplit, ALineOverOneMebibyteFails) {
  ai::LineBuffer buffer;
  const std::string piece(512 * 1024, 'a');
  EXPECT_TRUE(ai::split_stream_lines(buffer, piece));
  EXPECT_TRUE(ai::split_stream_lines(buffer, piece));  // exactly 1 MiB waiting
  auto over = ai::split_stream_lines(buffer, "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "An answer line is longer than 1 MiB");
  ai::LineBuffer whole;
  EXPECT_FALSE(ai::split_stream_lines(whole, std::string(ai::kMaxLineBytes + 1, 'c') + "\nnext\n"));
}

TEST(AiMessages, BundleAndConversation) {
  EXPECT_EQ(ai::chat_messages("B", {}), json::parse(R"([{"role":"user","content":"B"}])"));
  EXPECT_EQ(ai::chat_messages("B", {{"user", "why?"}}),
            json::parse(R"([{"role":"user","content":"B\n\n## Question\nwhy?"}])"));
  EXPECT_EQ(ai::chat_messages("B", {{"user", "why?"}, {"assistant", "A"}, {"Assistant", "more?"}}),
            json::parse(R"([{"role":"user","content":"B\n\n## Question\nwhy?"},
                           {"role":"assistant","content":"A"},{"role":"user","content":"more?"}])"));
  EXPECT_EQ(ai::chat_messages("B", {{"assistant", "A"}, {"user", "and?"}}),
            json::parse(R"([{"role":"user","content":"B"},{"role":"assistant","content":"A"},
                           {"role":"user","content":"and?"}])"));
  const auto prompt = ai::system_prompt_text();
  EXPECT_TRUE(
      prompt.starts_with("You are a senior Kubernetes SRE helping an operator debug a live cluster "
                         "from a desktop client.\n"));
  EXPECT_NE(
      prompt.find(
          "\n\nAnswer with exactly these four sections, in this order:\n\n1. Most likely cause - "),
      std::string_view::npos);
  EXPECT_FALSE(prompt.ends_with("\n"));
}

TEST(AiRequests, PerProvider) {
  const json messages = ai::chat_messages("B", {});
  AiConfig config;
  config.provider = AiProvider::Anthropic;
  EXPECT_EQ(ai::ai_request_for_provider(config, std::nullopt, messages).error(),
            "No API key configured for Anthropic");
  auto anthropic = ai::ai_request_for_provider(config, "k1", messages);
  ASSERT_TRUE(anthropic);
  EXPECT_EQ(anthropic->url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(anthropic->headers,
            (decltype(anthropic->headers){{"x-api-key", "k1"},
                                          {"anthropic-version", "2023-06-01"},
                                          {"content-type", "application/json"}}));
  const json body = json::parse(anthropic->body);
  EXPECT_EQ(body["max_tokens"], 8000);
  EXPECT_EQ(body["model"], "claude-opus-5");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["system"], ai::system_prompt_text());
  EXPECT_EQ(body["messages"], messages);
  EXPECT_EQ(ai::ai_request_for_provider(config, "a\r\nX-Evil: 1", messages).error(),
            "The stored API key holds a line break");

  config.provider = AiProvider::OpenAiCompatible;
  config.base_url = "https://llm.example/v1/";
  config.model = "m";
  EXPECT_EQ(ai::ai_request_for_provider(config, std::nullopt, messages).error(),
            "No API key configured for this provider");
  auto openai = ai::ai_request_for_provider(config, "k2", messages);
  ASSERT_TRUE(openai);
  EXPECT_EQ(openai->url, "https://llm.example/v1/chat/completions");
  EXPECT_EQ(openai->headers[0],
            (std::pair<std::string, std::string>{"Authorization", "Bearer k2"}));
  const json openai_body = json::parse(openai->body);
  EXPECT_EQ(openai_body["messages"][0]["role"], "system");
  EXPECT_EQ(openai_body["messages"][1], messages[0]);
  EXPECT_FALSE(openai_body.contains("max_tokens"));

  config.provider = AiProvider::Ollama;
  config.base_url.reset();
  auto ollama = ai::ai_request_for_provider(config, "never-sent", messages);
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->url, "http://localhost:11434/api/chat");
  EXPECT_EQ(ollama->headers.size(), 1u);
  EXPECT_EQ(ollama->body.find("never-sent"), std::string::npos);

  config.provider = AiProvider::ClaudeCode;
  EXPECT_EQ(ai::ai_request_for_provider(config, "k", messages).error(),
            "The Claude Code provider runs the claude CLI, not an HTTP request");
  config.provider = AiProvider::None;
  EXPECT_EQ(ai::ai_request_for_provider(config, "k", messages).error(),
            "No AI provider configured");
}

TEST(AiClaudeTool, PromptArgumentsAndDetails) {
  EXPECT_EQ(claude_code::conversation_prompt(json::array()), "");
  EXPECT_EQ(claude_code::conversation_prompt(ai::chat_messages("B", {{"user", "why?"}})),
            "B\n\n## Question\nwhy?");
  EXPECT_EQ(claude_code::conversation_prompt(
                ai::chat_messages("B", {{"user", "why?"}, {"assistant", "A"}, {"user", "more?"}})),
            "B\n\n## Question\nwhy?\n\n# Conversation so far\n\n## Your earlier answer\nA\n\n## "
            "Operator\nmore?\n"
            "\nReply to the operator's last message.\n");
  const auto args = claude_code::claude_cli_args("sonnet");
  ASSERT_EQ(args.size(), 17u);
  EXPECT_EQ(args[6], "sonnet");
  EXPECT_EQ(args[8], ai::system_prompt_text());
  EXPECT_EQ(args[10], "");
  EXPECT_EQ(args[16], "--no-session-persistence");

  EXPECT_EQ(claude_code::failure_detail("  ", " out "), "out");
  const std::string long_err = std::string(600, 'a') + std::string(500, 'b');
  EXPECT_EQ(claude_code::failure_detail(long_err, "x"), std::string(500, 'b'));
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "é";
  EXPECT_EQ(claude_code::failure_detail(wide, ""), wide.substr(200));  // characters, not bytes

  EXPECT_EQ(claude_code::parse_auth_status(R"( {"loggedIn":true,"authMethod":"claude.ai"} )"),
            (std::pair<bool, std::string>{true, "claude.ai"}));
  EXPECT_EQ(claude_code::parse_auth_status(R"({"loggedIn":false,"authMethod":3})"),
            (std::pair<bool, std::string>{false, ""}));
  EXPECT_FALSE(claude_code::parse_auth_status(R"({"loggedIn":"yes"})"));
  EXPECT_FALSE(claude_code::parse_auth_status("Logged in"));
}

}  // namespace
