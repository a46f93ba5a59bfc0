// The metrics-server assistant's model: the listed contexts, the job states
// of each context driven through fake jobs, the confirmations, the cards'
// content per state, the auto-install text and the open request.
#include <gtest/gtest.h>

#include "app/metrics_server/assistant.hpp"
#include "app/metrics_server/card.hpp"
#include "core/metrics_server/diagnosis.hpp"

using namespace quillfen;
using namespace quillfen::metrics_tab;
using namespace quillfen::metrics_server;
using i18n::Language;
using Job = AssistantJob::State;

namespace {

// Fake jobs: each start keeps the sending end, so a test answers when it
// wants, or drops it (a job that ended without a value).
struct FakeJobs {
  // These maps are keyed by context name and keep just the latest sender of each kind. Erasing an
  // entry destroys the sender, which closes the channel without a value; that is how a test plays
  // a job that vanished.
  std::map<std::string, bg::Sender<MetricsServerStatus>> checks, waits;
  std::map<std::string, bg::Sender<InstallResult>> installs;
  std::map<std::string, bg::Sender<PatchResult>> patches;
  // The flag given to the latest install of a context. It is shared with the model, so a test sees
  // a cancellation by loading it.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancels;
  // The Deployment, as namespace and name, that an install was told to repair; nullopt when the
  // install had none to name.
  std::map<std::string, std::optional<std::pair<std::string, std::string>>> overs;
  std::optional<bg::Sender<ToolAnswers>> tools;
  int check_count = 0, tool_count = 0;
};

// Builds a model whose starters run no real work: each one opens a channel, stores the sending end
// in the fake and returns the receiving end. An answer therefore exists when the test sends it,
// and the model takes it in on a later frame_step. The lambdas share ownership of the fake, so it
// lives as long as the model's starters do.
MetricsServerAssistant assistant(std::shared_ptr<FakeJobs> f) {
  MetricsServerAssistant s;
  s.starters.detect_tools = [f] {
    auto [tx, rx] = bg::channel<ToolAnswers>();
    f->tools.emplace(std::move(tx));
    ++f->tool_count;
    return rx;
  };
  s.starters.check = [f](const std::string& c) {
    auto [tx, rx] = bg::channel<MetricsServerStatus>();
    // A context can be checked again, so the new sender has to replace the old one. With emplace
    // the old sender would stay, and the test would answer a channel that belongs to the earlier
    // check.
    f->checks.insert_or_assign(c, std::move(tx));
    ++f->check_count;
    return rx;
  };
  s.starters.wait = [f](const std::string& c) {
    auto [tx, rx] = bg::channel<MetricsServerStatus>();
    f->waits.insert_or_assign(c, std::move(tx));
    return rx;
  };
  s.starters.install = [f](const std::string& c, InstallMethod, std::shared_ptr<std::atomic<bool>> cancel,
                           std::optional<std::pair<std::string, std::string>> over) {
    auto [tx, rx] = bg::channel<InstallResult>();
    f->installs.insert_or_assign(c, std::move(tx));
    // A second install of the same context overwrites this entry, so a test that wants the first
    // flag has to copy it beforehand.
    f->cancels[c] = std::move(cancel);
    f->overs[c] = std::move(over);
    return rx;
  };
  s.starters.patch = [f](const std::string& c, const std::string&, const std::string&) {
    auto [tx, rx] = bg::channel<PatchResult>();
    f->patches.insert_or_assign(c, std::move(tx));
    return rx;
  };
  return s;
}

const Found kFound{"kube-system", "metrics-server", "v0.8.0", false, false};
const std::vector<std::string> kContexts{"a", "b", "c"};
// A fixed time point, the clock's epoch, instead of the real time. Waits start at exactly this
// instant, so the elapsed time on a card depends just on the time a test passes in.
const Clock::time_point kNow{};

// Reduces a card to the wording and order of its lines, so that comparisons ignore whatever else a
// line carries.
std::vector<std::string> texts(const CardModel& m) {
  std::vector<std::string> out;
  for (const auto& l : m.lines) out.push_back(l.text);
  return out;
}

// Drives one model frame by frame over the contexts a, b and c. A test sends an answer through the
// fake jobs, calls step() so the model takes it in, then looks at the job state or the card.
class Assistant : public ::testing::Test {
 protected:
  std::shared_ptr<FakeJobs> jobs = std::make_shared<FakeJobs>();
  // Has to stay declared after jobs: members are initialized in declaration order, and this
  // initializer passes the fake on to the starters.
  MetricsServerAssistant s = assistant(jobs);
  // Consecutive numbers mean the section stayed on screen. A gap, such as a test adding 5, makes
  // the next step count as a reopening, which starts the checks again.
  std::uint64_t frame = 10;
  // Runs one frame and returns the listed contexts, which is the list refresh_contexts takes.
  std::vector<ListedContext> step(std::vector<std::string> in_use = {}) {
    return frame_step(s, frame++, kContexts, in_use, kNow);
  }
  // Uses at() so that a context without a job throws and fails the test, where operator[] would
  // quietly create a job.
  Job state(const std::string& c) { return s.jobs.at(c).state; }
  CardModel card(const std::string& c, Clock::time_point now = kNow) {
    return card_model(s, Language::En, {c, false}, now);
  }
  // Brings a context to a known status by answering its latest check and running one frame. A
  // check for that context must have been started before, or at() throws.
  void known(const std::string& c, MetricsServerStatus st) {
    jobs->checks.at(c).send(std::move(st));
    step();
  }
};

}  // namespace

