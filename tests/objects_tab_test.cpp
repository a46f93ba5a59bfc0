// The objects tab against the fake API server: every body state, scope
// changes, kept column choices, actions with confirmation, and frames drawn
// without a window.
#include "app/objects/objects_tab.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <thread>

#include "app/window/app_state.hpp"
#include "app/window/tab_dispatch.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/ui_context.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using namespace quillfen::objects;
using namespace std::chrono_literals;

namespace {

// A Namespace is cluster-scoped, so its metadata carries a name and no namespace.
nlohmann::json namespace_json(const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}};
}

// Readiness and container state both follow from `phase`: "Running" gives ready=true and a
// `running` state, while another phase such as "Pending" gives ready=false and a `waiting` state
// with no reason in it.
nlohmann::json pod_object(const std::string& ns, const std::string& name,
                          const std::string& phase) {
  // nlohmann reads a braced list of [string, value] pairs as an object, and other lists as arrays.
  // The extra brace level around the containers and their statuses is what makes each an array of
  // one object.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"app", name}}}}},
          {"spec", {{"nodeName", "node-1"}, {"containers", {{{"name", "c"}, {"image", "nginx"}}}}}},
          {"status",
           {{"phase", phase},
            {"containerStatuses",
             {{{"name", "c"},
               {"ready", phase == "Running"},
               {"restartCount", 0},
               {"state",
                {{phase == "Running" ? "running" : "waiting", nlohmann::json::object()}}}}}}}}};
}

