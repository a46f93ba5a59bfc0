// The copilot's costs: the diagnostic bundle of a Deployment with 12
// two-container pods and of one of its pods (two 100-line tails, current
// and previous) from the fake cluster, each beside the kubectl reads that
// gather the same, run one after another; the redaction and scrub of a
// 60,000-character bundle; a frame of the copilot tab over a conversation
// of 30 answers (100 KB of Markdown); and the frames a streamed piece of
// text takes to reach the screen.
//
// Targets: a bundle under 300 ms and faster than kubectl; redaction and
// scrub under 5 ms; a frame under 2 ms CPU with the finished answers parsed
// once; a piece shown on the frame after it arrives.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ai/ai_panel.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "bench/suite.hpp"
#include "core/ai/bundle.hpp"
#include "core/ai/turn.hpp"
#include "core/redact/redact.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

// Measures elapsed time on the steady clock, so waiting on the network or a child process counts
// too. The result is in seconds; bundle_vs_kubectl turns it into milliseconds.
double wall_seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Counts attempts from 0, so with n = 150 a tail of 100 lines starts at attempt 50 and ends at
// 149. The token= field in the lines gives the bundle's log tails credentials to deal with.
std::vector<std::string> numbered(const std::string& stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back("level=error msg=\"" + stem + " attempt " + std::to_string(i) +
                  "\" addr=ledger.shop.svc:5432 token=abc" + std::to_string(i));
  return out;
}

// The involvedObject kind and name are what the kubectl reads filter on with --field-selector, so
// they must match the object the event is about.
json event_of(const char* kind, const std::string& name, const char* reason, const char* type,
              const char* message) {
  json e = {{"apiVersion", "v1"}, {"kind", "Event"}, {"reason", reason}, {"type", type},
            {"message", message}, {"count", 30}, {"lastTimestamp", "2026-12-18T10:00:00Z"}};
  // The name joins object and reason, as in "api-7d9f-0.BackOff", so two events for one object
  // need different reasons to stay apart within the namespace.
  e["metadata"] = {{"name", name + "." + reason}, {"namespace", "shop"}};
  e["involvedObject"] = {{"kind", kind}, {"name", name}, {"namespace", "shop"}};
  return e;
}