TEST(AssistantContexts, InUseFirstThenKubeconfigOrder) {
  // The in-use list names c twice and an x that the kubeconfig lacks: c comes out once, marked as
  // in use, x is left out, and a and b follow in kubeconfig order.
  EXPECT_EQ(listed_contexts(std::vector<std::string>{"a", "b", "c"}, {"c", "x", "c"}),
            (std::vector<ListedContext>{{"c", true}, {"a", false}, {"b", false}}));
  // Without a kubeconfig list nothing is shown, not even a context that is in use.
  EXPECT_TRUE(listed_contexts(std::nullopt, {"a"}).empty());
}

TEST_F(Assistant, ChecksOnOpeningAndOnReopeningOnly) {
  step();
  EXPECT_EQ(jobs->check_count, 3);
  EXPECT_EQ(jobs->tool_count, 1);
  step();
  step();
  EXPECT_EQ(jobs->check_count, 3);  // staying on the section starts nothing
  // Each call runs a frame of its own, so the frame numbers stay consecutive and no reopening
  // happens here. All three contexts are answered before the gap that follows.
  for (const auto& c : kContexts) known(c, Ready{kFound});
  frame += 5;  // another section was shown meanwhile
  step();
  // The 3 checks of the first opening plus 3 for the reopening. The tool detection is still
  // unanswered at this point, and it is not started a second time.
  EXPECT_EQ(jobs->check_count, 6);
  EXPECT_EQ(jobs->tool_count, 1);
  // A detection that ended without answers is started again.
  jobs->tools.reset();
  // Two frames are run before the count is read, so the test does not fix which of them restarts
  // the detection, just that exactly one new start has happened by then.
  step();
  step();
  EXPECT_EQ(jobs->tool_count, 2);
  jobs->tools->send({true, false});
  step();
  EXPECT_EQ(s.kubectl_usable, true);
  EXPECT_EQ(s.helm_usable, false);
}

TEST_F(Assistant, ToolAnswersDecideUsability) {
  EXPECT_TRUE(program_usable(s));  // unanswered counts as usable
  s.kubectl_usable = true;
  s.helm_usable = false;
  EXPECT_TRUE(program_usable(s));
  s.method = InstallMethod::Helm;
  EXPECT_FALSE(program_usable(s));
}

