#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/ai/cancel.hpp"
#include "core/ai/claude_code.hpp"
#include "core/ai/turn.hpp"
#include "tests/build_paths.hpp"
#include "tests/fakeprovider/fake_provider.hpp"
#include "tests/scoped_env.hpp"
#include "tests/settings_env.hpp"

namespace {

namespace ai = quillfen::ai;
namespace claude_code = quillfen::claude_code;
using nlohmann::json;
using quillfen::settings::AiConfig;
using quillfen::settings::AiProvider;
using K = ai::AiError::Kind;

// What one turn handed back.
struct Outcome {
  std::vector<std::string> pieces;
  std::expected<void, ai::AiError> result;
  std::string text() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

constexpr std::string_view kBundle =
    "# Kubernetes diagnostic bundle\n\ncontext: c\nkind: Pod\nname: payments\nnamespace: shop\n";

ai::TurnOptions fixed_bundle(std::string bundle = std::string(kBundle)) {
  ai::TurnOptions o;
  o.bundle = [bundle](quillfen::ObjectTarget,
                      AiConfig) -> quillfen::kube::Task<std::expected<std::string, std::string>> {
    co_return bundle;
  };
  return o;
}

// Runs a turn on a one-thread context (a strand); `cancel_after` marks the
// request cancelled that long after the start.
Outcome run_turn(AiConfig config, std::optional<std::string> key,
                 std::vector<ai::ChatMessage> conversation, ai::TurnOptions options,
                 std::optional<std::chrono::milliseconds> cancel_after = {},
                 std::string request_key = "test-1") {
  boost::asio::io_context io;
  Outcome out;
  quillfen::ObjectTarget target{"c", "shop", "Pod", "payments", "", "v1", "pods"};
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        out.result = co_await ai::run_turn(
            key, request_key, conversation, target, config,
            [&](std::string p) { out.pieces.push_back(std::move(p)); }, options);
      },
      boost::asio::detached);
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::thread canceller;
  if (cancel_after)
    canceller = std::thread([&] {
      std::unique_lock lock(mutex);
      if (!ended_cv.wait_for(lock, *cancel_after, [&] { return ended; }))
        ai::cancel_request(request_key);
    });
  io.run();
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  ended_cv.notify_all();
  if (canceller.joinable()) canceller.join();
  ai::clear_cancelled(request_key);
  return out;
}

class AiTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = quillfen::fakeprovider::FakeProvider::ca_file();
    ASSERT_TRUE(ca) << ca.error();
    env_.set("SSL_CERT_FILE", ca->string());
    env_.set("HTTPS_PROXY", std::nullopt);
    env_.set("https_proxy", std::nullopt);
    auto tls = quillfen::fakeprovider::FakeProvider::start();
    ASSERT_TRUE(tls) << tls.error();
    tls_ = std::move(*tls);
    quillfen::fakeprovider::Options plain;
    plain.tls = false;
    plain.demo_piece_ms = 0;
    auto http = quillfen::fakeprovider::FakeProvider::start(plain);
    ASSERT_TRUE(http) << http.error();
    plain_ = std::move(*http);
  }
  AiConfig config(AiProvider provider, std::string model) const {
    AiConfig c;
    c.provider = provider;
    c.model = std::move(model);
    c.base_url = provider == AiProvider::Ollama ? plain_->base_url() : tls_->base_url();
    return c;
  }
  quillfen::testing::ScopedEnvSet env_;
  std::unique_ptr<quillfen::fakeprovider::FakeProvider> tls_;
  std::unique_ptr<quillfen::fakeprovider::FakeProvider> plain_;
};