// The fake with a Deployment "api" in "shop": one ReplicaSet, 12 pods of
// two containers each, crash-looping, with 150 lines of log and 150 of the
// previous run per container, and events for the Deployment and each pod.
struct BundleCluster {
  std::filesystem::path home;
  std::unique_ptr<fakecluster::FakeCluster> cluster;
  std::string kubeconfig;
  BundleCluster() {
    // The process id keeps two runs at the same time out of each other's directory. Within one
    // process the path is the same for each instance, so only one BundleCluster may live at a
    // time: the destructor removes the directory.
    home = std::filesystem::temp_directory_path() /
           ("quillfen-ai-bench-" + std::to_string(::getpid()));
    // The directory has to exist before the kubeconfig is written into it. HOME is pointed here
    // because bundle_once passes only the name "fake" and no path, while the kubectl commands name
    // the kubeconfig outright.
    std::filesystem::create_directories(home / ".kube");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("KUBECONFIG");
    fakecluster::Options o;
    o.controller = false;
    o.metrics = false;
    cluster = std::move(*fakecluster::FakeCluster::start(o));
    kubeconfig = (home / ".kube" / "config").string();
    (void)cluster->write_kubeconfig(kubeconfig);
    auto put = [&](json j) { (void)cluster->put_object(std::move(j)); };
    put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}});
    json ready = {{"type", "Ready"}, {"status", "True"}, {"message", "kubelet is posting ready status"}};
    put({{"apiVersion", "v1"},
         {"kind", "Node"},
         {"metadata", {{"name", "node-1"}}},
         {"status",
          {{"conditions", json::array({ready})},
           {"allocatable", {{"cpu", "4"}, {"memory", "16Gi"}}}}}});
    const json labels = {{"app", "api"}};
    json app_container = {{"name", "app"}, {"image", "shop/api:1.4"}};
    // A credential in plain sight, carried by both the Deployment's template and the 12 pods.
    // json::array makes the list explicit, since nested braces alone could be read as an object.
    app_container["env"] = json::array({json{{"name", "DB_PASSWORD"}, {"value", "hunter2"}}});
    const json proxy_container = {{"name", "proxy"}, {"image", "envoy:1.30"}};
    // Indexing a null json value turns it into an object, so the nested keys below need no setup
    // of their own.
    json pod_template;
    pod_template["metadata"]["labels"] = labels;
    pod_template["spec"]["containers"] = json::array({app_container, proxy_container});
    json deployment = {{"apiVersion", "apps/v1"}, {"kind", "Deployment"}};
    // The uid is the link the ReplicaSet's owner reference repeats; change it in both places or
    // the chain from Deployment to pods breaks.
    deployment["metadata"] = {{"name", "api"}, {"namespace", "shop"}, {"uid", "dep-uid"}};
    deployment["metadata"]["labels"] = labels;
    deployment["spec"]["replicas"] = 12;
    deployment["spec"]["selector"]["matchLabels"] = labels;
    deployment["spec"]["template"] = pod_template;
    // These counts are written by hand and have to agree with the pods below: 12 exist and none is
    // ready.
    deployment["status"] = {{"replicas", 12}, {"readyReplicas", 0}, {"unavailableReplicas", 12}};
    put(deployment);
    // Builds the one-entry ownerReferences list. The chain runs by uid: a pod names "rs-uid", and
    // that ReplicaSet names "dep-uid". The apiVersion is fixed to apps/v1, which fits the two
    // kinds passed here, Deployment and ReplicaSet.
    auto owner = [](const char* kind, const char* name, const char* uid) {
      return json::array({json{{"apiVersion", "apps/v1"}, {"kind", kind}, {"name", name},
                               {"uid", uid}, {"controller", true}}});
    };
    json rs = {{"apiVersion", "apps/v1"}, {"kind", "ReplicaSet"}};
    rs["metadata"] = {{"name", "api-7d9f"}, {"namespace", "shop"}, {"uid", "rs-uid"}};
    rs["metadata"]["ownerReferences"] = owner("Deployment", "api", "dep-uid");
    rs["status"] = {{"replicas", 12}, {"readyReplicas", 0}};
    put(rs);
    // One waiting state and one last state serve all 24 containers. The terminated last state goes
    // with the previous-run logs set below.
    json waiting;
    waiting["waiting"] = {{"reason", "CrashLoopBackOff"}, {"message", "back-off 5m0s"}};
    json last;
    last["terminated"] = {{"exitCode", 1}, {"reason", "Error"}};
    for (int i = 0; i < 12; ++i) {
      const std::string name = "api-7d9f-" + std::to_string(i);
      json statuses = json::array();
      for (const char* c : {"app", "proxy"}) {
        json st = {{"name", c}, {"restartCount", 7}, {"ready", false}};
        st["state"] = waiting;
        st["lastState"] = last;
        statuses.push_back(st);
      }
      json pod = {{"apiVersion", "v1"}, {"kind", "Pod"}};
      pod["metadata"] = {{"name", name}, {"namespace", "shop"}, {"uid", "pod-uid-" + std::to_string(i)}};
      pod["metadata"]["labels"] = labels;
      pod["metadata"]["ownerReferences"] = owner("ReplicaSet", "api-7d9f", "rs-uid");
      // Must be the name of the Node put above, which the pod benchmark's kubectl list also reads.
      pod["spec"]["nodeName"] = "node-1";
      pod["spec"]["containers"] = json::array({app_container, proxy_container});
      // A crash-looping pod still reports the phase Running in Kubernetes; the failure shows only
      // in the container statuses.
      pod["status"]["phase"] = "Running";
      pod["status"]["containerStatuses"] = statuses;
      put(pod);
      for (const char* c : {"app", "proxy"}) {
        // Logs are registered by namespace, pod and container. With 150 current and 150 previous
        // lines for each of 24 containers, the fake holds 7,200 lines, and a tail of 100 has to
        // cut something off.
        fakecluster::LogSource src;
        src.lines = numbered(std::string(c) + " cannot reach the ledger", 150);
        src.previous_lines = numbered(std::string(c) + " previous run failed", 150);
        cluster->set_log_source("shop", name, c, src);
      }
      put(event_of("Pod", name, "BackOff", "Warning", "Back-off restarting failed container app"));
    }
    put(event_of("Deployment", "api", "ScalingReplicaSet", "Normal",
                 "Scaled up replica set api-7d9f to 12"));
  }
  // The server stops before its files go. remove_all takes an error_code so that a failed removal
  // doesn't throw out of the destructor.
  ~BundleCluster() {
    cluster->stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // Output and error text are both discarded, which leaves the exit status as the only sign of
  // failure. The redirection needs a shell, so std::system's shell start is part of kubectl's
  // measured time.
  std::string kubectl(const std::string& args) const {
    return "kubectl --kubeconfig " + kubeconfig + " " + args + " > /dev/null 2>&1";
  }
};