TEST_F(Assistant, InstallWaitAndFailures) {
  step();
  known("a", Missing{});
  // Asking just fills in the confirmation. The install starts when act_on_answer receives
  // Confirmed.
  ask_install(s, Language::En, "a");
  ASSERT_TRUE(s.confirmation);
  EXPECT_EQ(s.confirmation->title, "Install metrics-server on a?");
  EXPECT_NE(s.confirmation->message.find("kubectl --context=a apply -f "), std::string::npos);
  EXPECT_EQ(s.confirmation->confirm_label, "Install on a");
  EXPECT_FALSE(s.confirmation->danger);
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  EXPECT_EQ(state("a"), Job::Installing);
  EXPECT_EQ(card("a").progress, "Installing…");
  EXPECT_TRUE(card("a").offer_cancel);
  // The status was Missing, so there is no Deployment to name for repair.
  EXPECT_EQ(jobs->overs.at("a"), std::nullopt);

  // Refresh leaves the installing context alone and checks the others.
  known("b", Missing{});
  known("c", Missing{});
  // Taken after b and c have been answered, so the difference below counts the refresh alone: 2
  // new checks, for b and c, and none for a.
  const int before = jobs->check_count;
  refresh_contexts(s, step());
  EXPECT_EQ(jobs->check_count, before + 2);
  EXPECT_EQ(state("a"), Job::Installing);

  // An install that succeeds does not end the job. The model starts a wait for readiness at the
  // time of that frame, which is why the card shows 0s at kNow and 1min 5s when drawn 65 s later.
  jobs->installs.at("a").send(std::string("deployment.apps/metrics-server created\n"));
  step();
  EXPECT_EQ(state("a"), Job::AwaitingReady);
  EXPECT_EQ(card("a").progress, "Waiting for it to become ready (0s of 3min)");
  EXPECT_EQ(card("a", kNow + std::chrono::seconds(65)).progress,
            "Waiting for it to become ready (1min 5s of 3min)");

  // The wait ended with the status still NotReady, so the card puts the timeout line above the
  // usual diagnosis of that status.
  jobs->waits.at("a").send(NotReady{kFound, cause::Starting{}});
  step();
  EXPECT_EQ(state("a"), Job::Known);
  EXPECT_EQ(texts(card("a")),
            (std::vector<std::string>{"Still not ready after 3min.",
                                      "It is starting and has not passed its readiness check yet. Refresh in a minute."}));

  // Failures keep the last status's diagnosis and button.
  const struct {
    InstallResult result;
    std::string line;
  } failures[] = {
      {std::unexpected(InstallError(install_error::ToolAbsent{"kubectl"})),
       "kubectl is not installed on this computer: install it, or choose the other method."},
      {std::unexpected(InstallError(install_error::Failed{"no route"})), "The install failed: no route"},
  };
  for (const auto& f : failures) {
    // Every round goes back through a fresh check answered with Missing, so the second failure is
    // not judged on top of the first one's state.
    refresh_contexts(s, step());
    known("a", Missing{});
    ask_install(s, Language::En, "a");
    act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
    jobs->installs.at("a").send(f.result);
    step();
    EXPECT_EQ(state("a"), Job::Failed);
    const auto c = card("a");
    EXPECT_EQ(texts(c), (std::vector<std::string>{f.line, std::string(i18n::tr(Language::En, "msMissingDetail"))}));
    EXPECT_EQ(c.button, CardButton::Install);
    EXPECT_EQ(c.word_text, "Not installed");
  }
}

TEST_F(Assistant, WaitEndsAndJobsThatVanish) {
  step();
  struct Case {
    MetricsServerStatus end;
    bool timed_out;
  };
  // The flag is true just where the wait ran out of time. A missing server, an unreadable cluster
  // and a kubelet certificate problem are results in their own right, and so is Ready; an image
  // that is still failing to pull counts as a timeout.
  const Case cases[] = {{Missing{}, false},
                        {Unknown{"x"}, false},
                        {NotReady{kFound, cause::KubeletCertificate{"x509: kubelet"}}, false},
                        {NotReady{kFound, cause::Waiting{"ErrImagePull", {}}}, true},
                        {Ready{kFound}, false}};
  for (const auto& c : cases) {
    // Starts the wait directly, without an install before it. Each round replaces the sender of
    // the round before.
    start_wait(s, "b", kNow);
    jobs->waits.at("b").send(c.end);
    step();
    EXPECT_EQ(s.wait_results.at("b"), c.timed_out) << debug_text(c.end);
  }
  // A check or a wait that ended without a value never leaves a spinner.
  jobs->checks.erase("a");
  step();
  EXPECT_EQ(s.jobs.at("a").status, MetricsServerStatus(Unknown{""}));
  start_wait(s, "a", kNow);
  jobs->waits.erase("a");
  step();
  EXPECT_EQ(state("a"), Job::Known);
  // An install whose job vanished falls back to the status it had.
  known("c", Missing{});
  ask_install(s, Language::En, "c");
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  jobs->installs.erase("c");
  step();
  EXPECT_EQ(state("c"), Job::Known);
  EXPECT_EQ(s.jobs.at("c").status, MetricsServerStatus(Missing{}));
}