// Fixture with three pods in three namespaces, of which web-b is the one that is not running.
// Tests about the problem filter depend on that.
class ObjectsTabTest : public catalogue_test::ClusterTest {
 protected:
  // A failed ASSERT here ends SetUp, and gtest then skips the test body, so a test does not run on
  // a half-filled cluster.
  void SetUp() override {
    ClusterTest::SetUp();
    for (auto n : {"a", "b", "empty"}) ASSERT_TRUE(cluster_->put_object(namespace_json(n)));
    ASSERT_TRUE(cluster_->put_object(pod_object("a", "web-a", "Running")));
    ASSERT_TRUE(cluster_->put_object(pod_object("b", "web-b", "Pending")));
    ASSERT_TRUE(cluster_->put_object(pod_object("default", "web-default", "Running")));
  }
  // Builds a tab without automatic refresh, so a timer does not replace rows while a test looks at
  // them. Tabs made in one test share the preferences folder under home_, which the restart test
  // relies on.
  std::unique_ptr<ObjectsTab> make_tab(std::vector<std::string> contexts = {"fake"},
                                       std::vector<std::string> kinds = {"Pod"}) {
    ObjectsTab::Options o;
    o.auto_refresh_enabled = false;
    o.prefs_folder = (home_ / "prefs").string();
    o.start_contexts = std::move(contexts);
    o.start_kinds = std::move(kinds);
    return std::make_unique<ObjectsTab>(o);
  }
  // Runs frames until `done` holds (or 20 s pass).
  template <class F>
  bool until(ObjectsTab& tab, F done) {
    // The update comes before the check, so a change just made to the list is seen by the tab
    // before `done` is asked. A wait on `loaded` alone works because the update that notices a new
    // scope has to drop the old answer.
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
      tab.update(Clock::now());
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // A timeout is reported rather than asserted, so callers wrap the call in ASSERT_TRUE to stop
    // at the step that hung.
    return false;
  }
  // `order` holds indices into `rows`, after filtering. The names are sorted here, so comparisons
  // say which rows are shown and nothing about their sequence.
  static std::vector<std::string> shown(const ObjectListState& l) {
    std::vector<std::string> out;
    for (auto i : l.order) out.push_back(l.rows[i].summary.name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

// Each step changes one input and leaves the earlier ones set, so the test also fixes which input
// wins when several hold.
TEST(ObjectsTabPure, BodyStateRules) {
  ObjectListState l;
  ContextListState c;
  EXPECT_EQ(body_state(l, c), BodyState::LoadingContexts);
  c.error = "no kubeconfig";
  EXPECT_EQ(body_state(l, c), BodyState::NoContext);
  // The contexts error is still set: once a context is selected, it no longer decides the state.
  l.contexts = {"x"};
  EXPECT_EQ(body_state(l, c), BodyState::NoType);
  l.selected_types.emplace_back();
  EXPECT_EQ(body_state(l, c), BodyState::Loading);
  l.loaded = true;
  EXPECT_EQ(body_state(l, c), BodyState::NoObjects);
  l.errors = {"x Pod: down"};
  EXPECT_EQ(body_state(l, c), BodyState::ReadFailed);
  // `l.errors` stays filled from here on. With rows present, a read error no longer takes over the
  // body: an empty order reads as NoMatch, and a filled one as Table.
  l.rows.emplace_back();
  EXPECT_EQ(body_state(l, c), BodyState::NoMatch);
  l.order = {0};
  EXPECT_EQ(body_state(l, c), BodyState::Table);
}

TEST(ObjectsTabPure, ScaleBoundSortCycleAndUsageOrder) {
  // 1000 is the least upper bound. A current count above it becomes the bound itself, so 1500
  // stays inside its own range.
  EXPECT_EQ(scale_upper_bound(3), 1000);
  EXPECT_EQ(scale_upper_bound(1500), 1500);

  ObjectListState l;
  // Clicks on one column go through ascending, descending and then no sort, which leaves
  // `sort_column` empty.
  click_sort(l, ColumnId::Age);
  EXPECT_EQ(l.sort_column, ColumnId::Age);
  EXPECT_FALSE(l.descending);
  click_sort(l, ColumnId::Age);
  EXPECT_TRUE(l.descending);
  click_sort(l, ColumnId::Age);
  EXPECT_FALSE(l.sort_column);

  std::vector<ObjectRow> rows(4);
  for (int i = 0; i < 4; ++i) {
    rows[i].summary.kind = "Pod";
    rows[i].summary.context = "c";
    rows[i].summary.namespace_ = "a";
    rows[i].summary.name = "p" + std::to_string(i);
  }
  // p1 gets no usage entry, and p0 and p3 tie at 10, to cover missing figures and equal ones.
  std::map<std::string, usage::ClusterUsage> u;
  u["c"].pods[{"a", "p0"}].cpu_millicores = 10;
  u["c"].pods[{"a", "p2"}].cpu_millicores = 300;
  u["c"].pods[{"a", "p3"}].cpu_millicores = 10;
  std::vector<std::uint32_t> order = {0, 1, 2, 3};
  // Descending: p2 with 300 comes first, p0 and p3 tie at 10 and keep their incoming order, and p1
  // without a figure goes last.
  sort_by_usage(order, rows, {&u, nullptr}, ColumnId::Cpu, true);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 0, 3, 1}));
  order = {0, 1, 2, 3};
  // Ascending moves p2 behind the tie, but p1 is still last: a missing figure is not counted as
  // zero, which would put it first here.
  sort_by_usage(order, rows, {&u, nullptr}, ColumnId::Cpu, false);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 3, 2, 1}));
}

