// The terminal's session against the fake API server with real programs in
// a pseudo-terminal (sh, printf escape streams), through the whole road:
// the opening, the exec session's tasks, the pump and the tab's poll. And
// the tab state's rules that need no cluster: end reasons, the Failed state
// of an opening that never answers, scripted input and the capture preset;
// and where the keys go while the terminal has the keyboard.
#include <gtest/gtest.h>
#include <imgui.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "app/logs/podtools.hpp"
#include "app/terminal/terminal_state.hpp"
#include "app/terminal/terminal_tab.hpp"
#include "app/ui/input.hpp"
#include "core/exec/exec_session.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/command_output.hpp"
#include "tests/scoped_env.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace quillfen::terminal;
using nlohmann::json;

TEST(TerminalEndReason, FromTheFinalStatus) {
  auto status = [](std::string s, std::string message, std::string reason) {
    kube::Status st;
    st.status = std::move(s);
    st.message = std::move(message);
    st.reason = std::move(reason);
    return std::optional<kube::Status>(st);
  };
  const struct {
    std::optional<kube::Status> status;
    exec::EndReason reason;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {status("Success", "m", "r"), std::nullopt},
      {status("", "m", "r"), std::nullopt},
      {status("failure", "m", "r"), std::nullopt},
      {status("Failure", "exit code 3", "NonZeroExitCode"), "exit code 3"},
      {status("Failure", "", "NonZeroExitCode"), "NonZeroExitCode"},
      {status("Failure", "", ""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec::end_reason_of(c.status), c.reason);
}

TEST(TerminalShellCommand, IsFixed) {
  EXPECT_EQ(exec::shell_command(),
            (std::vector<std::string>{"/bin/sh", "-c",
                                      "TERM=xterm-256color; export TERM; if command -v bash "
                                      ">/dev/null 2>&1; then exec bash; else exec sh; fi"}));
}

namespace {

// An opener that answers as the test says, holding the sender meanwhile.
struct ScriptedOpener {
  std::vector<exec::Sender<OpeningResult>> pending;
  std::vector<OpeningRequest> requests;
  Opener opener() {
    return [this](exec::Sender<OpeningResult> tx, OpeningRequest r, Repaint) {
      pending.push_back(std::move(tx));
      requests.push_back(std::move(r));
    };
  }
};

// A session whose far ends the test holds.
struct FarEnds {
  exec::Receiver<exec::Bytes> input;
  exec::Sender<exec::Bytes> output;
  exec::Receiver<GridSize> resize;
  exec::Sender<exec::EndReason> end_reason;
};

OpenedSession opened(FarEnds& far, std::vector<std::string> containers, std::string container) {
  auto [in_tx, in_rx] = exec::make_channel<exec::Bytes>();
  auto [out_tx, out_rx] = exec::make_channel<exec::Bytes>();
  auto [rs_tx, rs_rx] = exec::make_channel<GridSize>();
  auto [er_tx, er_rx] = exec::make_channel<exec::EndReason>();
  far = {std::move(in_rx), std::move(out_tx), std::move(rs_rx), std::move(er_tx)};
  return {std::move(containers), std::move(container),
          TerminalSession{std::move(out_rx), std::move(in_tx), std::move(rs_tx), std::move(er_rx)}};
}

std::vector<std::string> drain(exec::Receiver<exec::Bytes>& r) {
  std::vector<std::string> out;
  std::string chunk;
  while (r.try_receive(chunk) == exec::TryReceive::Value) out.push_back(chunk);
  return out;
}

TerminalState scripted_state(ScriptedOpener& o, bool capture = false) {
  TerminalState s = new_terminal_state(capture);
  s.opener = o.opener();
  s.repaint = [] {};
  return s;
}

// Points the state at a pod and answers the opening with a session whose far
// ends land in `far`.
void connect(TerminalState& s, ScriptedOpener& o, FarEnds& far, std::string pod = "p") {
  set_target(s, "ctx", "ns", std::move(pod), std::nullopt);
  o.pending.back().send(opened(far, {"a"}, "a"));
  ensure_session(s, std::nullopt);
}

}  // namespace

TEST(TerminalState, LifecycleAndEndReasons) {
  ScriptedOpener o;
  TerminalState s = scripted_state(o);
  EXPECT_TRUE(std::holds_alternative<Idle>(s.connection));
  s.size = {100, 30};
  set_target(s, "ctx", "shop", "web", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Connecting>(s.connection));
  EXPECT_EQ(o.requests.at(0).size, (GridSize{100, 30}));
  EXPECT_TRUE(s.focus_pending);
  ensure_session(s, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Connecting>(s.connection));  // nothing yet

  FarEnds far;
  o.pending.at(0).send(opened(far, {"app", "side"}, "side"));
  ensure_session(s, std::nullopt);
  ASSERT_TRUE(connected(s));
  EXPECT_EQ(s.container, "side");
  EXPECT_EQ(s.containers, (std::vector<std::string>{"app", "side"}));
  GridSize first;
  ASSERT_EQ(far.resize.try_receive(first), exec::TryReceive::Value);
  EXPECT_EQ(first, (GridSize{100, 30}));
  EXPECT_TRUE(drain(far.input).empty());  // no scripted input outside capture mode

  // Output of several chunks is fed in one go; the size change goes out once.
  far.output.send("hello ");
  far.output.send("world");
  ensure_session(s, std::nullopt);
  EXPECT_EQ(s.screen.plain_text(), "hello world");
  set_size(s, {100, 30});
  set_size(s, {101, 30});
  GridSize next;
  ASSERT_EQ(far.resize.try_receive(next), exec::TryReceive::Value);
  EXPECT_EQ(next, (GridSize{101, 30}));
  EXPECT_EQ(far.resize.try_receive(next), exec::TryReceive::Empty);

  // The output ends; the reason follows later.
  far.output.reset();
  const auto t0 = std::chrono::steady_clock::now();
  ensure_session(s, std::nullopt, t0);
  ASSERT_TRUE(std::holds_alternative<Ended>(s.connection));
  far.end_reason.send(std::string("command terminated with non-zero exit code"));
  ensure_session(s, std::nullopt, t0);
  const auto& ended = std::get<Ended>(s.connection);
  EXPECT_EQ(ended.reason, "command terminated with non-zero exit code");
  EXPECT_FALSE(ended.end_reason);
}

TEST(TerminalState, EndReasonWaitStopsAfterThreeSeconds) {
  ScriptedOpener o;
  TerminalState s = scripted_state(o);
  FarEnds far;
  connect(s, o, far);
  far.output.reset();
  const auto t0 = std::chrono::steady_clock::now();
  ensure_session(s, std::nullopt, t0);
  ensure_session(s, std::nullopt, t0 + std::chrono::seconds(2));
  EXPECT_TRUE(std::get<Ended>(s.connection).end_reason);
  ensure_session(s, std::nullopt, t0 + std::chrono::milliseconds(3001));
  EXPECT_FALSE(std::get<Ended>(s.connection).end_reason);
  EXPECT_FALSE(std::get<Ended>(s.connection).reason);
  // The sender gone without a value: no reason either.
  FarEnds again;
  connect(s, o, again);
  again.output.reset();
  again.end_reason.reset();
  ensure_session(s, std::nullopt);
  ensure_session(s, std::nullopt);
  EXPECT_FALSE(std::get<Ended>(s.connection).end_reason);
  EXPECT_FALSE(std::get<Ended>(s.connection).reason);
}

TEST(TerminalState, OpeningThatNeverAnswersFails) {
  ScriptedOpener o;
  TerminalState s = scripted_state(o);
  set_target(s, "ctx", "ns", "p", std::nullopt);
  o.pending.clear();  // the task ended without sending
  ensure_session(s, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Failed>(s.connection));
  EXPECT_FALSE(std::get<Failed>(s.connection).error.empty());
  // An error answer is shown as it is.
  start_session(s);
  o.pending.back().send(std::unexpected(std::string("pod has no container")));
  ensure_session(s, std::nullopt);
  EXPECT_EQ(std::get<Failed>(s.connection).error, "pod has no container");
}

TEST(TerminalState, NewSessionDropsTheOldOne) {
  ScriptedOpener o;
  TerminalState s = scripted_state(o);
  FarEnds far;
  connect(s, o, far);
  far.output.send("old text");
  ensure_session(s, std::nullopt);
  set_target(s, "ctx", "ns", "q", std::nullopt);
  EXPECT_EQ(s.screen.plain_text(), "");
  // The old session's input is closed: the writer task would end.
  std::string chunk;
  EXPECT_EQ(far.input.try_receive(chunk), exec::TryReceive::Closed);
  EXPECT_FALSE(far.output.send("late"));
}

TEST(TerminalState, ScriptedInputOnlyInCaptureModeAndOnce) {
  const struct {
    std::optional<std::string> value;
    bool capture;
    std::vector<std::string> sent;
  } cases[] = {
      {"echo hi", true, {"echo hi\r"}}, {"echo hi", false, {}}, {"", true, {}},
      {"\xff\xfe", true, {}},  // not UTF-8
      {std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    quillfen::testing::ScopedEnvSet env;
    env.set("QUILLFEN_TERM_INPUT", c.value);
    env.set("QUILLFEN_POD", std::nullopt);
    env.set("QUILLFEN_CAPTURE", "/nonexistent/capture.png");
    ScriptedOpener o;
    TerminalState s = scripted_state(o, c.capture);
    FarEnds far;
    connect(s, o, far);
    GridSize size;
    EXPECT_EQ(far.resize.try_receive(size), exec::TryReceive::Value);  // size first
    EXPECT_EQ(drain(far.input), c.sent) << c.value.value_or("<unset>");
    // A reconnect does not send it again.
    start_session(s);
    FarEnds again;
    o.pending.at(1).send(opened(again, {"a"}, "a"));
    ensure_session(s, std::nullopt);
    EXPECT_TRUE(drain(again.input).empty());
  }
}

TEST(TerminalState, CapturePodPreset) {
  quillfen::testing::ScopedEnvSet env;
  env.set("QUILLFEN_POD", "shop/web/side");
  env.set("QUILLFEN_TERM_INPUT", "exit");
  {  // a normal start opens no shell by itself, whatever the variables say
    env.set("QUILLFEN_CAPTURE", std::nullopt);
    ScriptedOpener o;
    for (bool capture : {false, true}) {
      TerminalState s = scripted_state(o, capture);
      ensure_session(s, std::string("ctx"));
      EXPECT_FALSE(s.target);
      EXPECT_FALSE(s.pending_input);
    }
    EXPECT_TRUE(o.requests.empty());
  }
  env.set("QUILLFEN_CAPTURE", "/nonexistent/capture.png");
  {  // nor does a capture's window that did not ask for capture presets
    ScriptedOpener o;
    TerminalState s = scripted_state(o, false);
    ensure_session(s, std::string("ctx"));
    EXPECT_TRUE(o.requests.empty());
  }
  {
    ScriptedOpener o;
    TerminalState s = scripted_state(o, true);
    ensure_session(s, std::nullopt);  // no context yet: nothing
    EXPECT_FALSE(s.target);
    ensure_session(s, std::string("ctx"));
    ASSERT_TRUE(s.target);
    EXPECT_EQ(*s.target, (TerminalTarget{"ctx", "shop", "web"}));
    EXPECT_EQ(o.requests.at(0).container, "side");
  }
  {  // an explicit request first wins
    ScriptedOpener o;
    TerminalState s = scripted_state(o, true);
    set_target(s, "other", "ns", "p", std::nullopt);
    ensure_session(s, std::string("ctx"));
    EXPECT_EQ(s.target->pod, "p");
    EXPECT_FALSE(s.capture_pod);
  }
}

TEST(TerminalKeys, AFocusedTerminalTakesEveryKeyAndAWindowOverItTheRest) {
  quillfen::testing::HeadlessGui gui;
  ScriptedOpener o;
  FarEnds far;
  TerminalState s = scripted_state(o);
  connect(s, o, far);
  ASSERT_TRUE(connected(s));
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 inside(display.x / 2, display.y * 0.7f);
  bool palette_open = false, shortcut = false, palette_escape = false;
  // A frame as the window runs it: the shortcuts first, the terminal, then
  // the palette over everything, which closes on Escape.
  auto run = [&](ImVec2 mouse, bool down, int key = -1, bool ctrl = false) {
    auto& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeyCtrl = ctrl;
    for (auto& k : io.KeysDown) k = false;
    if (key >= 0) io.KeysDown[key] = true;
    ImGui::NewFrame();
    if (ui::command_held() && ui::consume_native_key(ui::kKeyK)) shortcut = true;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    terminal_tab_ui(i18n::Language::En, s);
    ImGui::End();
    if (palette_open) {
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      ImGui::Begin("palette", nullptr, ImGuiWindowFlags_NoDecoration);
      if (ui::consume_key(ImGuiKey_Escape)) palette_escape = true;
      ImGui::End();
    }
    ImGui::Render();
  };
  constexpr int kEscape = 256, kK = 75;  // the window's native codes
  ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape;
  run(inside, false);
  run(inside, true);  // a click on the area gives it the keyboard
  run(inside, false);
  drain(far.input);
  run(inside, false, kK, true);
  run(inside, false);
  EXPECT_FALSE(shortcut);  // Ctrl+K is the shell's
  EXPECT_EQ(drain(far.input), (std::vector<std::string>{"\x0b"}));
  run(inside, false, kEscape);
  run(inside, false);
  EXPECT_EQ(drain(far.input), (std::vector<std::string>{"\x1b"}));

  // A window over the terminal takes the keyboard: its Escape is its own.
  palette_open = true;
  run(inside, false);
  ImGui::SetWindowFocus("palette");
  run(inside, false);
  run(inside, false, kEscape);
  run(inside, false);
  EXPECT_TRUE(palette_escape);
  EXPECT_TRUE(drain(far.input).empty());
}

namespace {

// A running pod "web" in "shop" with the containers "app" and "side", "side"
// its default; the fake runs exec terminals in a real pseudo-terminal.
class TerminalClusterTest : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    auto o = ClusterTest::options();
    o.pty_exec = true;
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    put_web_pod(0, "side");
    state_.repaint = [] {};
  }

  // Polls as the window does until `done` holds (or a generous bound passes).
  bool poll_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      ensure_session(state_, std::nullopt);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool screen_has(std::string_view text) {
    return poll_until([&] { return state_.screen.plain_text().find(text) != std::string::npos; });
  }
  bool type(std::string text) { return send_input(state_, std::move(text)); }

  TerminalState state_ = new_terminal_state(false);
};

}  // namespace

TEST_F(TerminalClusterTest, ShellInTheDefaultContainerUntilExit) {
  state_.size = {100, 30};
  set_target(state_, "fake", "shop", "web", std::nullopt);
  ASSERT_TRUE(poll_until([&] { return !std::holds_alternative<Connecting>(state_.connection); }));
  ASSERT_TRUE(connected(state_)) << std::get<Failed>(state_.connection).error;
  EXPECT_EQ(state_.container, "side");
  EXPECT_EQ(state_.containers, (std::vector<std::string>{"app", "side"}));
  auto execs = requests("/api/v1/namespaces/shop/pods/web/exec");
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_NE(execs[0].query.find("container=side"), std::string::npos) << execs[0].query;
  EXPECT_NE(execs[0].query.find("tty=true"), std::string::npos);

  // The remote side sees the size it was opened with, and TERM.
  type("stty size; echo \"T=$TERM\"\r");
  EXPECT_TRUE(screen_has("30 100"));
  EXPECT_TRUE(screen_has("T=xterm-256color"));
  // The new size and the keys travel on separate channels, so a question
  // typed at once may still see the old size: ask until the answer shows.
  set_size(state_, {90, 20});
  auto resized = [&] { return state_.screen.plain_text().find("20 90") != std::string::npos; };
  for (int attempt = 0; attempt < 10 && !resized(); ++attempt) {
    type("stty size\r");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    poll_until([&] { return resized() || std::chrono::steady_clock::now() >= until; });
  }
  EXPECT_TRUE(resized());

  type("exit\r");
  ASSERT_TRUE(poll_until([&] { return std::holds_alternative<Ended>(state_.connection); }));
  ASSERT_TRUE(poll_until([&] { return !std::get<Ended>(state_.connection).end_reason; }));
  EXPECT_FALSE(std::get<Ended>(state_.connection).reason);  // "Success": no reason
  EXPECT_TRUE(poll_until([&] { return sink_.count("Terminal stream ended for pod: web") == 1; }));
}

TEST_F(TerminalClusterTest, FailureStatusBecomesTheReason) {
  set_target(state_, "fake", "shop", "web", std::string("app"));
  ASSERT_TRUE(poll_until([&] { return connected(state_); }));
  EXPECT_EQ(state_.container, "app");
  type("exit 3\r");
  ASSERT_TRUE(poll_until([&] {
    auto* e = std::get_if<Ended>(&state_.connection);
    return e && !e->end_reason;
  }));
  const auto& reason = std::get<Ended>(state_.connection).reason;
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("exit code 3"), std::string::npos) << *reason;
}