TEST_F(Assistant, CancelEndsTheProgram) {
  step();
  known("a", Missing{});
  ask_install(s, Language::En, "a");
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  // Copied as a shared pointer, so the flag can still be read after the model has let go of its
  // job.
  auto flag = jobs->cancels.at("a");
  EXPECT_FALSE(flag->load());
  cancel_install(s, "a");
  EXPECT_TRUE(flag->load());
  // The state changes within cancel_install itself; no frame is needed, and the earlier status
  // brings the Install button back.
  EXPECT_EQ(state("a"), Job::Known);
  EXPECT_EQ(card("a").button, CardButton::Install);
  // A new install over a running one ends the old program too.
  ask_install(s, Language::En, "a");
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  // Has to be fetched before the second install is confirmed, because that install stores its own
  // flag under the same key.
  flag = jobs->cancels.at("a");
  ask_install(s, Language::En, "a");
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  EXPECT_TRUE(flag->load());
}

TEST_F(Assistant, AlreadyPresentShowsTheFoundOne) {
  step();
  known("a", Missing{});
  ask_install(s, Language::En, "a");
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  jobs->installs.at("a").send(std::unexpected(InstallError(install_error::AlreadyPresent{"monitoring", "ms"})));
  step();
  // Finding an existing server is not shown as a failure: the model starts a new check at once,
  // and the next answer goes through that check's sender. The note about the existing server then
  // stands above the diagnosis.
  EXPECT_EQ(state("a"), Job::Checking);
  known("a", Ready{Found{"monitoring", "ms", "v0.7.2", false, false}});
  EXPECT_EQ(texts(card("a")),
            (std::vector<std::string>{
                "metrics-server already runs here as monitoring/ms: nothing was installed, its state is shown below.",
                "Runs as monitoring/ms, version v0.7.2."}));
  // Installing again over a found Deployment names it as the one to repair.
  refresh_contexts(s, step());
  known("a", NotReady{kFound, cause::ApiServiceMissing{}});
  EXPECT_EQ(card("a").button, CardButton::InstallAgain);
  ask_install(s, Language::En, "a");
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  EXPECT_EQ(jobs->overs.at("a"), (std::pair<std::string, std::string>{"kube-system", "metrics-server"}));
}

TEST_F(Assistant, CertificateSwitch) {
  step();
  Found helm = kFound;
  helm.helm = true;
  known("b", NotReady{helm, cause::KubeletCertificate{"x509: kubelet"}});
  const auto c = card("b");
  ASSERT_EQ(c.button, CardButton::SkipCheck);
  // The namespace, Deployment and Helm flag come from the card, so the question names the same
  // Deployment the card described. With the flag set, the message shows Helm's --set form.
  ask_skip_check(s, Language::En, "b", c.ns, c.deployment, c.helm);
  ASSERT_TRUE(s.confirmation);
  EXPECT_TRUE(s.confirmation->danger);
  EXPECT_EQ(s.confirmation->confirm_label, "Skip the check");
  EXPECT_NE(s.confirmation->message.find("the Deployment kube-system/metrics-server"), std::string::npos);
  EXPECT_NE(s.confirmation->message.find("--set args={--kubelet-insecure-tls}"), std::string::npos);
  // Pending means the dialog is still open: the request must survive it, since this is called
  // again until an answer comes.
  act_on_answer(s, widgets::ConfirmOutcome::Pending, kNow);
  EXPECT_TRUE(s.pending);
  act_on_answer(s, widgets::ConfirmOutcome::Confirmed, kNow);
  EXPECT_EQ(state("b"), Job::Patching);
  EXPECT_EQ(card("b").progress, "Applying the change…");
  jobs->patches.at("b").send(std::unexpected(std::string("forbidden to change the deployment: no")));
  step();
  EXPECT_EQ(state("b"), Job::Failed);
  EXPECT_EQ(texts(card("b"))[0], "The change could not be applied: forbidden to change the deployment: no");
  // The failed patch keeps the last status, so the button is still there and the change can be
  // tried again.
  EXPECT_EQ(card("b").button, CardButton::SkipCheck);
  // Cancelled: nothing starts.
  ask_skip_check(s, Language::En, "b", c.ns, c.deployment, false);
  act_on_answer(s, widgets::ConfirmOutcome::Cancelled, kNow);
  EXPECT_FALSE(s.pending);
  EXPECT_EQ(state("b"), Job::Failed);
}