TEST_F(ObjectsTabTest, LoadsFiltersAndComesBackToTheFirstScope) {
  auto tab = make_tab();
  auto& l = tab->list();
  ASSERT_TRUE(until(*tab, [&] { return body_state(l, tab->contexts()) == BodyState::Table; }));
  // A new selection with a problem opens on its problems.
  EXPECT_TRUE(l.filter.problems_only);
  EXPECT_EQ(shown(l), (std::vector<std::string>{"web-b"}));
  l.filter.problems_only = false;
  l.prefs.problems_first = false;
  // Writing to the filter or the preferences does not rebuild `order` by itself. The flag asks the
  // next update for it, and one update is enough because the rows are already loaded.
  l.order_dirty = true;
  tab->update(Clock::now());
  EXPECT_EQ(shown(l), (std::vector<std::string>{"web-a", "web-b", "web-default"}));

  l.filter.search = "zzz";
  l.order_dirty = true;
  tab->update(Clock::now());
  EXPECT_EQ(body_state(l, tab->contexts()), BodyState::NoMatch);
  {
    ObjectListActions a;
    // Unlike the direct edits, the test sets no dirty flag here, so applying the action has to
    // arrange for the next update to rebuild the order.
    a.clear_filter = true;
    tab->apply_actions(std::move(a));
  }
  tab->update(Clock::now());
  EXPECT_EQ(body_state(l, tab->contexts()), BodyState::Table);

  l.filter.problems_only = true;
  l.order_dirty = true;
  tab->update(Clock::now());
  EXPECT_EQ(shown(l), (std::vector<std::string>{"web-b"}));
  // The problem filter would hide web-a, which is running, and the wait for it below would time
  // out.
  l.filter = {};
  l.order_dirty = true;

  // Scope X (namespace a), then Y (b), then X again: X's rows.
  l.namespaces = {{"fake", "a"}};
  ASSERT_TRUE(
      until(*tab, [&] { return l.loaded && shown(l) == std::vector<std::string>{"web-a"}; }));
  l.namespaces = {{"fake", "b"}};
  ASSERT_TRUE(
      until(*tab, [&] { return l.loaded && shown(l) == std::vector<std::string>{"web-b"}; }));
  // The rows of b were shown last, so this catches a scope change that leaves them in place as
  // well as one that brings back the wrong rows.
  l.namespaces = {{"fake", "a"}};
  ASSERT_TRUE(
      until(*tab, [&] { return l.loaded && shown(l) == std::vector<std::string>{"web-a"}; }));

  l.namespaces = {{"fake", "empty"}};
  // Waits on `loaded` without naming rows, since an empty namespace has none to wait for.
  // NoObjects, not NoMatch, is expected because `rows` itself is empty.
  ASSERT_TRUE(until(*tab, [&] { return l.loaded; }));
  EXPECT_EQ(body_state(l, tab->contexts()), BodyState::NoObjects);
}