TEST_F(TerminalClusterTest, ABrokenConnectionSaysSo) {
  cluster_->add_fault({.path_regex = "/exec$", .break_stream = true, .times = 1});
  set_target(state_, "fake", "shop", "web", std::nullopt);
  ASSERT_TRUE(poll_until([&] {
    auto* e = std::get_if<Ended>(&state_.connection);
    return e && !e->end_reason;
  }));
  const auto& reason = std::get<Ended>(state_.connection).reason;
  ASSERT_TRUE(reason);
  EXPECT_TRUE(reason->starts_with("The connection broke: ")) << *reason;
}

TEST_F(TerminalClusterTest, OpeningErrorsReachTheTab) {
  // A server's refusal reads as its own message, not the Status around it.
  const struct {
    std::string context, pod;
    std::optional<std::string> container;
    std::string text;
    bool whole;
  } cases[] = {
      {"nope", "web", std::nullopt, "nope", false},  // the client cache's text
      {"fake", "gone", std::nullopt, "pods \"gone\" not found", true},
      // goes into the request unchanged
      {"fake", "web", std::string("ghost"), "container ghost is not valid for pod web", true},
  };
  for (const auto& c : cases) {
    set_target(state_, c.context, "shop", c.pod, c.container);
    ASSERT_TRUE(poll_until([&] { return !std::holds_alternative<Connecting>(state_.connection); }));
    ASSERT_TRUE(std::holds_alternative<Failed>(state_.connection)) << c.pod;
    const auto& error = std::get<Failed>(state_.connection).error;
    if (c.whole)
      EXPECT_EQ(error, c.text);
    else
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
}

TEST_F(TerminalClusterTest, RealProgramsDriveTheScreenModes) {
  set_target(state_, "fake", "shop", "web", std::nullopt);
  ASSERT_TRUE(poll_until([&] { return connected(state_); }));
  // Modes, colours and wide characters as real programs write them.
  type(
      "printf '\\033[?1h\\033[?2004h\\033[?1002h\\033[?1006h\\033[38;5;196mR\\033[38;2;1;2;3mG"
      "\\033[0m\\344\\270\\255\\074done\\076\\n'\r");
  ASSERT_TRUE(screen_has("<done>"));
  EXPECT_TRUE(state_.screen.application_cursor());
  EXPECT_TRUE(state_.screen.bracketed_paste());
  EXPECT_EQ(state_.screen.mouse_mode(), MouseMode::ButtonMotion);
  EXPECT_EQ(state_.screen.mouse_encoding(), MouseEncoding::Sgr);
  // Find the coloured cells on the screen.
  bool red = false, rgb = false, wide = false;
  for (std::uint16_t r = 0; r < state_.screen.rows(); ++r)
    for (std::uint16_t c = 0; c < state_.screen.cols(); ++c) {
      auto cell = state_.screen.cell(r, c);
      if (!cell) continue;
      red |= cell->view() == "R" && cell->fg == TermColor{TermColor::Kind::Indexed, 196};
      rgb |= cell->view() == "G" && cell->fg == TermColor{TermColor::Kind::Rgb, 0, 1, 2, 3};
      wide |= cell->wide && cell->view() == "\xe4\xb8\xad";
    }
  EXPECT_TRUE(red);
  EXPECT_TRUE(rgb);
  EXPECT_TRUE(wide);
  // The alternate screen on and off.
  type("printf '\\033[?1049h'\r");
  EXPECT_TRUE(poll_until([&] { return state_.screen.alternate_screen(); }));
  type("printf '\\033[?1049l'\r");
  EXPECT_TRUE(poll_until([&] { return !state_.screen.alternate_screen(); }));
}

TEST_F(TerminalClusterTest, BigOutputArrivesInOrderedBoundedChunks) {
  std::promise<std::expected<exec::ExecSession, std::string>> opened;
  boost::asio::co_spawn(podtools::podtools_runtime(),
                        exec::open_session("fake", "shop", "web", std::string("side"), {80, 24}),
                        [&](std::exception_ptr, std::expected<exec::ExecSession, std::string> r) {
                          opened.set_value(std::move(r));
                        });
  auto session = opened.get_future().get();
  ASSERT_TRUE(session) << session.error();
  session->input.send("stty -echo; head -c 20000 /dev/zero | tr '\\0' x; exit\r");
  std::string all;
  std::vector<std::size_t> sizes;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (exec::TryReceive got = exec::TryReceive::Empty;
       got != exec::TryReceive::Closed && std::chrono::steady_clock::now() < until;) {
    std::string chunk;
    got = session->output.try_receive(chunk);
    if (got == exec::TryReceive::Value) {
      sizes.push_back(chunk.size());
      all += chunk;
    } else if (got == exec::TryReceive::Empty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (auto n : sizes) {
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, exec::kReadChunk);
  }
  EXPECT_NE(all.find(std::string(20000, 'x')), std::string::npos) << all.size();
}

using quillfen::testing::run_command;

// kubectl, the real client, gets a terminal from the same fake: its size
// reaches the program and the exit code comes back.
TEST_F(TerminalClusterTest, KubectlExecWithATerminal) {
  if (run_command("command -v kubectl && command -v script").find("script") == std::string::npos)
    GTEST_SKIP() << "no kubectl or no script";
  const std::string out = run_command(
      "timeout 60 script -qc \"stty cols 77 rows 22; kubectl exec -it -n shop web -c app -- "
      "/bin/sh -c 'stty size; exit 4'\" /dev/null 2>&1");
  EXPECT_NE(out.find("22 77"), std::string::npos) << out;
  EXPECT_NE(out.find("command terminated with exit code 4"), std::string::npos) << out;
}