TEST(AssistantCards, DiagnosisOfEachStatus) {
  auto f = std::make_shared<FakeJobs>();
  MetricsServerAssistant s = assistant(f);
  Found insecure = kFound;
  insecure.insecure_tls = true;
  // A Found that names no Deployment. The cards then leave out the name and version, and offer no
  // SkipCheck button, as there is nothing to patch.
  Found unnamed;
  struct Case {
    MetricsServerStatus status;
    std::vector<std::string> lines;
    std::optional<CardButton> button;
    StateWord word;
  };
  const Case cases[] = {
      {Ready{kFound}, {"Runs as kube-system/metrics-server, version v0.8.0."}, {}, StateWord::Ready},
      {Ready{Found{"ns", "ms", std::nullopt, false, false}}, {"Runs as ns/ms."}, {}, StateWord::Ready},
      {Ready{unnamed}, {"The metrics API answers."}, {}, StateWord::Ready},
      {NotReady{insecure, cause::KubeletCertificate{"  x509: kubelet  "}},
       {"metrics-server cannot verify the certificates your kubelets present. They are self-signed, as "
        "kubeadm, kind and k3s issue them by default, so it will not become ready as it is.",
        "x509: kubelet", "Kubelet certificates are not verified (--kubelet-insecure-tls)."},
       CardButton::SkipCheck,
       StateWord::NotReady},
      {NotReady{unnamed, cause::KubeletCertificate{"x509: kubelet"}},
       {"metrics-server cannot verify the certificates your kubelets present. They are self-signed, as "
        "kubeadm, kind and k3s issue them by default, so it will not become ready as it is.",
        "x509: kubelet"},
       {},
       StateWord::NotReady},
      {NotReady{kFound, cause::Waiting{"ImagePullBackOff", std::nullopt}},
       {"Its container is waiting: ImagePullBackOff."}, {}, StateWord::NotReady},
      {NotReady{kFound, cause::Unschedulable{"0/1 nodes"}},
       {"Its pod cannot be placed on any node.", "0/1 nodes"}, {}, StateWord::NotReady},
      {NotReady{kFound, cause::NoPod{}},
       {"The Deployment kube-system/metrics-server has no pod. Its events say why."}, {}, StateWord::NotReady},
      {NotReady{kFound, cause::ApiService{std::nullopt, std::string("down")}},
       {"Its pods run, but the API server reports the metrics API (v1beta1.metrics.k8s.io) unavailable: .", "down"},
       {},
       StateWord::NotReady},
      {NotReady{kFound, cause::ApiServiceMissing{}},
       {"The Deployment exists but the APIService v1beta1.metrics.k8s.io does not, so the API server "
        "never asks it for metrics. Installing again recreates it."},
       CardButton::InstallAgain,
       StateWord::NotReady},
      {Missing{},
       {"Without it, CPU and memory usage comes from the kubelets, only where your account may read "
        "nodes/proxy, and Pod Metrics shows none."},
       CardButton::Install,
       StateWord::Missing},
      {Unknown{"no answer from the cluster within 15 s"},
       {"Quillfen could not read this cluster. Check that the context is reachable and that your "
        "account may read kube-system, then refresh.",
        "no answer from the cluster within 15 s"},
       {},
       StateWord::Unknown},
  };
  // Puts each status straight into the job map and renders it, with no frames or channels, so a
  // mismatch points at the card's content and not at the job handling.
  for (const auto& c : cases) {
    AssistantJob j;
    j.state = Job::Known;
    j.status = c.status;
    s.jobs["a"] = std::move(j);
    const auto m = card_model(s, Language::En, {"a", true}, kNow);
    EXPECT_EQ(texts(m), c.lines) << debug_text(c.status);
    EXPECT_EQ(m.button, c.button) << debug_text(c.status);
    EXPECT_EQ(m.word, c.word) << debug_text(c.status);
    EXPECT_TRUE(m.in_use);
  }
  // A context that has no job yet gets an empty card: no lines, state word, progress or button.
  s.jobs.clear();
  const auto bare = card_model(s, Language::En, {"a", false}, kNow);
  EXPECT_TRUE(bare.lines.empty());
  EXPECT_FALSE(bare.word || bare.progress || bare.button);
}