// An answer in runs over the shown rows: the whole list, built again only
// where rows changed; runs whose new rows are the shown ones change
// nothing; runs that do not fit the shown rows leave them and read the
// list again.
TEST_F(ObjectsTabTest, AnswersInRunsSpliceTheShownRows) {
  // No contexts are given and `update` is not called in this test, so the rows come from the
  // answers passed to `apply`.
  auto tab = make_tab({});
  auto& l = tab->list();
  const auto now = Clock::now();
  // Makes n pods named from p<from> upwards: rows(2, 2, ...) gives p2 and p3.
  auto rows = [](std::size_t from, std::size_t n, const char* status) {
    std::vector<ObjectSummary> out;
    for (std::size_t i = from; i < from + n; ++i) {
      ObjectSummary s;
      s.name = "p" + std::to_string(i);
      s.namespace_ = "a";
      s.kind = "Pod";
      s.context = "fake";
      s.status = status;
      out.push_back(std::move(s));
    }
    return out;
  };
  // The request id is read when the answer is built, so each answer belongs to the list's current
  // request.
  auto answer = [&](std::vector<ObjectSummary> made, std::vector<k8s_read::RowRun> runs) {
    objects_fetch::ObjectsAnswer a;
    a.request_id = l.request_id;
    a.rows = std::move(made);
    a.runs = std::move(runs);
    return a;
  };
  auto names_and_status = [&] {
    std::vector<std::string> out;
    for (const auto& r : l.rows) out.push_back(r.summary.name + "=" + r.summary.status.value_or(""));
    return out;
  };
  // With no runs, the rows are the whole list.
  tab->apply(answer(rows(0, 6, "Running"), {}), now);
  ASSERT_EQ(l.rows.size(), 6u);
  const auto generation = l.generation;

  // p2 and p3 changed, p6 is new.
  std::vector<ObjectSummary> made = rows(2, 2, "Pending");
  made.push_back(rows(6, 1, "Running")[0]);
  // A `true` run keeps shown rows by start and length; a `false` run takes the next new rows in
  // turn. Here that is p0-p1 kept, p2-p3 from `made`, p4-p5 kept, then p6 from `made`. Both
  // `false` runs carry 0 as start, yet the second continues after the first.
  tab->apply(answer(made, {{true, 0, 2}, {false, 0, 2}, {true, 4, 2}, {false, 0, 1}}), now);
  EXPECT_EQ(names_and_status(),
            (std::vector<std::string>{"p0=Running", "p1=Running", "p2=Pending", "p3=Pending",
                                      "p4=Running", "p5=Running", "p6=Running"}));
  EXPECT_EQ(l.generation, generation + 1);

  // A page read again whose rows are the shown ones.
  tab->apply(answer(rows(4, 2, "Running"), {{true, 0, 4}, {false, 0, 2}, {true, 6, 1}}), now);
  // The list would come out as the same seven rows, so the generation stays put and whatever
  // depends on it need not be rebuilt.
  EXPECT_EQ(l.generation, generation + 1);
  EXPECT_FALSE(l.next_read);

  // Runs over rows this view does not hold.
  tab->apply(answer(rows(0, 1, "Running"), {{true, 5, 9}, {false, 0, 1}}), now);
  // The kept run asks for nine rows from index 5, but only seven are held. The answer is dropped
  // as a whole, its one new row included, and `next_read` asks for a full read.
  EXPECT_EQ(l.rows.size(), 7u);
  EXPECT_EQ(l.generation, generation + 1);
  EXPECT_TRUE(l.next_read);
}

TEST_F(ObjectsTabTest, FailedAndPartialReads) {
  // The viewer may read "default" only.
  auto tab = make_tab({"fake-viewer"});
  auto& l = tab->list();
  // The type is chosen during an update, so the test waits for it before narrowing the scope.
  ASSERT_TRUE(until(*tab, [&] { return !l.selected_types.empty(); }));
  l.namespaces = {{"fake-viewer", "a"}};
  ASSERT_TRUE(until(*tab, [&] { return l.loaded; }));
  EXPECT_EQ(body_state(l, tab->contexts()), BodyState::ReadFailed);
  ASSERT_EQ(l.errors.size(), 1u);

  // One readable namespace and one refused: the rows that did arrive are shown, and the refusal
  // stays in `errors`.
  l.namespaces = {{"fake-viewer", "default"}, {"fake-viewer", "a"}};
  ASSERT_TRUE(until(*tab, [&] { return l.loaded; }));
  EXPECT_EQ(body_state(l, tab->contexts()), BodyState::Table);
  EXPECT_EQ(shown(l), (std::vector<std::string>{"web-default"}));
  EXPECT_EQ(l.errors.size(), 1u);  // partial, never complete
}

TEST_F(ObjectsTabTest, ColumnChoicesAreKeptAcrossRestarts) {
  {
    auto tab = make_tab();
    // Preferences store a column under a string key, while the check below asks by ColumnId, so
    // this also ties "columnNode" to ColumnId::Node.
    tab->list().prefs.hidden.insert("columnNode");
    tab->list().prefs_dirty = true;
    tab->update(Clock::now());
  }
  // The first tab is destroyed by now, so the choice can only have come from the shared
  // preferences folder.
  auto again = make_tab();
  EXPECT_TRUE(objects_model::is_column_hidden(again->list().prefs, ColumnId::Node));
}

