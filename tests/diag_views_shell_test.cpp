// The frame of the diagnostics tabs and the pieces the views share: the
// view state gate, the header texts, the shared problem list, the capture
// presets, the toolkit memory helpers, object references and actions, the
// scope picker's lists, the section summaries and the value texts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/memory.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/scope_picker.hpp"
#include "app/diag_views/value_text.hpp"
#include "app/diag_views/view_state.hpp"
#include "app/diag_views/view_tab.hpp"
#include "tests/demo_cluster.hpp"
#include "tests/diag_views_frame.hpp"
#include "tests/scoped_env.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace std::chrono_literals;
using diag_data::DiagPanelData;
using diag_views::DiagObjectKey;
using diag_views::GateState;
using i18n::Language;

namespace {

// The rows are default-constructed and the error strings identical, so cases built with this
// helper differ only in how many contexts were asked, how many errors came back and whether there
// are nodes or pods. A test that needs real content overwrites the fields afterwards.
DiagPanelData data_of(std::vector<std::string> contexts, std::size_t errors, std::size_t nodes,
                      std::size_t pods) {
  DiagPanelData d;
  d.contexts = std::move(contexts);
  for (std::size_t i = 0; i < errors; ++i) d.report.errors.push_back("ctx: refused");
  d.report.nodes.resize(nodes);
  d.report.pods.resize(pods);
  return d;
}

// The warning flag is the one field set. How many causes are critical is not derived from this
// list in the header test; it is passed beside it as a number.
diag_logic::CauseEntry cause(bool warning) {
  diag_logic::CauseEntry c;
  c.warning = warning;
  return c;
}

}  // namespace

TEST(DiagViewsShell, GateStatesFollowTheRequestAndTheData) {
  // One context asked, one error and no rows: nothing was read, which is the Unavailable case. The
  // same data without a request must still give NoContext, so the missing request is decided
  // before the data is looked at.
  const auto failed = data_of({"a"}, 1, 0, 0);
  // The same single error as above but with one node row: any row read keeps the report on screen,
  // so the gate answers Ready.
  const auto with_node = data_of({"a"}, 1, 1, 0);
  // Two contexts against one error: the other context answered, even if it holds nothing, so an
  // empty report is shown instead of a failure.
  const auto two_asked_one_failed = data_of({"a", "b"}, 1, 0, 0);
  // Guards the zero case. A bare comparison of errors with contexts would see 3 against 0 and call
  // it Unavailable; with no context asked, the table expects Ready.
  const auto none_asked = data_of({}, 3, 0, 0);
  struct Case {
    bool request, known;
    const DiagPanelData* data;
    GateState want;
  } cases[] = {
      {false, true, nullptr, GateState::NoContext},
      {false, false, nullptr, GateState::StartingUp},
      {false, true, &failed, GateState::NoContext},
      {true, true, nullptr, GateState::Loading},
      {true, true, &failed, GateState::Unavailable},
      {true, true, &with_node, GateState::Ready},
      {true, true, &two_asked_one_failed, GateState::Ready},
      {true, true, &none_asked, GateState::Ready},
  };
  // The failure message prints both flags and then the error count, or 99 where a case has no
  // data, so the null pointer is not followed.
  for (const auto& c : cases)
    EXPECT_EQ(diag_views::gate_state(c.request, c.known, c.data), c.want)
        << c.request << c.known << (c.data ? c.data->report.errors.size() : 99);
}