TEST_F(AiTurnTest, EachProviderStreamsItsAnswer) {
  struct Case {
    AiProvider provider;
    std::string model;
    std::vector<std::string> pieces;
  } cases[] = {
      {AiProvider::Anthropic,
       "anthropic-basic",
       {"**1. Most likely cause** - ", "the pod ", "crashes ✓."}},
      {AiProvider::OpenAiCompatible,
       "openai-basic",
       {"**1. Most likely cause** - ", "the pod crashes."}},
      {AiProvider::Ollama, "ollama-basic", {"**1. Most likely cause** - ", "the pod ", "crashes."}},
      {AiProvider::Ollama, "ollama-no-final-lf", {"Only ", "line"}},
  };
  for (const auto& c : cases) {
    auto out =
        run_turn(config(c.provider, c.model), "sk-test-123", {{"user", "why?"}}, fixed_bundle());
    EXPECT_TRUE(out.result) << c.model << ": " << ai::error_text(out.result.error());
    EXPECT_EQ(out.pieces, c.pieces) << c.model;
  }
  // What went over the wire: the key only to the services that need it.
  const auto anthropic = tls_->requests()[0];
  EXPECT_EQ(anthropic.method, "POST");
  EXPECT_EQ(anthropic.target, "/v1/messages");
  EXPECT_EQ(anthropic.headers.at("x-api-key"), "sk-test-123");
  EXPECT_EQ(anthropic.headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(json::parse(anthropic.body)["messages"][0]["content"],
            std::string(kBundle) + "\n\n## Question\nwhy?");
  const auto openai = tls_->requests()[1];
  EXPECT_EQ(openai.target, "/chat/completions");
  EXPECT_EQ(openai.headers.at("authorization"), "Bearer sk-test-123");
  for (const auto& r : plain_->requests()) {
    EXPECT_EQ(r.target, "/api/chat");
    EXPECT_FALSE(r.headers.contains("authorization"));
    EXPECT_FALSE(r.headers.contains("x-api-key"));
    EXPECT_EQ(r.body.find("sk-test"), std::string::npos);
  }
}

TEST_F(AiTurnTest, ProviderErrorsAndStatuses) {
  struct Case {
    AiProvider provider;
    std::string model;
    K kind;
    std::string text;
    unsigned status = 0;
  } cases[] = {
      {AiProvider::Anthropic, "anthropic-refusal", K::Provider, std::string(ai::kRefusalText)},
      {AiProvider::Anthropic, "anthropic-error", K::Provider, "Anthropic API error: Overloaded"},
      {AiProvider::OpenAiCompatible, "openai-error", K::Provider,
       "API error: The server had an error while processing your request."},
      {AiProvider::Ollama, "ollama-error", K::Provider,
       "Ollama error: model 'x' not found, try pulling it first"},
      {AiProvider::Anthropic, "status-429", K::Http,
       R"({"error":{"message":"Rate limit reached"}})", 429},
      {AiProvider::OpenAiCompatible, "status-404", K::Http,
       R"({"error":{"message":"model not found"}})", 404},
      {AiProvider::Anthropic, "status-502-unreadable", K::Http, "", 502},
      // Refused by the program, not a connection that dropped.
      {AiProvider::Anthropic, "long-line", K::LineTooLong, ""},
  };
  for (const auto& c : cases) {
    auto out = run_turn(config(c.provider, c.model), "k", {}, fixed_bundle());
    ASSERT_FALSE(out.result) << c.model;
    EXPECT_EQ(out.result.error().kind, c.kind) << c.model;
    EXPECT_EQ(out.result.error().text, c.text) << c.model;
    EXPECT_EQ(out.result.error().status, c.status) << c.model;
  }
  auto refused =
      run_turn(config(AiProvider::Anthropic, "anthropic-refusal"), "k", {}, fixed_bundle());
  EXPECT_EQ(refused.text(), "I ");  // what came before the refusal was delivered

  auto unauthorized =
      run_turn(config(AiProvider::Anthropic, "status-401"), "k", {}, fixed_bundle());
  ASSERT_FALSE(unauthorized.result);
  EXPECT_EQ(unauthorized.result.error().status, 401);
  EXPECT_EQ(unauthorized.result.error().text.size(), 500u);
  EXPECT_TRUE(unauthorized.result.error().text.starts_with(R"({"type":"error","error")"));
}

TEST(AiAnswerCap, KeepsWholeCharactersUpToTheCap) {
  struct Case {
    std::size_t limit;
    std::vector<std::string> pieces, kept;
    bool passed;
  } cases[] = {
      {10, {"hello", "world"}, {"hello", "world"}, false},  // exactly the cap
      {10, {"hello", "world!"}, {"hello", "world"}, true},
      {4, {"ab", "\xc3\xa9\xe2\x82\xac"}, {"ab", "\xc3\xa9"}, true},  // never half a character
      {4, {"abcd", "x", "y"}, {"abcd", "", ""}, true},
      {4, {"abcde"}, {"abcd"}, true},
  };
  for (const auto& c : cases) {
    ai::AnswerCap cap(c.limit);
    std::vector<std::string> kept;
    for (const auto& p : c.pieces) kept.emplace_back(cap.take(p));
    EXPECT_EQ(kept, c.kept) << c.limit << " " << c.pieces.size();
    EXPECT_EQ(cap.passed(), c.passed) << c.limit << " " << c.pieces.size();
  }
}

TEST_F(AiTurnTest, AnEndlessAnswerStopsAtTheCapKeepingWhatCame) {
  for (auto [provider, model] : {std::pair{AiProvider::OpenAiCompatible, "openai-endless"},
                                 std::pair{AiProvider::Ollama, "ollama-endless"}}) {
    // A turn that never ends is cancelled after a while, and then succeeds.
    auto out = run_turn(config(provider, model), "k", {}, fixed_bundle(), std::chrono::seconds(20));
    ASSERT_FALSE(out.result) << model;
    EXPECT_EQ(out.result.error().kind, K::AnswerTooLong) << model;
    EXPECT_EQ(out.text().size(), ai::kMaxAnswerBytes) << model;
    EXPECT_TRUE(out.text().starts_with("the pod restarts again and the pod")) << model;
  }
}

TEST_F(AiTurnTest, TimeLimitsUnreachableAndTls) {
  ai::TurnOptions quick = fixed_bundle();
  quick.limits.head = std::chrono::milliseconds(400);
  quick.limits.idle = std::chrono::milliseconds(400);
  quick.total = std::chrono::milliseconds(900);
  ai::TurnOptions short_total = quick;
  short_total.limits.head = std::chrono::seconds(30);
  short_total.total = std::chrono::milliseconds(300);
  // Each limit ends the turn as a time-out of its own; a turn that no limit
  // ends is cancelled after a while, and then succeeds.
  struct Case {
    std::string model;
    ai::TurnOptions options;
    K kind;
    std::string text, pieces;
  } cases[] = {
      {"hang-head", quick, K::Unreachable, "no answer within 400 ms", ""},
      {"hang-head", short_total, K::Unreachable, "no answer within 300 ms", ""},
      {"stall-stream", quick, K::Stream, "no data for 400 ms", "Start "},
      // Kept alive with comments, so it is never silent: the whole
      // request's limit ends it.
      {"openai-keepalive", quick, K::Stream, "the answer did not end within 900 ms", "Looking "},
  };
  for (const auto& c : cases) {
    const auto provider =
        c.model.starts_with("openai") ? AiProvider::OpenAiCompatible : AiProvider::Anthropic;
    auto out = run_turn(config(provider, c.model), "k", {}, c.options, std::chrono::seconds(10));
    ASSERT_FALSE(out.result) << c.model;
    EXPECT_EQ(out.result.error().kind, c.kind) << c.model;
    EXPECT_EQ(out.result.error().text, c.text) << c.model;
    EXPECT_TRUE(out.result.error().timed_out) << c.model;
    EXPECT_EQ(out.text(), c.pieces) << c.model;
  }

  AiConfig closed = config(AiProvider::Anthropic, "x");
  closed.base_url = "https://127.0.0.1:1";
  auto refused = run_turn(closed, "k", {}, quick);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, K::Unreachable);
  EXPECT_FALSE(refused.result.error().timed_out);
  EXPECT_EQ(refused.result.error().text,
            "error sending request for url (https://127.0.0.1:1/v1/messages): cannot connect to "
            "127.0.0.1:1: "
            "Connection refused");

  // A client that does not trust the test authority refuses the provider.
  quillfen::testing::TempProfile profile;
  const auto other_ca = profile.root() / "other-ca.pem";
  quillfen::testing::write_file(other_ca, "");
  env_.set("SSL_CERT_FILE", other_ca.string());
  env_.set("SSL_CERT_DIR", profile.root().string());
  auto untrusting = ai::HttpClient::build();
  ASSERT_TRUE(untrusting);
  boost::asio::io_context io;
  std::optional<std::expected<ai::HttpAnswer, ai::HttpFailure>> sent;
  ai::HttpRequest request{tls_->base_url() + "/v1/messages", {}, "{}"};
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        sent = co_await untrusting->send(request, ai::HttpLimits{});
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(sent && !*sent);
  EXPECT_NE(ai::error_chain_text(sent->error()).find("could not be verified"), std::string::npos)
      << ai::error_chain_text(sent->error());
}

