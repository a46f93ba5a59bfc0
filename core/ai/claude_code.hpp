#pragma once
// The claude_code provider: the Claude Code command-line tool on this
// computer, signed in with the user's own account, run as a child process
// that reads one prompt on its standard input and answers in stream-JSON
// lines on its standard output.
//
// The run is locked down: no tools, no MCP servers, no setting sources, no
// slash commands, no session kept, working folder the system's temporary
// folder; it answers only from the redacted bundle it is sent. The model
// is checked (1 to 100 of letters, digits and - . _ : [ ] / @) before it
// reaches the command line. The child is killed and reaped when the run
// ends or is abandoned; its standard error is kept to its first 64 KiB, and
// an output line longer than 1 MiB fails the run.
//
// The executable: QUILLFEN_CLAUDE_PATH when set (that file or nothing), else
// "claude" in the PATH folders and then in ~/.local/bin, ~/.claude/local,
// ~/.npm-global/bin. (On Windows "claude.exe", and a "claude.cmd" is refused:
// its multi-line system prompt cannot pass through cmd.exe.) Process and
// Asio headers stay in the .cpp file.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/claude_lines.hpp"
#include "core/ai/error.hpp"
#include "core/ai/stream.hpp"
#include "core/api_client/client.hpp"

namespace quillfen::claude_code {

struct ClaudeAuthStatus {
  enum class Kind : std::uint8_t { NotFound, SignedOut, SignedIn, Failed };
  Kind kind = Kind::NotFound;
  std::optional<std::filesystem::path> path;
  std::string text;  // SignedIn: the method; Failed: why
  friend bool operator==(const ClaudeAuthStatus&, const ClaudeAuthStatus&) = default;
};

inline constexpr std::size_t kStderrKept = 64 * 1024;

// The search of the header comment. `refused_cmd` is set when only a
// claude.cmd was found (Windows).
std::optional<std::filesystem::path> find_claude_cli(bool* refused_cmd = nullptr);

// The 17 arguments of a run: -p, --output-format stream-json, --verbose,
// --include-partial-messages, --model {model}, --system-prompt {prompt},
// --tools "", --strict-mcp-config, --setting-sources "", --safe-mode,
// --disable-slash-commands, --no-session-persistence.
std::vector<std::string> claude_cli_args(std::string_view model);

// The first message's content; with more messages "\n\n# Conversation so
// far\n", "\n## {Your earlier answer|Operator}\n{content}\n" for each
// later one and "\nReply to the operator's last message.\n".
std::string conversation_prompt(const nlohmann::json& messages);

// Runs `claude auth status` (20 s at most) and reads its answer.
kube::Task<ClaudeAuthStatus> auth_status();
kube::Task<ClaudeAuthStatus> auth_status_within(std::chrono::milliseconds limit);

// One copilot answer through the tool: the prompt of `messages`, each text
// piece handed to `on_text` as it is parsed; a cancel mark of
// `request_key` (ai::cancel_request) ends it quietly with success. An
// `on_text` that answers false (the answer passed its cap) ends the run
// with AnswerTooLong, the tool killed. Ends with success or the turn's error.
kube::Task<std::expected<void, ai::AiError>> run_claude(ai::AiConfig config,
                                                        nlohmann::json messages,
                                                        std::string request_key,
                                                        std::function<bool(std::string)> on_text);

}  // namespace quillfen::claude_code