// A context read in the namespaces its user may read: the report shows,
// and says above it which namespaces it covers.
TEST(DiagViewsShell, ANamespaceLimitedReadIsSaidAboveTheReport) {
  quillfen::testing::HeadlessGui gui;
  auto state = app_diagnostics::diag_env_settings([] {});
  diag_views::DiagScope scope;
  scope.contexts_known = true;
  scope.contexts = {"demo-viewer"};
  scope.current_context = "demo-viewer";
  // The two pods matter. With one context, one error and no rows this would be the Unavailable
  // case from the gate table, and the note about the covered namespaces would have no report to
  // stand above.
  DiagPanelData data = data_of({"demo-viewer"}, 0, 0, 2);
  data.report.errors = {"demo-viewer: Nodes unavailable (nodes is forbidden)"};
  // Pairs the refused context with the namespaces read in its place. The note names both, and the
  // list is joined with a comma in the order given here.
  data.report.read_instead = {{"demo-viewer", {"default", "shop"}}};
  // The gate both draws and answers: true tells the caller to go on and draw its view. The frame's
  // text is captured, so the checks below look at what was put on screen and not at the data.
  const std::string text = quillfen::testing::logged_frame(
      [&] { EXPECT_TRUE(diag_views::view_state_gate(Language::En, state, scope, &data)); });
  EXPECT_NE(text.find("Reading across demo-viewer was refused: the diagnostics cover default, shop "
                      "only"),
            std::string::npos)
      << text;
  // The covering note does not replace the list of errors: the refused node read is still reported
  // as a partial collection.
  EXPECT_NE(text.find("Partial collection: demo-viewer: Nodes unavailable"), std::string::npos);
  EXPECT_EQ(text.find("Diagnostics unavailable"), std::string::npos);
}

TEST(DiagViewsShell, HeaderTitleAndScopeTexts) {
  using diag_views::TitleColour;
  // The same three warnings serve for amber and for red. Only the critical count handed in beside
  // them changes, from 0 to 1, so the colour follows that number while the text counts the list.
  const std::vector<diag_logic::CauseEntry> warnings{cause(true), cause(true), cause(true)};
  const std::vector<diag_logic::CauseEntry> none;
  auto title = [](bool request, bool known, const std::vector<diag_logic::CauseEntry>* p, std::size_t crit) {
    return diag_views::header_title(Language::En, request, known, p, crit);
  };
  EXPECT_EQ(title(false, true, nullptr, 0), (diag_views::HeaderTitle{"No cluster selected", TitleColour::Text}));
  EXPECT_EQ(title(false, false, nullptr, 0), (diag_views::HeaderTitle{"Diagnostics", TitleColour::Text}));
  // A null cause list means the problems are not known yet and gives the neutral title. The empty
  // list further down means they were worked out and there are none, which gives the green one.
  // Passing an empty list while loading would announce a healthy cluster too early.
  EXPECT_EQ(title(true, true, nullptr, 0), (diag_views::HeaderTitle{"Diagnostics", TitleColour::Text}));
  EXPECT_EQ(title(true, true, &warnings, 0).colour, TitleColour::Amber);
  EXPECT_EQ(title(true, true, &warnings, 0).text,
            i18n::tr_plural(Language::En, "diagProblemCount", 3));
  EXPECT_EQ(title(true, true, &warnings, 1).colour, TitleColour::Red);
  EXPECT_EQ(title(true, true, &none, 0), (diag_views::HeaderTitle{"No problem", TitleColour::Green}));

  app_diagnostics::DiagnosticsState s;
  diag_views::DiagScope scope;
  // Three steps of precedence follow on the same state: with neither override nor current context
  // the hint shows, then the current context's name, and at last the override, which wins although
  // "prod" is still set.
  EXPECT_EQ(diag_views::contexts_text(Language::En, s, scope),
            i18n::tr_owned(Language::En, "diagPickContextHint"));
  scope.current_context = "prod";
  EXPECT_EQ(diag_views::contexts_text(Language::En, s, scope), "prod");
  s.contexts_override = std::vector<std::string>{"a", "b"};
  EXPECT_EQ(diag_views::contexts_text(Language::En, s, scope),
            i18n::tr_args(Language::En, "diagContextCount", {{"count", "2"}}));
  // An empty namespace list stands for no restriction, not for nothing selected. Even a single
  // chosen namespace is shown as a count, not by name.
  EXPECT_EQ(diag_views::namespaces_text(Language::En, s), "all namespaces");
  s.namespaces = {"shop"};
  EXPECT_EQ(diag_views::namespaces_text(Language::En, s),
            i18n::tr_plural(Language::En, "diagNamespaceCount", 1));
}