TEST_F(AiTurnTest, CancellationEndsQuietlyAtEveryWait) {
  ai::TurnOptions slow_bundle;
  slow_bundle.bundle =
      [](quillfen::ObjectTarget,
         AiConfig) -> quillfen::kube::Task<std::expected<std::string, std::string>> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return std::string("never");
  };
  for (auto [model, options] :
       {std::pair{"anthropic-basic", slow_bundle}, std::pair{"hang-head", fixed_bundle()},
        std::pair{"stall-stream", fixed_bundle()}}) {
    const auto start = std::chrono::steady_clock::now();
    auto out = run_turn(config(AiProvider::Anthropic, model), "k", {}, options,
                        std::chrono::milliseconds(300));
    EXPECT_TRUE(out.result) << model;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << model;
  }
  // A request that is not ready never starts: no bundle, no request.
  tls_->clear_requests();
  auto none = run_turn(AiConfig{}, std::nullopt, {}, slow_bundle);
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().kind, K::NoProvider);
  auto keyless =
      run_turn(config(AiProvider::Anthropic, "anthropic-basic"), std::nullopt, {}, fixed_bundle());
  EXPECT_EQ(keyless.result.error().kind, K::MissingApiKey);
  EXPECT_TRUE(tls_->requests().empty());
}