// What the user sees of a delete: the confirmation's lines, then the toast
// of its outcome; a refused delete (the viewer may only read) shows the
// API's refusal in an error toast.
TEST_F(ObjectsTabTest, DeleteIsConfirmedAndItsOutcomeIsAToast) {
  struct Case {
    std::string context, pod;
    window::ToastKind kind;
    std::string toast_start;
  };
  const Case cases[] = {
      {"fake", "web-a", window::ToastKind::Success, "Pod \"web-a\" deleted successfully"},
      {"fake-viewer", "web-default", window::ToastKind::Error,
       "Failed to delete Pod \"web-default\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    window::AppState app;
    auto tab = std::shared_ptr<ObjectsTab>(make_tab({c.context}));
    // The tab is put into the app's lists so that take_action_notices can find its notices.
    app.object_lists[0] = tab;
    auto& l = tab->list();
    // The viewer is refused outside "default", so the scope is narrowed to the namespace that
    // holds its pod.
    if (c.context == "fake-viewer") l.namespaces = {{c.context, "default"}};
    ASSERT_TRUE(until(*tab, [&] {
      // Looks in `rows`, not `order`: web-a is running, so a list that opens on its problems does
      // not show it.
      return l.loaded && std::any_of(l.rows.begin(), l.rows.end(),
                                     [&](const auto& r) { return r.summary.name == c.pod; });
    }));
    // A copy, because the updates that follow the delete may replace the rows. The wait above
    // guarantees that the search finds the pod.
    const ObjectSummary victim = std::find_if(l.rows.begin(), l.rows.end(), [&](const auto& r) {
                                   return r.summary.name == c.pod;
                                 })->summary;
    {
      ObjectListActions a;
      // The action only arms the confirmation; nothing is deleted until confirm_pending.
      a.remove = victim;
      tab->apply_actions(std::move(a));
    }
    ASSERT_TRUE(l.confirm_dialog);
    EXPECT_EQ(l.confirm_dialog->title, "Delete Pod?");
    EXPECT_EQ(l.confirm_dialog->message,
              fmt::format("{} ({})\nContext: {}\n\nThis cannot be undone.", c.pod,
                          *victim.namespace_, c.context));
    EXPECT_TRUE(l.confirm_dialog->danger);
    tab->confirm_pending();
    tab->confirm_pending();  // a second confirmation finds nothing armed
    // The delete is in flight under its action key until an update takes in the outcome, which is
    // what the next wait is for.
    EXPECT_TRUE(l.pending.contains(action_key(target_of(victim))));
    ASSERT_TRUE(until(*tab, [&] { return l.pending.empty(); }));
    // Moves the notices into toasts: one toast for the two confirmations, and an empty notice list
    // afterwards.
    window::take_action_notices(app);
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].kind, c.kind);
    // Only the start is compared, since the rest of a failure is the API's own text.
    EXPECT_TRUE(app.toasts[0].text.starts_with(c.toast_start)) << app.toasts[0].text;
    if (c.kind == window::ToastKind::Error) {
      EXPECT_NE(app.toasts[0].text.find("forbidden"), std::string::npos) << app.toasts[0].text;
    }
    EXPECT_TRUE(l.notices.empty());
  }
}