// Busy needs either a running load that was marked as a foreground one, or history still pending.
// The steps switch the flags one at a time; with the foreground flag left on but loading over, the
// answer goes back to false.
TEST(DiagViewsShell, BusyOnlyForLoadsAScopeChangeOrRetryStarted) {
  app_diagnostics::DiagnosticsState s;
  EXPECT_FALSE(diag_views::busy(s));
  s.data.loading = true;
  EXPECT_FALSE(diag_views::busy(s)) << "a timed refresh shows no spinner and leaves Retry on";
  s.foreground_load = true;
  EXPECT_TRUE(diag_views::busy(s));
  s.data.loading = false;
  EXPECT_FALSE(diag_views::busy(s));
  DiagPanelData pending;
  pending.history_pending = true;
  // While a frame is drawn the panel data is moved out of the state, so a caller must hand it in
  // or pending history would go unnoticed. The last check covers the other place, with the data
  // back in the state and no second argument.
  EXPECT_TRUE(diag_views::busy(s, &pending)) << "the data taken out for the frame counts";
  s.data.panel_data = std::move(pending);
  EXPECT_TRUE(diag_views::busy(s));
}

// The data is empty throughout, so the two problem lists have nothing to tell them apart by
// content. Equal results mean the stored list was handed back, unequal ones that it was worked out
// again.
TEST(DiagViewsShell, ProblemListRecomputedOncePerLanguageAndGeneration) {
  app_diagnostics::DiagnosticsState s;
  DiagPanelData d;
  d.version = 1;
  const auto first = diag_views::cached_causes(s, Language::En, d);
  EXPECT_EQ(diag_views::cached_causes(s, Language::En, d), first);
  const auto german = diag_views::cached_causes(s, Language::De, d);
  EXPECT_NE(german, first);
  EXPECT_EQ(diag_views::cached_causes(s, Language::De, d), german);
  // Changing the version is what invalidates the list. Code that alters the report without giving
  // it a new version would go on seeing the old problems.
  d.version = 2;
  EXPECT_NE(diag_views::cached_causes(s, Language::De, d), german);
}

TEST(DiagViewsShell, EnvOnceOncePerVariableAndViewKey) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  ui::Memory memory;
  ::setenv("QUILLFEN_DIAG_SELECT", "web", 1);
  // The pair of variable and view key is what gets used up: "events" receives the value once and
  // nothing on its second call, while "state" still gets its own first reading of the same
  // variable.
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_SELECT", "events"), "web");
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_SELECT", "events"), std::nullopt);
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_SELECT", "state"), "web");
  ::unsetenv("QUILLFEN_DIAG_ZOOM");
  // Finding the variable unset also uses up the pair, as the next check shows: a value set
  // afterwards does not reach the "sizing" view.
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_ZOOM", "sizing"), std::nullopt);
  ::setenv("QUILLFEN_DIAG_ZOOM", "0.5", 1);
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_ZOOM", "sizing"), std::nullopt)
      << "set after the first call: too late for that view";
  ::setenv("QUILLFEN_DIAG_ZOOM", "", 1);
  // Fresh view keys are used from here on, since "sizing" would answer nothing whatever the value.
  // An empty value counts as absent, and so does the lone byte 0xff below, which is not valid
  // UTF-8.
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_ZOOM", "state"), std::nullopt);
  ::setenv("QUILLFEN_DIAG_ZOOM", "\xff", 1);
  EXPECT_EQ(diag_views::env_once(memory, "QUILLFEN_DIAG_ZOOM", "timeline"), std::nullopt);
  ::unsetenv("QUILLFEN_DIAG_SELECT");
  ::unsetenv("QUILLFEN_DIAG_ZOOM");
}

TEST(DiagViewsShell, StoreTempValueAbsentRemoves) {
  ui::Memory memory;
  const auto id = diag_views::memory_id({"diag-state-hovered", "3600"});
  // The parts are kept apart when the id is formed. Plain joining would give both calls the same
  // id, and values stored under one would be read under the other.
  EXPECT_NE(id, diag_views::memory_id({"diag-state-hovered3600"}));
  diag_views::store_temp_value<diag_views::RowKey>(memory, id, diag_views::RowKey{"c", "ns", "p"});
  EXPECT_EQ(memory.get<diag_views::RowKey>(id), (diag_views::RowKey{"c", "ns", "p"}));
  // An absent value erases the entry instead of storing an empty one, so contains() can be used to
  // ask whether anything is set.
  diag_views::store_temp_value<diag_views::RowKey>(memory, id, std::nullopt);
  EXPECT_FALSE(memory.contains(id));
  // A value of another type under the id is not this call's to remove.
  memory.insert<bool>(id, true);
  diag_views::store_temp_value<diag_views::RowKey>(memory, id, std::nullopt);
  EXPECT_TRUE(memory.get<bool>(id));
  // In contrast to the typed store, this removal takes no type and drops whatever lies under the
  // id, here the bool that the call above left alone.
  diag_views::remove_temp_value(memory, id);
  EXPECT_FALSE(memory.contains(id));
}