TEST_F(AiTurnTest, RequestEventsKeepTheKeyOutOfErrorsAndLogs) {
  quillfen::testing::TempProfile profile;
  quillfen::testing::RecordingSink sink;
  ASSERT_TRUE(ai::store_api_key("sk-live-SECRET-42"));
  auto request = [&](std::string model, std::string key) {
    ai::AiRequest r;
    r.number = 7;
    r.key = std::move(key);
    r.target = {"c", "shop", "Pod", "payments", "", "v1", "pods"};
    r.config = config(AiProvider::Anthropic, std::move(model));
    std::vector<ai::AiEvent> events;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        ai::run_request(
            r, [&](ai::AiEvent e) { events.push_back(std::move(e)); }, fixed_bundle()),
        boost::asio::detached);
    io.run();
    return events;
  };
  auto answered = request("anthropic-basic", "quillfen-1-1");
  ASSERT_EQ(answered.size(), 4u);
  EXPECT_EQ(answered.back().kind, ai::AiEvent::Kind::Done);
  EXPECT_EQ(tls_->requests().back().headers.at("x-api-key"), "sk-live-SECRET-42");

  auto echoed = request("status-401-echo", "quillfen-1-2");
  ASSERT_EQ(echoed.size(), 1u);
  ASSERT_EQ(echoed[0].kind, ai::AiEvent::Kind::Failed);
  const std::string shown = ai::error_text(*echoed[0].error);
  EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<redacted 17 bytes>"), std::string::npos) << shown;
  bool warned = false;
  for (const auto& line : sink.lines()) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    warned |= line.starts_with(
        "WARN quillfen_core::ai AI request quillfen-1-2 failed: AI provider returned HTTP 401");
  }
  EXPECT_TRUE(warned);

  // A cancelled request ends with Done and no warning, whatever it ended with.
  sink.clear();
  ai::cancel_request("quillfen-1-3");
  auto cancelled = request("status-429", "quillfen-1-3");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].kind, ai::AiEvent::Kind::Done);
  EXPECT_FALSE(ai::is_cancelled("quillfen-1-3"));
  for (const auto& line : sink.lines()) EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
}

class AiClaudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = profile_.root() / "claude-run.json";
    env_.set("QUILLFEN_CLAUDE_PATH", std::string(quillfen::build_paths::fake_claude_binary()));
    env_.set("QUILLFEN_FAKE_CLAUDE_RECORD", record_.string());
    env_.set("TMPDIR", profile_.root().string());
  }
  Outcome run(std::string model, std::optional<std::chrono::milliseconds> cancel_after = {}) {
    AiConfig c;
    c.provider = AiProvider::ClaudeCode;
    c.model = std::move(model);
    return run_turn(c, std::nullopt, {{"user", "why?"}, {"assistant", "A"}, {"user", "and?"}},
                    fixed_bundle(), cancel_after);
  }
  json recorded() const {
    return json::parse(quillfen::testing::read_file(record_), nullptr, false);
  }
  bool gone(const json& record) const {
    return record.is_object() && ::kill(record.value("pid", 0), 0) != 0;
  }
  quillfen::testing::TempProfile profile_;
  quillfen::testing::ScopedEnvSet env_;
  std::filesystem::path record_;
};

TEST_F(AiClaudeTest, AnswersThroughTheLockedDownTool) {
  auto out = run("");
  ASSERT_TRUE(out.result) << ai::error_text(out.result.error());
  EXPECT_NE(out.text().find("**1. Most likely cause** - The Pod `payments` keeps failing"),
            std::string::npos)
      << out.text();
  const json r = recorded();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["args"], json(claude_code::claude_cli_args("opus")));
  EXPECT_EQ(r["stdin"],
            std::string(kBundle) +
                "\n\n## Question\nwhy?\n\n# Conversation so far\n\n## Your earlier answer\nA\n\n"
                "## Operator\nand?\n\nReply to the operator's last message.\n");
  EXPECT_EQ(std::filesystem::path(r["cwd"].get<std::string>()),
            std::filesystem::canonical(profile_.root()));
  EXPECT_TRUE(gone(r));
  EXPECT_TRUE(run("claude-no-final-lf").result);
}

TEST_F(AiClaudeTest, FailuresOfTheTool) {
  struct Case {
    std::string model;
    K kind;
    std::string text;
  } cases[] = {
      {"claude-error", K::Provider, "Claude Code error: error_during_execution"},
      {"claude-signed-out", K::ClaudeCliLoggedOut, ""},
      {"claude-long-stderr", K::Provider,
       "claude stopped without an answer (exit status: 1): " + std::string(500, 'E')},
      {"claude-exit-0", K::Provider, "claude stopped without an answer (exit status: 0)"},
      {"claude-long-line", K::LineTooLong, ""},
      {"opus --tools Bash", K::Client, std::string(quillfen::ai::kBadModelName)},
  };
  for (const auto& c : cases) {
    auto out = run(c.model);
    ASSERT_FALSE(out.result) << c.model;
    EXPECT_EQ(out.result.error().kind, c.kind) << c.model;
    EXPECT_EQ(out.result.error().text, c.text) << c.model;
  }
  EXPECT_EQ(run("claude-signed-out").text(), "Checking ");
  EXPECT_EQ(run("claude-long-line").text(), "Looking ");
  env_.set("QUILLFEN_CLAUDE_PATH", (profile_.root() / "no-claude").string());
  auto missing = run("");
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error().kind, K::ClaudeCliMissing);
}

