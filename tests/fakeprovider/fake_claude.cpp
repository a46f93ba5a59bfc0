// quillfen-fake-claude: plays the claude command-line tool for tests (named
// by QUILLFEN_CLAUDE_PATH). `auth status` answers by QUILLFEN_FAKE_CLAUDE_AUTH
// (in, out, text, hang); a run reads its prompt on standard input and plays
// the run its --model names:
//   claude-error        a result line with is_error and no result text
//   claude-signed-out   an authentication_failed line after one text piece
//   claude-long-stderr  2,000 characters on standard error, exit 1
//   claude-exit-0       nothing, exit 0
//   claude-long-line    one text piece, then a line of more than 1 MiB
//   claude-forever      one text piece, then waits until it is killed
//   claude-done-stays   the whole answer, then waits until it is killed
//   claude-no-final-lf  the answer with its result line not ended
//   claude-endless      text pieces of 8 KiB without end, until it is killed
//   anything else       a streamed four-section answer, then the result
// QUILLFEN_FAKE_CLAUDE_RECORD names a file that gets {"args": [...],
// "stdin": "...", "cwd": "...", "pid": N} of the run.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakeprovider/fake_provider.hpp"

namespace {

using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void wait_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
}

void line(const json& j) {
  std::cout << j.dump() << "\n" << std::flush;
}

json delta(const std::string& text) {
  return {{"type", "stream_event"},
          {"event",
           {{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
}

void stream_answer(const std::string& answer, int piece_ms) {
  line({{"type", "system"}, {"subtype", "init"}});
  std::string piece;
  int words = 0;
  for (char c : answer) {
    piece += c;
    if (c == ' ' && ++words == 3) {
      line(delta(piece));
      piece.clear();
      words = 0;
      if (piece_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(piece_ms));
    }
  }
  if (!piece.empty()) line(delta(piece));
  line({{"type", "stream_event"}, {"event", {{"type", "message_stop"}}}});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "auth" && args[1] == "status") {
    const std::string mode = env("QUILLFEN_FAKE_CLAUDE_AUTH");
    if (mode == "out") {
      std::cout << R"({"loggedIn": false})"
                << "\n";
    } else if (mode == "text") {
      std::cout << "Logged in as someone\n";
      std::cerr << "warning: unknown option\n";
    } else if (mode == "hang") {
      wait_forever();
    } else {
      std::cout << R"({"loggedIn": true, "authMethod": "claude.ai"})"
                << "\n";
    }
    return 0;
  }
  std::string model;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--model") model = args[i + 1];
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (const std::string record = env("QUILLFEN_FAKE_CLAUDE_RECORD"); !record.empty()) {
    std::ofstream out(record, std::ios::trunc);
    out << json{{"args", args},
                {"stdin", input},
                {"cwd", std::filesystem::current_path().string()},
                {"pid", ::getpid()}}
               .dump();
  }
  const int piece_ms = std::atoi(env("QUILLFEN_FAKE_CLAUDE_PIECE_MS").c_str());
  const std::string answer = quillfen::fakeprovider::demo_answer(input);
  if (model == "claude-error") {
    line({{"type", "result"},
          {"subtype", "error_during_execution"},
          {"is_error", true},
          {"result", ""}});
    return 1;
  }
  if (model == "claude-signed-out") {
    line(delta("Checking "));
    line({{"type", "assistant"}, {"error", "authentication_failed"}});
    return 1;
  }
  if (model == "claude-long-stderr") {
    std::cerr << std::string(1500, 'e') << std::string(500, 'E') << "\n";
    return 1;
  }
  if (model == "claude-exit-0") return 0;
  if (model == "claude-long-line") {
    line(delta("Looking "));
    line(delta(std::string(1100 * 1024, 'a')));
    return 0;
  }
  if (model == "claude-endless") {
    std::string piece;
    while (piece.size() < 8192) piece += "the pod restarts again and ";
    while (std::cout) line(delta(piece));
    return 0;
  }
  if (model == "claude-forever") {
    line(delta("Thinking "));
    wait_forever();
  }
  stream_answer(answer, piece_ms);
  if (model == "claude-no-final-lf") {
    std::cout << json{{"type", "result"},
                      {"subtype", "success"},
                      {"is_error", false},
                      {"result", answer}}
                     .dump()
              << std::flush;
    return 0;
  }
  line({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", answer}});
  if (model == "claude-done-stays") wait_forever();
  return 0;
}