// Runs the coroutine to its end on this thread. io.run() must come before f.get(): nothing else
// drives the context, so waiting on the future first would block for good. A failed bundle gives
// 0, which bundle_vs_kubectl reports as "no bundle"; an exception from the coroutine is rethrown
// by get().
std::size_t bundle_once(const ObjectTarget& target) {
  boost::asio::io_context io;
  settings::AiConfig config;
  // Matches --tail=100 in the pod benchmark's kubectl reads; change both together to keep the
  // comparison even.
  config.max_context_lines = 100;
  auto f = boost::asio::co_spawn(io, ai::build_diagnostic_bundle(target, config),
                                 boost::asio::use_future);
  io.run();
  auto bundle = f.get();
  // Setting the variable prints the bundle, or its error, to stderr. This happens inside the timed
  // call, so it adds to ours_ms.
  if (std::getenv("QUILLFEN_BENCH_SHOW_BUNDLE"))
    std::fprintf(stderr, "%s\n", bundle ? bundle->c_str() : bundle.error().c_str());
  return bundle ? bundle->size() : 0;
}

// Ours and kubectl's reads of the same, in turn; figures in milliseconds.
void bundle_vs_kubectl(benchmark::State& state, const ObjectTarget& target,
                       const std::vector<std::string>& kubectl_args, const BundleCluster& c) {
  // Both sums are in seconds over all rounds. The library's own time for a round covers both
  // halves together, so the comparison is in the counters, not in that time.
  double ours = 0, theirs = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    ours += wall_seconds_of([&] { size = bundle_once(target); });
    theirs += wall_seconds_of([&] {
      for (const auto& a : kubectl_args)
        if (std::system(c.kubectl(a).c_str()) != 0) state.SkipWithError(("kubectl " + a).c_str());
    });
  }
  if (size == 0) state.SkipWithError("no bundle");
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["kubectl_ms"] = theirs / n * 1000;
  // Above 1 means kubectl took longer: 0.2 s for ours against 1.0 s for kubectl gives 5.
  state.counters["kubectl_over_ours"] = theirs / ours;
  state.counters["bundle_chars"] = static_cast<double>(size);
}

void BM_DeploymentBundleVsKubectl(benchmark::State& state) {
  BundleCluster c;
  const ObjectTarget target{"fake", "shop", "Deployment", "api", "apps", "v1", "deployments"};
  std::vector<std::string> reads = {
      "-n shop get deployment api -o json",
      "-n shop get events -o json --field-selector "
      "involvedObject.name=api,involvedObject.kind=Deployment",
      "-n shop get replicasets -o json", "-n shop get pods -o json"};
  // Adds api-7d9f-0 to api-7d9f-2, three of the 12 pods, which makes seven kubectl reads a round.
  for (int i = 0; i < 3; ++i)  // the failing pods whose events the bundle reads
    reads.push_back("-n shop get events -o json --field-selector involvedObject.name=api-7d9f-" +
                    std::to_string(i) + ",involvedObject.kind=Pod");
  bundle_vs_kubectl(state, target, reads, c);
}
QUILLFEN_BENCHMARK(BM_DeploymentBundleVsKubectl)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_PodBundleVsKubectl(benchmark::State& state) {
  BundleCluster c;
  const ObjectTarget target{"fake", "shop", "Pod", "api-7d9f-0", "", "v1", "pods"};
  std::vector<std::string> reads = {
      "-n shop get pod api-7d9f-0 -o json",
      "-n shop get events -o json --field-selector "
      "involvedObject.name=api-7d9f-0,involvedObject.kind=Pod"};
  // Two containers with a current and a previous tail make four log reads; with the pod, its
  // events and its node that is seven kubectl processes a round.
  for (const char* container : {"app", "proxy"}) {
    reads.push_back(std::string("-n shop logs api-7d9f-0 -c ") + container + " --tail=100");
    reads.push_back(std::string("-n shop logs api-7d9f-0 -c ") + container +
                    " --tail=100 --previous");
  }
  reads.push_back("get node node-1 -o json");
  bundle_vs_kubectl(state, target, reads, c);
}
QUILLFEN_BENCHMARK(BM_PodBundleVsKubectl)->Iterations(10)->Unit(benchmark::kMillisecond);