TEST_F(AiClaudeTest, AnEndlessAnswerStopsAtTheCapAndTheToolIsKilled) {
  auto out = run("claude-endless", std::chrono::seconds(20));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, K::AnswerTooLong);
  EXPECT_EQ(out.text().size(), ai::kMaxAnswerBytes);
  EXPECT_TRUE(gone(recorded()));
}

TEST_F(AiClaudeTest, AToolThatStaysIsKilledAndReaped) {
  const auto start = std::chrono::steady_clock::now();
  auto finished = run("claude-done-stays");
  EXPECT_TRUE(finished.result);
  EXPECT_TRUE(gone(recorded()));
  auto cancelled = run("claude-forever", std::chrono::milliseconds(500));
  EXPECT_TRUE(cancelled.result);
  EXPECT_EQ(cancelled.text(), "Thinking ");
  EXPECT_TRUE(gone(recorded()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(AiClaudeTest, SignInCheck) {
  auto status = [&](std::string mode) {
    env_.set("QUILLFEN_FAKE_CLAUDE_AUTH", mode);
    return quillfen::kube::run_sync(
        claude_code::auth_status_within(std::chrono::milliseconds(1500)));
  };
  using S = claude_code::ClaudeAuthStatus::Kind;
  auto in = status("in");
  EXPECT_EQ(in.kind, S::SignedIn);
  EXPECT_EQ(in.text, "claude.ai");
  EXPECT_EQ(in.path, std::filesystem::path(quillfen::build_paths::fake_claude_binary()));
  EXPECT_EQ(status("out").kind, S::SignedOut);
  auto text = status("text");
  EXPECT_EQ(text.kind, S::Failed);
  EXPECT_EQ(text.text, "warning: unknown option");
  auto hang = status("hang");
  EXPECT_EQ(hang.kind, S::Failed);
  EXPECT_EQ(hang.text, "`claude auth status` did not answer in time");
  env_.set("QUILLFEN_CLAUDE_PATH", (profile_.root() / "none").string());
  EXPECT_EQ(status("in").kind, S::NotFound);
}

TEST_F(AiClaudeTest, FindsTheToolOnPathBeforeHomeFolders) {
  namespace fs = std::filesystem;
  const fs::path bin = profile_.root() / "bin";
  const fs::path home_bin = profile_.root() / "home/.local/bin";
  for (const auto& dir : {bin, home_bin}) {
    fs::create_directories(dir);
    quillfen::testing::write_file(dir / "claude", "#!/bin/sh\n");
    fs::permissions(dir / "claude", fs::perms::owner_all);
  }
  env_.set("HOME", (profile_.root() / "home").string());
  env_.set("PATH", "/nonexistent:" + bin.string());
  env_.set("QUILLFEN_CLAUDE_PATH", "");
  EXPECT_EQ(claude_code::find_claude_cli(), bin / "claude");
  env_.set("PATH", std::nullopt);
  EXPECT_EQ(claude_code::find_claude_cli(), home_bin / "claude");
  env_.set("HOME", std::nullopt);
  EXPECT_FALSE(claude_code::find_claude_cli());
  env_.set("PATH", bin.string());
  env_.set("QUILLFEN_CLAUDE_PATH", (profile_.root() / "missing").string());
  EXPECT_FALSE(claude_code::find_claude_cli());  // the override is the only candidate
  // Relative names are made absolute: the tool runs in another folder.
  const fs::path here = fs::current_path();
  fs::current_path(profile_.root());
  env_.set("QUILLFEN_CLAUDE_PATH", "bin/claude");
  const auto forced = claude_code::find_claude_cli();
  env_.set("QUILLFEN_CLAUDE_PATH", "");
  env_.set("PATH", "bin");
  const auto searched = claude_code::find_claude_cli();
  fs::current_path(here);
  EXPECT_EQ(forced, bin / "claude");
  EXPECT_EQ(searched, bin / "claude");
}

}  // namespace