TEST_F(ObjectsTabTest, FramesDrawEveryStateWithoutAWindow) {
  // Declared before the tab, so it is destroyed after it and the ImGui context outlives what draws
  // into it.
  quillfen::testing::HeadlessGui toolkit;
  auto tab = make_tab();
  auto frame = [&] {
    // The update runs outside the ImGui frame, so the state is settled before drawing starts.
    tab->update(Clock::now());
    ImGui::NewFrame();
    ImGui::SetNextWindowSize({1280, 800});
    ImGui::Begin("objects");
    tab->draw(i18n::Language::En);
    ImGui::End();
    ImGui::Render();
  };
  std::set<BodyState> seen;
  const auto end = Clock::now() + 20s;
  while (Clock::now() < end && !seen.contains(BodyState::Table)) {
    frame();
    seen.insert(body_state(tab->list(), tab->contexts()));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen.contains(BodyState::Table));
  tab->list().sort_column = ColumnId::Cpu;
  tab->list().order_dirty = true;
  {
    ObjectListActions a;
    // Opens the scale dialog, so the frames below draw it over a table sorted by CPU.
    a.scale = tab->list().rows[0].summary;
    tab->apply_actions(std::move(a));
  }
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(tab->list().confirm);
  // The rows shrink after the table was scrolled far down (a search typed
  // late): the table shows the remaining rows in the same frame.
  auto& l = tab->list();
  l.sort_column.reset();
  l.confirm.reset();
  // A copy is required: vector::assign must not be given a reference to an element of the same
  // vector.
  const ObjectRow first = l.rows.front();
  l.rows.assign(3000, first);
  l.order.resize(l.rows.size());
  for (std::uint32_t i = 0; i < l.order.size(); ++i) l.order[i] = i;
  // The order was filled by hand, so it must not be marked for rebuilding.
  l.order_dirty = false;
  // A scrolling ImGui table lives in a child window whose name contains the table's id.
  // ScrollMax.y is above zero only when the content is taller than the view.
  auto scrolled_table = []() -> ImGuiWindow* {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).find("objects-table") != std::string_view::npos &&
          w->ScrollMax.y > 0)
        return w;
    return nullptr;
  };
  // Leaves out the update, which could rebuild the order or replace the made-up rows.
  auto draw_only = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize({1280, 800});
    ImGui::Begin("objects");
    tab->draw(i18n::Language::En);
    ImGui::End();
    ImGui::Render();
  };
  // ImGui learns the content's height from a drawn frame, so the scroll range is there only after
  // a few.
  for (int i = 0; i < 3; ++i) draw_only();
  ImGuiWindow* inner = scrolled_table();
  ASSERT_NE(inner, nullptr);
  inner->Scroll.y = inner->ScrollMax.y;
  draw_only();
  // Makes sure the table really is far down; otherwise the check after shrinking would prove
  // nothing.
  ASSERT_GT(inner->Scroll.y, 1000.0f);
  // Only the order shrinks and all 3000 rows stay, as when a filter hides most of them.
  l.order.resize(5);
  draw_only();
  EXPECT_EQ(inner->Scroll.y, 0.0f) << "five rows fit: nothing to scroll";
}