// The text is split at its first slash, so "a/b/c" gives kind "a" and name "b/c". An empty kind
// falls back to Pod, but an empty name or a missing slash gives no key. Nothing is trimmed, and
// kinds are compared exactly: "Node" loses the namespace because nodes have none, while "node"
// keeps "prod".
TEST(DiagViewsShell, ParseObjectRef) {
  struct Case {
    const char* ns;
    const char* ref;
    // An empty namespace in the input must come out as no namespace, not as an empty string; the
    // two would make different keys for one object.
    std::optional<DiagObjectKey> want;
  } cases[] = {
      {"prod", "Deployment/web", DiagObjectKey{"c", "Deployment", "web", "prod"}},
      {"prod", "/web", DiagObjectKey{"c", "Pod", "web", "prod"}},
      {"prod", "Node/worker", DiagObjectKey{"c", "Node", "worker", std::nullopt}},
      {"prod", "node/worker", DiagObjectKey{"c", "node", "worker", "prod"}},
      {"prod", "Pod/", std::nullopt},
      {"prod", "web", std::nullopt},
      {"prod", "a/b/c", DiagObjectKey{"c", "a", "b/c", "prod"}},
      {"", "Pod/web", DiagObjectKey{"c", "Pod", "web", std::nullopt}},
      {"prod", " Pod/web ", DiagObjectKey{"c", " Pod", "web ", "prod"}},
  };
  for (const auto& c : cases) EXPECT_EQ(diag_views::parse_object_ref("c", c.ns, c.ref), c.want) << c.ref;
}

TEST(DiagViewsShell, ActionMenuEntries) {
  using K = diag_views::DiagActionKind;
  const DiagObjectKey pod{"c", "Pod", "web-1", "shop"};
  // Logs are offered when the kind is exactly "Pod" and a namespace is present. The two checks
  // below take away one condition each, and the entry disappears while Open and Yaml stay.
  EXPECT_EQ(diag_views::menu_entries(pod), (std::vector<K>{K::Open, K::Yaml, K::Logs}));
  EXPECT_EQ(diag_views::menu_entries({"c", "pod", "web-1", "shop"}), (std::vector<K>{K::Open, K::Yaml}));
  EXPECT_EQ(diag_views::menu_entries({"c", "Pod", "web-1", std::nullopt}), (std::vector<K>{K::Open, K::Yaml}));
  EXPECT_EQ(diag_views::open_action(pod), (diag_views::DiagAction{K::Open, pod}));
}

TEST(DiagViewsShell, ScopePickerLists) {
  using V = std::vector<std::string>;
  // An override replaces the current context and is not merged with it: {"B"} with current "A"
  // gives just "B". Lists of two or more items here are wrapped in parentheses because the macro
  // would otherwise split them at the comma.
  EXPECT_EQ(diag_views::working_contexts(std::nullopt, std::string("A")), V{"A"});
  EXPECT_EQ(diag_views::working_contexts(std::nullopt, std::nullopt), V{});
  EXPECT_EQ(diag_views::working_contexts(V{"B"}, std::string("A")), V{"B"});
  // Known contexts come first in their own order, then chosen ones that are not among them. "gone"
  // therefore stays in the list, and "B", known and chosen, appears once.
  EXPECT_EQ(diag_views::offered_contexts({"A", "B"}, {"B", "gone"}), (V{"A", "B", "gone"}));
  EXPECT_EQ(diag_views::offered_contexts({}, {}), V{});
  V choice{"A"};
  // Ticking appends at the end and unticking removes, so the choice keeps the order in which it
  // was made.
  diag_views::toggle_choice(choice, "B", true);
  EXPECT_EQ(choice, (V{"A", "B"}));
  diag_views::toggle_choice(choice, "A", false);
  EXPECT_EQ(choice, V{"B"});

  // Without a report the chosen namespaces alone are offered, sorted. With one, its pods'
  // namespaces are merged in: "shop" from two pods appears once, and "quiet" is kept though no pod
  // is in it.
  EXPECT_EQ(diag_views::offered_namespaces(nullptr, {"z", "a"}), (V{"a", "z"}));
  diagnostics::DiagnosticsReport r;
  r.pods.resize(3);
  r.pods[0].namespace_ = "shop";
  r.pods[1].namespace_ = "shop";  // another context, the same namespace
  r.pods[2].namespace_ = "batch";
  EXPECT_EQ(diag_views::offered_namespaces(&r, {"quiet"}), (V{"batch", "quiet", "shop"}));
}