// A pod of the bundle's size: env, annotations, last-applied, and 60,000
// characters of log lines and event messages with credentials in them.
void BM_RedactAndScrub60kBundle(benchmark::State& state) {
  json pod = {{"apiVersion", "v1"},
              {"kind", "Pod"},
              {"metadata",
               {{"name", "api"},
                {"annotations",
                 {{"deploy.example.com/api-token", "tok-123"},
                  {"kubectl.kubernetes.io/last-applied-configuration",
                   R"({"spec":{"containers":[{"env":[{"name":"DB_PASSWORD","value":"x"}]}]}})"}}},
                {"managedFields", json::array({{{"manager", "kubectl"}}})}}},
              {"spec", {{"containers", json::array()}}}};
  // Six containers with three variables each give 18 entries: 12 with credential-like names and 6
  // plain LOG_LEVEL ones that make the pass look at ordinary values too.
  for (int i = 0; i < 6; ++i)
    pod["spec"]["containers"].push_back(
        {{"name", "c" + std::to_string(i)},
         {"env",
          {{{"name", "API_KEY"}, {"value", "k"}}, {{"name", "LOG_LEVEL"}, {"value", "info"}},
           {{"name", "SECRET_TOKEN"}, {"value", "s"}}}}});
  std::string text;
  int i = 0;
  // One line in ten, starting with the first, holds a password and a database URL with a login;
  // the rest are ordinary requests. The loop stops at the first line that reaches 60,000, so the
  // text runs over by less than one line.
  while (text.size() < 60'000) {
    text += (i % 10 == 0) ? "2026-12-18T10:00:00Z connecting with password=hunter" +
                                std::to_string(i) + " to postgres://app:pw@db:5432/x\n"
                          : "2026-12-18T10:00:00Z GET /api/items/" + std::to_string(i) +
                                " 200 12ms user-agent=kube-probe/1.29\n";
    ++i;
  }
  std::size_t masked = 0;
  for (auto _ : state) {
    // Each round starts from the unmasked pod; reusing one object would leave later rounds with
    // nothing to mask. The copy's cost is part of the measured time.
    json copy = pod;
    masked = redact::redact_object_for_ai("Pod", copy);
    std::string scrubbed = redact::scrub_text(text);
    benchmark::DoNotOptimize(scrubbed);
  }
  if (masked == 0) state.SkipWithError("nothing was masked");
  state.counters["chars"] = static_cast<double>(text.size());
}
QUILLFEN_BENCHMARK(BM_RedactAndScrub60kBundle)->Unit(benchmark::kMillisecond);

// CPU time of the calling thread alone, so sleeping and other threads' work are left out. Only the
// difference of two calls on the same thread means anything.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A headless toolkit with the program's fonts; one frame draws the tab.
struct CopilotToolkit {
  CopilotToolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps the toolkit from reading or writing a layout file, so no earlier run can change the
    // window.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1536, 864);
    // No platform backend sets the frame time here, so it is fixed: the toolkit's clock moves 1/60
    // s a frame, however long the frame really took.
    io.DeltaTime = 1.0f / 60;
    palette::apply_theme(palette::ThemeMode::Dark);
    fonts::build_atlas();
    // Asking for the pixels makes the atlas ready for the first NewFrame, as a renderer would when
    // uploading it. The pixels themselves are not used.
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~CopilotToolkit() { ImGui::DestroyContext(); }
  void frame(ai_panel::AiPanel& panel) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("copilot", nullptr, ImGuiWindowFlags_NoDecoration);
    ai_panel::conversation_view(i18n::Language::En, panel);
    ImGui::End();
    ImGui::Render();
  }
};