TEST(ObjectsTabPure, TypeClicksWaitingKindsAndPresets) {
  ObjectListState l;
  l.all_types = kinds_with_group_version({"Pod", "Deployment", "Node"});
  EXPECT_EQ(l.all_types[1].group, "apps");
  EXPECT_FALSE(l.all_types[2].namespaced);
  // Copies, so they stay valid when `all_types` grows further down.
  const auto pod = l.all_types[0], deploy = l.all_types[1];
  l.filter.label_filters = {"app=x"};
  l.sort_column = ColumnId::Age;
  // The last argument says whether the click adds to the selection. A plain click replaces it and
  // also clears label filters and the sort column, which belonged to the old types.
  click_type(l, pod, false);
  EXPECT_EQ(l.selected_types.size(), 1u);
  EXPECT_TRUE(l.filter.label_filters.empty());
  EXPECT_FALSE(l.sort_column);
  click_type(l, deploy, true);
  EXPECT_EQ(l.selected_types.size(), 2u);
  click_type(l, deploy, false);  // a plain click on one of several: only it
  EXPECT_EQ(l.selected_types.size(), 1u);
  click_type(l, deploy, false);  // on the only one: none
  EXPECT_TRUE(l.selected_types.empty());

  // Names are trimmed and empty parts dropped, so stray commas and blanks give no kind.
  EXPECT_EQ(split_kind_list("Pod, Deployment,,  "),
            (std::vector<std::string>{"Pod", "Deployment"}));
  EXPECT_TRUE(split_kind_list(" , ").empty());
  l.pending_type_names = {"Pod", "DaemonSet"};
  resolve_pending_types(l);
  ASSERT_EQ(l.selected_types.size(), 1u);
  // Pod is selected already, but the names are kept together until every one is known. The second
  // call must therefore not add Pod again, which the count of 2 below checks.
  EXPECT_EQ(l.pending_type_names.size(), 2u);  // DaemonSet still waits
  l.all_types.push_back(kinds_with_group_version({"DaemonSet"})[0]);
  resolve_pending_types(l);
  EXPECT_EQ(l.selected_types.size(), 2u);
  EXPECT_TRUE(l.pending_type_names.empty());

  ObjectRow d;
  d.summary.kind = "Deployment";
  d.summary.namespace_ = "a";
  d.summary.name = "web";
  DeploymentDetails dd;
  dd.desired_replicas = 3;
  d.summary.deployment_details = dd;
  l.rows = {d};
  // A preset reads as kind/namespace/name, with "scale:" in front for the scale dialog. This one
  // lacks the name, and the next names a namespace without such a row; both are refused.
  EXPECT_FALSE(apply_confirm_preset(l, i18n::Language::En, "scale:Deployment/a"));
  EXPECT_FALSE(apply_confirm_preset(l, i18n::Language::En, "Deployment/b/web"));
  ASSERT_TRUE(apply_confirm_preset(l, i18n::Language::En, "scale:Deployment/a/web"));
  EXPECT_EQ(l.confirm->kind, PendingConfirm::Kind::Scale);
  // The dialog starts from the row's desired replicas.
  EXPECT_EQ(l.confirm->count, 3);
  // Without a prefix the preset means delete, and it replaces the scale dialog still open.
  ASSERT_TRUE(apply_confirm_preset(l, i18n::Language::En, "Deployment/a/web"));
  EXPECT_EQ(l.confirm->kind, PendingConfirm::Kind::Delete);
}

TEST(ObjectsTabPure, ActionOutcomesReadAsToasts) {
  using namespace objects_fetch;
  ObjectTarget pod{"c", "ns", "Pod", "web", "", "v1", "pods"};
  ObjectTarget deploy{"c", "ns", "Deployment", "api", "apps", "v1", "deployments"};
  const std::string forbidden = "ApiError: pods \"web\" is forbidden (403)";
  // An empty `{}` as the second member of the outcome is a success, and std::unexpected carries
  // the error text. The flag after it turns the "not found" failure into a success: the pod is
  // gone, as was asked.
  struct Case {
    ActionOutcome outcome;
    bool error;
    std::string text;
  };
  const Case cases[] = {
      {{DeleteAction{pod}, {}, false}, false, "Pod \"web\" deleted successfully"},
      {{DeleteAction{pod}, std::unexpected("ApiError: pods \"web\" not found (404)"), true},
       false,
       "Pod \"web\" deleted successfully"},
      {{DeleteAction{pod}, std::unexpected(forbidden), false},
       true,
       "Failed to delete Pod \"web\": " + forbidden},
      {{ScaleAction{deploy, 4}, {}, false}, false, "Deployment \"api\" scaled to 4 replicas"},
      {{ScaleAction{deploy, 4}, std::unexpected(std::string("boom")), false},
       true,
       "Failed to scale deployment \"api\": boom"},
      {{RestartAction{deploy}, {}, false}, false, "Deployment \"api\" restart requested"},
      {{RestartAction{deploy}, std::unexpected(std::string("boom")), false},
       true,
       "Failed to restart Deployment \"api\": boom"},
  };
  for (const auto& c : cases) {
    const Notice n = action_notice(i18n::Language::En, c.outcome);
    EXPECT_EQ(n.error, c.error) << c.text;
    EXPECT_EQ(n.text, c.text);
  }
}