TEST(DiagViewsShell, SectionSummaries) {
  app_diagnostics::DiagnosticsState s;
  s.window_seconds = 3600;
  DiagPanelData d;
  d.window_seconds = 3600;
  // The end of the one-hour window, which so runs from 11:00 to 12:00. The state segments built
  // below begin at 11:10 to fall inside it.
  d.report.generated_at = "2026-01-01T12:00:00Z";
  // State and data are captured by reference, so each call sees the changes made since the one
  // before. The sections build on one another, and moving one can change what a later one reads.
  auto summary = [&](diag_views::DiagViewKind kind, std::span<const diagnostics::DiagPodRow* const> rows = {}) {
    return diag_views::section_summary(Language::En, s, diag_views::DiagScope{}, d, kind, rows, 0);
  };
  using diag_views::DiagViewKind;
  EXPECT_EQ(summary(DiagViewKind::Saturation), "The local history store did not answer.");
  // An absent usage list means the store gave no answer; a present but empty one means it answered
  // with no nodes. The two have different texts, so they must not be folded together.
  d.history.node_usage.emplace();
  EXPECT_EQ(summary(DiagViewKind::Saturation), "No node reported.");

  // Peaks of 89.9, 90.0 and 95.0 percent: two of three at or above 90.
  for (double peak : {89.9, 90.0, 95.0}) {
    diagnostics::DiagNodeRow n;
    n.context = "c";
    n.name = "node-" + std::to_string(d.report.nodes.size());
    n.allocatable_cpu_millicores = 1000;
    d.report.nodes.push_back(n);
    // With 1000 millicores allocatable, a peak of 89.9 percent is 899 and 90 percent is 900. The
    // second sample drops to 0, so taking the latest reading would count no node at all, and
    // rounding 89.9 up would count three. The expected two needs the unrounded maximum.
    d.history.node_usage->push_back({"c", n.name, {{1000, peak * 10, 0}, {2000, 0, 0}}});
  }
  EXPECT_EQ(summary(DiagViewKind::Saturation),
            i18n::tr_args(Language::En, "diagSaturationSummary",
                          {{"window", "1 h"}, {"count", "2"}, {"total", "3"}, {"threshold", "90"}}));

  d.history.timeline.errors = {"local history: closed"};
  EXPECT_EQ(summary(DiagViewKind::Timeline), "timeline unavailable");

  // The failed read is carried as an error in place of the rows. The summary says that the history
  // is unavailable but leaves out the reason, "refused".
  d.history.pod_states = std::unexpected(std::string("refused"));
  EXPECT_EQ(summary(DiagViewKind::State), "state history unavailable");
  PodStateBands bands;
  auto row = [](std::string pod, std::vector<std::string> states) {
    PodStateRow r;
    r.context = "c";
    r.namespace_ = "ns";
    r.pod = std::move(pod);
    // Starting at minute 10 keeps the minutes two digits wide without padding. Segments last five
    // minutes and follow without a gap, so a row can take up to nine before the minute passes 59
    // and the time becomes invalid.
    int minute = 10;
    for (auto& st : states) {
      PodStateSegment seg;
      seg.state = st;
      seg.from = "2026-01-01T11:" + std::to_string(minute) + ":00Z";
      seg.to = "2026-01-01T11:" + std::to_string(minute + 5) + ":00Z";
      minute += 5;
      r.segments.push_back(seg);
    }
    return r;
  };
  // The line between steady and flapping lies between two and three changes, so the first two rows
  // stand on either side of it. The last row, which has no Ready segment, is the one counted as
  // stuck.
  bands.rows = {row("flaps", {"Ready", "NotReady", "Ready", "NotReady"}),  // 3 changes
                row("twice", {"Ready", "NotReady", "Ready"}),              // 2 changes
                row("stuck", {"Pending", "Failed"})};
  // In time this is 10,000 seconds, nearly three hours and longer than the whole window, so no
  // distance between samples can count as a gap.
  bands.sample_interval_ms = 10'000'000;  // no gap fillers
  d.history.pod_states = bands;
  EXPECT_EQ(summary(DiagViewKind::State),
            i18n::tr_args(Language::En, "diagBandsSummary",
                          {{"window", "1 h"}, {"pods", "3"}, {"flapping", "1"}, {"stuck", "1"}}));

  std::vector<diagnostics::DiagPodRow> pods(3);
  pods[0].cpu_used_millicores = 5;
  pods[0].bounds.cpu_request_millicores = 100;
  pods[1].phase = "Succeeded";
  pods[2].bounds.memory_limit_bytes = 1 << 20;
  // These point into the vector above, which must not grow while they are in use. The first pod is
  // the measured one and lacks limits; the third has a memory limit but no request. The second has
  // neither, yet as a finished pod it is left out, which keeps each count at 1.
  const std::vector<const diagnostics::DiagPodRow*> rows{&pods[0], &pods[1], &pods[2]};
  s.sizing_show_memory = false;
  EXPECT_EQ(summary(DiagViewKind::Sizing, rows),
            i18n::tr_args(Language::En, "diagSizingSummary",
                          {{"measured", "1"}, {"noRequests", "1"}, {"noLimits", "1"}}));

  EXPECT_EQ(summary(DiagViewKind::Events), "no warning in the window");
  diagnostics::DiagEventRow w;
  w.type = "Warning";
  w.reason = "BackOff";
  w.count = 4;
  d.report.events = {w, w};
  // An event with a count of 0 still happened once, so the occurrences come to 4 + 1 = 5. The two
  // rows are otherwise alike and still count as two distinct events with one shared reason.
  d.report.events[1].count = 0;
  EXPECT_EQ(summary(DiagViewKind::Events),
            i18n::tr_args(Language::En, "diagEventsSummary",
                          {{"distinct", "2"}, {"occurrences", "5"}, {"reasons", "1"}}));
}