// Makes a panel that works without settings on disk or a model: the hooks supply a fixed
// configuration, and submit accepts a request and drops it. A started turn therefore gets no
// answer except the events a benchmark pushes itself.
std::unique_ptr<ai_panel::AiPanel> held_panel() {
  ai_panel::PanelHooks hooks;
  hooks.read_at_once = true;
  hooks.read_snapshot = [] {
    settings::AiConfig c;
    c.provider = settings::AiProvider::Ollama;
    c.model = "llama3";
    return ai_panel::AiSettingsSnapshot{c, false, ai_panel::Clock::now()};
  };
  hooks.submit = [](ai::AiRequest) { return true; };
  auto panel = ai_panel::make_panel(std::move(hooks));
  ai_panel::set_target(*panel, {"fake", "shop", "Pod", "api-7d9f-0", "", "v1", "pods"});
  return panel;
}

// About 3,400 characters of Markdown: headings, lists, a code block.
std::string answer_text(int n) {
  std::string a = "**1. Most likely cause** - The pod `api-" + std::to_string(n) +
                  "` keeps failing: its container exits soon after it starts.\n\n";
  a += "**2. Evidence**\n\n";
  for (int i = 0; i < 12; ++i)
    a += "- Restart count " + std::to_string(i) +
         ", last state terminated with exit code 1 after the ledger refused the connection "
         "at ledger.shop.svc:5432\n";
  a += "\n**3. How to fix it**\n\n1. Check the ledger service.\n2. Check the credentials.\n\n";
  a += "```sh\nkubectl -n shop logs api --previous\nkubectl -n shop describe pod api\n```\n\n";
  a += "**4. How to verify it** - the pod stays Running and its restart count stops growing.\n\n";
  // Pads with an 80-character sentence, so an answer ends between 3,400 and 3,479 characters, and
  // 30 of them come to at least 102 KB.
  while (a.size() < 3'400)
    a += "The back-off doubles after each failure, up to five minutes between two starts. ";
  return a;
}

void BM_ConversationFrame30Answers(benchmark::State& state) {
  // Declared before the panel so that it is destroyed after it, and the toolkit's context outlives
  // the panel.
  CopilotToolkit toolkit;
  auto panel = held_panel();
  std::size_t bytes = 0;
  for (int i = 0; i < 30; ++i) {
    panel->conversation.push_back({answer_text(i), true, false});
    bytes += panel->conversation.back().text.size();
  }
  panel->state = ai_panel::AiPanelState::Answered;
  for (int i = 0; i < 3; ++i) toolkit.frame(*panel);  // sizes settle, answers parsed once
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    toolkit.frame(*panel);
    cpu += thread_cpu_seconds() - t0;
  }
  state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(state.iterations()) * 1000;
  state.counters["markdown_kb"] = static_cast<double>(bytes) / 1000;
}
QUILLFEN_BENCHMARK(BM_ConversationFrame30Answers)->Unit(benchmark::kMillisecond);

// A piece pushed as the worker pushes it: how many frames until it is on
// screen (in the live answer the frame drew).
void BM_StreamedPieceToScreen(benchmark::State& state) {
  CopilotToolkit toolkit;
  auto panel = held_panel();
  ai_panel::start_diagnosis(*panel);
  // Read after start_diagnosis, which opens the turn; the pushed events carry this number to be
  // taken as part of it.
  const std::uint64_t number = *panel->current;
  double frames = 0;
  // The total over all rounds, since the live answer keeps growing: after the third 6-character
  // piece it is 18.
  std::size_t expected = 0;
  for (auto _ : state) {
    ai_panel::PanelEvent e;
    e.number = number;
    e.kind = ai_panel::PanelEvent::Kind::Text;
    e.text = "piece ";
    expected += e.text.size();
    // Clears any repaint request left from before, so the check after the push sees only what the
    // push asked for.
    static_cast<void>(ui::take_repaint_plan());
    ai_panel::push_result(*panel, std::move(e));
    if (!ui::take_repaint_plan().now) state.SkipWithError("the piece asked for no repaint");
    int n = 0;
    // The length is checked after drawing, so 1 is the best possible count. The limit of 10 frames
    // keeps a piece that never shows up from hanging the loop; such a round counts as 10.
    do {
      toolkit.frame(*panel);
      ++n;
    } while (panel->live_answer.size() < expected && n < 10);
    frames += n;
  }
  state.counters["frames_to_screen"] = frames / static_cast<double>(state.iterations());
}
// The fixed count also bounds the live answer: 200 pieces of 6 characters end at 1,200.
QUILLFEN_BENCHMARK(BM_StreamedPieceToScreen)->Iterations(200);

}  // namespace