TEST(AssistantTexts, AutoInstallTargets) {
  auto ctx = [](const char* name, bool current) {
    KubeContextInfo c;
    c.name = name;
    c.current = current;
    return c;
  };
  const std::vector<KubeContextInfo> kc{ctx("a", true), ctx("b", false)};
  // Default contexts that the kubeconfig lacks are dropped: x goes and b stays. Since one is left,
  // the current context a is not added.
  EXPECT_EQ(auto_install_targets_text(Language::En, {"x", "b"}, kc),
            "At startup, installs metrics-server with the manifest where it is missing on your default "
            "contexts: b. It does not ask first.");
  // With x alone no default context remains, so the kubeconfig's current context is the target.
  EXPECT_EQ(auto_install_targets_text(Language::En, {"x"}, kc),
            "At startup, installs metrics-server with the manifest where it is missing on the current "
            "context of your kubeconfig: a. It does not ask first.");
  // No default context is known and none is current, so the list is empty, and the text below says
  // so instead of naming a target.
  EXPECT_EQ(auto_install_targets(std::vector<std::string>{"x"}, {ctx("a", false)}), std::vector<std::string>{});
  EXPECT_EQ(auto_install_targets_text(Language::En, {"x"}, std::vector<KubeContextInfo>{ctx("a", false)}),
            std::string(i18n::tr(Language::En, "msAutoNone")));
  EXPECT_EQ(auto_install_targets_text(Language::En, {}, std::nullopt),
            std::string(i18n::tr(Language::En, "msAutoDescription")));
}

TEST(AssistantTexts, Durations) {
  // Units that are zero are left out: 7200000 ms gives 2h, not 2h 0min, and 65000 ms splits into
  // 60 s and 5 s. Below one second the value stays in milliseconds.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {180000, "3min"}, {65000, "1min 5s"}, {1000, "1s"}, {999, "999 ms"}, {3660000, "1h 1min"}, {7200000, "2h"}};
  for (const auto& [ms, want] : cases) EXPECT_EQ(duration_text(Language::En, ms), want) << ms;
}

TEST(AssistantOpenRequest, LaterWinsAndTakenOnce) {
  // The request is held outside any model, so this relies on no earlier test leaving one behind;
  // the last take below empties it again.
  EXPECT_FALSE(take_open_request());
  open_assistant(std::string("a"));
  open_assistant(std::string("b"));
  // The outer optional tells whether a request was made, the inner one which context it named. A
  // request without a context, as further down, is still a request.
  EXPECT_EQ(take_open_request(), std::optional<std::optional<std::string>>(std::string("b")));
  EXPECT_FALSE(take_open_request());
  open_assistant(std::nullopt);
  auto r = take_open_request();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(AssistantPresets, AskAndAnswer) {
  EXPECT_EQ(parse_ask_preset("install:demo", "confirm"), (AskPreset{false, "demo", true}));
  // The text is split at the first colon, so a context name may contain colons itself: skip:a:b
  // gives the context a:b. An empty name or an unknown action gives no preset.
  EXPECT_EQ(parse_ask_preset("skip:a:b", ""), (AskPreset{true, "a:b", false}));
  EXPECT_EQ(parse_ask_preset("install:", "confirm"), std::nullopt);
  EXPECT_EQ(parse_ask_preset("remove:demo", "confirm"), std::nullopt);

  auto f = std::make_shared<FakeJobs>();
  MetricsServerAssistant s = assistant(f);
  s.ask_preset = AskPreset{true, "a", true};
  frame_step(s, 1, kContexts, {}, kNow);
  apply_ask_preset(s, Language::En, kNow);  // still checking: nothing yet
  EXPECT_TRUE(s.ask_preset);
  f->checks.at("a").send(NotReady{kFound, cause::KubeletCertificate{"x509: kubelet"}});
  // The answer reaches the job in this frame. Until then apply_ask_preset keeps the preset for a
  // later try.
  frame_step(s, 2, kContexts, {}, kNow);
  apply_ask_preset(s, Language::En, kNow);
  EXPECT_FALSE(s.ask_preset);
  EXPECT_FALSE(s.confirmation);
  // With the confirm part set, one call both asks and answers: the preset is used up, no
  // confirmation is left open, and the patch is already running.
  EXPECT_EQ(s.jobs.at("a").state, Job::Patching);
}