// The unit is picked from the raw value before rounding: 999.5 stays in millicores as "1000m", and
// 1048575 bytes reads "1024 Ki". The same goes for the decimal: 9999 is 9.999 vCPU, below ten, and
// prints as "10.0", while 10000 prints as "10". For bytes the decimal goes at 100 units, not at
// 10.
TEST(DiagViewsShell, ValueTexts) {
  const std::pair<double, const char*> millicores[] = {
      {0, "0m"},       {0.04, "0m"},        {0.3, "0.3m"},         {2.05, "2m"},        {9.94, "9.9m"},
      {9.96, "10m"},   {250.4, "250m"},     {999.5, "1000m"},      {1000, "1.0 vCPU"},  {1500, "1.5 vCPU"},
      {9999, "10.0 vCPU"}, {10000, "10 vCPU"}, {12345, "12 vCPU"}};
  for (auto [in, want] : millicores) EXPECT_EQ(diag_views::format_millicores(in), want) << in;
  EXPECT_EQ(diag_views::format_millicores(std::nullopt), "—");
  const std::pair<double, const char*> bytes[] = {
      {0, "0"},          {1, "1 B"},          {1023, "1023 B"},       {1024, "1.0 Ki"},
      {1536, "1.5 Ki"},  {102399, "100.0 Ki"}, {102400, "100 Ki"},  {1048575, "1024 Ki"},
      {1048576, "1.0 Mi"}, {1152921504606846976.0, "1024 Pi"}};
  for (auto [in, want] : bytes) EXPECT_EQ(diag_views::format_bytes(in), want) << in;

  // A fixed zone two hours east of UTC, whatever the machine's.
  const char* saved = std::getenv("TZ");
  // Copied before the variable is changed, because setenv may invalidate the text getenv returned.
  // Later the pointer is used just to tell an unset variable from an empty one, so that the right
  // one is restored.
  const std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "UTC-2", 1);
  ::tzset();
  const std::int64_t now = 1'767'268'800'000;  // 2026-01-01T12:00:00Z
  // Missing, unreadable and zoneless times all give the dash. A time without a zone could mean any
  // instant, so it is not taken as UTC or local. These checks are EXPECT and not ASSERT, so a
  // failure still reaches the lines that restore the zone.
  EXPECT_EQ(diag_views::format_local_datetime(Language::En, now, std::nullopt), "—");
  EXPECT_EQ(diag_views::format_local_datetime(Language::En, now, "soon"), "—");
  EXPECT_EQ(diag_views::format_local_datetime(Language::En, now, "2026-01-01T10:00:00"), "—");
  // The fraction is cut and not rounded: 9.999 seconds shows as 09.
  EXPECT_EQ(diag_views::format_local_datetime(Language::En, now, "2026-01-01T11:00:09.999Z"),
            "2026-01-01 13:00:09, " +
                diag_text::relative_age(Language::En, "2026-01-01T11:00:09.999Z", now));
  // One second ahead of now, as when two clocks disagree slightly: the age reads "just now" and
  // not a negative time.
  EXPECT_EQ(diag_views::format_local_datetime(Language::En, now, "2026-01-01T12:00:01Z"),
            "2026-01-01 14:00:01, just now");
  // Eight o'clock at three hours west of UTC is 11:00 UTC, so 13:00 in the test's zone and one
  // hour before now.
  EXPECT_EQ(diag_views::format_local_datetime(Language::En, now, "2026-01-01T08:00:00-03:00"),
            "2026-01-01 13:00:00, 1h ago");
  if (saved) ::setenv("TZ", saved_tz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// The demo cluster through the panel tab's frames, with no window: the gate
// goes from loading to ready, and the data is back in the state after
// every frame, drawn or not.
class DiagViewsShellDemo : public catalogue_test::DemoClusterTest {};

TEST_F(DiagViewsShellDemo, PanelFramesReachReadyAndPutTheDataBack) {
  // The variable the last frame sets is there before the first thread
  // starts: adding one to the environment may move it while another thread
  // (a read looking up its proxy, the collector its settings folder) walks
  // it, which crashes; changing one already there moves nothing.
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  const quillfen::testing::ScopedEnv sections("QUILLFEN_DIAG_OPEN", "");
  quillfen::testing::HeadlessGui gui;
  auto state = app_diagnostics::diag_env_settings([] {});
  diag_views::DiagScope scope;
  scope.contexts_known = true;
  scope.contexts = {"fake"};
  auto frame = [&](auto draw) { quillfen::testing::HeadlessGui::frame(ImVec2(1280, 800), draw); };
  // No context: nothing starts.
  frame([&] { diag_views::diagnostics_panel_tab(Language::En, state, scope); });
  // The context list is known but no context is current, so drawing the tab must not send a
  // request.
  EXPECT_FALSE(state.data.last_request);

  scope.current_context = "fake";
  bool ready = false;
  // At most 600 rounds with a 50 ms pause, so about 30 seconds plus drawing time. Frames have to
  // keep coming, since it is while drawing that the tabs take in what the background jobs
  // finished.
  for (int i = 0; i < 600 && !ready; ++i) {
    frame([&] {
      diag_views::diagnostics_panel_tab(Language::En, state, scope);
      diag_views::diagnostics_view_tab(diag_views::DiagViewKind::Timeline, Language::En, state, scope);
    });
    // The whole load: its first record, then its later history and the
    // crash-looping containers' log lines (a job of its own) in later
    // frames, each giving the data a new version.
    const auto& data = state.data.panel_data;
    ready = data && !state.data.loading && !data->history_pending && !data->pod_logs.empty();
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  // Fatal on purpose: the lines below dereference the panel data, which may be absent if the loop
  // ran out.
  ASSERT_TRUE(ready);
  EXPECT_EQ(state.data.generation, 1u) << "one load step per frame for both tabs";
  const auto version = state.data.panel_data->version;
  EXPECT_EQ(diag_views::gate_state(true, true, &*state.data.panel_data), GateState::Ready);
  ::setenv("QUILLFEN_DIAG_OPEN", "all", 1);
  frame([&] { diag_views::diagnostics_panel_tab(Language::En, state, scope); });
  ::setenv("QUILLFEN_DIAG_OPEN", "", 1);
  ASSERT_TRUE(state.data.panel_data);
  // Drawing alone must not give the data a new version, or the cached problem list would be worked
  // out again on every frame.
  EXPECT_EQ(state.data.panel_data->version, version);
}