TEST(ObjectsTabPure, ConfirmationsAndTheScaleDialogArmOnlyWhereTheyApply) {
  ObjectListState l;
  ObjectSummary pod;
  pod.context = "ctx";
  pod.kind = "Pod";
  pod.name = "web";
  pod.namespace_ = "shop";
  pod.status = "Terminating";
  confirm_delete(l, i18n::Language::En, pod);
  EXPECT_FALSE(l.confirm_dialog) << "a terminating object is already going";
  // Set back to Running so that the kind, not the status, is what refuses the restart.
  pod.status = "Running";
  confirm_restart(l, i18n::Language::En, pod);
  EXPECT_FALSE(l.confirm_dialog) << "a pod has no restart";

  ObjectSummary node;
  node.context = "ctx";
  node.kind = "Node";
  node.name = "n1";
  // A node has no namespace, so the message leaves out the parenthesised part.
  confirm_delete(l, i18n::Language::En, node);
  ASSERT_TRUE(l.confirm_dialog);
  EXPECT_EQ(l.confirm_dialog->message, "n1\nContext: ctx\n\nThis cannot be undone.");

  ObjectSummary deploy;
  deploy.context = "ctx";
  deploy.kind = "Deployment";
  deploy.name = "api";
  // Refused without touching what was armed before: the node's delete is still the pending one.
  confirm_restart(l, i18n::Language::En, deploy);
  EXPECT_EQ(l.confirm->kind, PendingConfirm::Kind::Delete) << "cluster-scoped: no restart";
  deploy.namespace_ = "shop";
  confirm_restart(l, i18n::Language::En, deploy);
  ASSERT_TRUE(l.confirm_dialog);
  EXPECT_EQ(l.confirm->kind, PendingConfirm::Kind::Restart);
  EXPECT_EQ(l.confirm_dialog->title, "Restart Deployment?");
  EXPECT_EQ(l.confirm_dialog->message,
            "api (shop)\nContext: ctx\n\nPods will be replaced according to the rollout "
            "strategy.");
  EXPECT_FALSE(l.confirm_dialog->danger);
  EXPECT_EQ(l.confirm_dialog->confirm_label, "Restart");

  DeploymentDetails dd;
  dd.desired_replicas = 3;
  deploy.deployment_details = dd;
  // A list holds one pending action at a time. Opening the scale dialog drops the restart, and
  // both `current` and `count` start at 3, so the dialog opens unchanged.
  open_scale(l, deploy);
  EXPECT_FALSE(l.confirm_dialog) << "the scale dialog replaces the confirmation";
  ASSERT_TRUE(l.confirm);
  EXPECT_EQ(l.confirm->kind, PendingConfirm::Kind::Scale);
  EXPECT_EQ(l.confirm->current, 3);
  EXPECT_EQ(l.confirm->count, 3);
}

// Presets that open a dialog or type into the list act only in capture
// mode: a normal start is never one click from deleting a pod.
TEST(ObjectsTabPure, DialogPresetsActOnlyInCaptureMode) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  quillfen::testing::ScopedEnv confirm("QUILLFEN_OBJECT_CONFIRM", "Pod/default/nginx");
  quillfen::testing::ScopedEnv search("QUILLFEN_OBJECT_SEARCH", "web");
  // Unset on purpose, so the kinds come from the argument or the default and not from the
  // environment of whoever runs the test.
  quillfen::testing::ScopedEnv types("QUILLFEN_OBJECT_TYPES", std::nullopt);
  // The false argument alone keeps the confirm and search values out, although both variables are
  // set. With no kinds given, Pod is the default.
  const StartPresets normal = start_presets({}, false);
  EXPECT_EQ(normal.confirm, "");
  EXPECT_EQ(normal.search, "");
  EXPECT_EQ(normal.kinds, std::vector<std::string>{"Pod"});
  // The same environment with the flag on: both values come through, and the given kind replaces
  // the default.
  const StartPresets capture = start_presets({"Node"}, true);
  EXPECT_EQ(capture.confirm, "Pod/default/nginx");
  EXPECT_EQ(capture.search, "web");
  EXPECT_EQ(capture.kinds, std::vector<std::string>{"Node"});
}
