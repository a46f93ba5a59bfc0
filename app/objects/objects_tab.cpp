// The objects tab's state: scope, reads, answers, order and actions.
#include "app/objects/objects_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "app/ui/capture.hpp"
#include "core/log.hpp"
#include "core/resources/kind_tables.hpp"

namespace quillfen::objects {

namespace {

constexpr std::string_view kTarget = "quillfen::objects";
// Lower limit for the refresh period, applied in period().
constexpr std::chrono::milliseconds kMinPeriod{500};
// Upper limit for the growing pause between attempts to read the namespaces.
constexpr std::chrono::seconds kMaxNamespaceBackoff{60};

std::int64_t now_seconds() {
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 counts as zero.
  return s < 0 ? 0 : s;
}

}  // namespace

// The limit is 1000 replicas, or the current count if that is higher. A deployment already at 1500
// can therefore keep its size instead of being forced down to 1000.
std::int32_t scale_upper_bound(std::int32_t current) {
  return std::max<std::int32_t>(1000, current);
}

// Identifies an object in the map of pending actions and in the menu preset. A cluster-wide object
// has an empty namespace part, as in "dev//Node/n1". The API group is not part of the key.
std::string action_key(const ObjectTarget& t) {
  return fmt::format("{}/{}/{}/{}", t.context, t.namespace_.value_or(""), t.kind, t.name);
}

ObjectTarget target_of(const ObjectSummary& s) {
  // The values are matched by position, so they have to follow the order of ObjectTarget's fields.
  return ObjectTarget{s.context,   s.namespace_,  s.kind,           s.name,
                      s.api_group, s.api_version, s.resource_plural};
}

// Looks up each row's usage once and then sorts the keys, rather than searching the results on
// every comparison. Rows without a value go last in both directions, and equal rows keep the order
// they came in.
void sort_by_usage(std::vector<std::uint32_t>& order, const std::vector<ObjectRow>& rows,
                   const objects_list::UsageResults& usage, ColumnId column, bool descending) {
  std::vector<std::pair<std::optional<double>, std::uint32_t>> keyed;
  keyed.reserve(order.size());
  for (auto i : order) keyed.emplace_back(objects_list::usage_sort_key(rows[i], column, usage), i);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // This test has to come first: with both values missing neither row may sort before the other,
    // or the comparison would contradict itself.
    if (!a.first) return false;
    if (!b.first) return true;
    // Unlike the plain operators, strong_order also ranks NaN, so the sort keeps a consistent
    // order whatever the values are.
    const auto c = std::strong_order(*a.first, *b.first);
    return descending ? c > 0 : c < 0;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
}

// Picks what the body of the table shows. The checks follow the steps a user goes through, and the
// first one not yet met decides. The last check reads the display order, so refresh_order has to
// run before it.
BodyState body_state(const ObjectListState& list, const ContextListState& contexts) {
  if (list.contexts.empty()) {
    // With no context chosen, the body counts as loading only until the context list has arrived
    // or failed.
    if (!contexts.loaded && !contexts.error) return BodyState::LoadingContexts;
    return BodyState::NoContext;
  }
  if (list.selected_types.empty()) return BodyState::NoType;
  if (!list.loaded) return BodyState::Loading;
  // Errors decide the state only when no row came back. If one context fails and another delivers,
  // the rows are still shown.
  if (list.rows.empty()) return list.errors.empty() ? BodyState::NoObjects : BodyState::ReadFailed;
  // Rows exist but the filter lets none of them through.
  return list.order.empty() ? BodyState::NoMatch : BodyState::Table;
}

// Describes what is being read as one text, so that update() can spot a change by comparing
// strings. The type apps/v1/deployments in context "dev" with namespace "web" gives
// "apps/v1/deployments;|dev:web,;". The order of types, contexts and namespaces counts, so
// reordering them makes a new scope.
std::string scope_key(const ObjectListState& list) {
  std::string key;
  for (const auto& t : list.selected_types)
    key += fmt::format("{}/{}/{};", t.group, t.version, t.plural);
  key += '|';
  for (const auto& c : list.contexts) {
    key += c + ":";
    for (const auto& [ctx, ns] : list.namespaces)
      if (ctx == c) key += ns + ",";
    key += ';';
  }
  return key;
}

// Makes one job for each pair of context and type: two contexts and three types give six jobs. All
// jobs of a context carry the same namespaces.
std::vector<objects_fetch::Job> jobs_of(const ObjectListState& list) {
  std::vector<objects_fetch::Job> jobs;
  for (const auto& context : list.contexts) {
    // Left unset when no namespace is chosen for this context, which is a different thing from an
    // empty list.
    std::optional<std::vector<std::string>> namespaces;
    for (const auto& [ctx, ns] : list.namespaces) {
      if (ctx != context) continue;
      if (!namespaces) namespaces.emplace();
      namespaces->push_back(ns);
    }
    std::vector<std::string> known;
    // Empty until update() has had the namespaces of this context read.
    if (auto it = list.known_namespaces.find(context); it != list.known_namespaces.end()) {
      known = it->second;
    }
    for (const auto& type : list.selected_types) {
      jobs.push_back({context, type, namespaces, known});
    }
  }
  return jobs;
}

// Does nothing unless something has set order_dirty, so it is cheap to call on each update. Code
// that changes the rows, the filter or the sort has to set that flag, or the table keeps its old
// order.
void refresh_order(ObjectListState& list) {
  if (!list.order_dirty) return;
  const bool usage_sort = list.sort_column && objects_model::is_usage_column(*list.sort_column);
  // Usage figures are kept apart from the rows and are not passed to display_order. For a usage
  // column it therefore filters without a sort column, and sort_by_usage orders what is left.
  list.order = objects_model::display_order(list.rows, list.filter, list.descending,
                                            usage_sort ? std::nullopt : list.sort_column,
                                            list.order_keys, list.generation);
  if (usage_sort)
    sort_by_usage(list.order, list.rows, {&list.usage, &list.usage_errors}, *list.sort_column,
                  list.descending);
  list.order_dirty = false;
  ++list.order_generation;
}

// Repeated clicks on one column go from ascending to descending to unsorted. A click on another
// column starts again at ascending.
void click_sort(ObjectListState& list, ColumnId column) {
  if (list.sort_column != column) {
    list.sort_column = column;
    list.descending = false;
  } else if (!list.descending) {
    list.descending = true;
  } else {
    list.sort_column.reset();
    list.descending = false;
  }
  list.order_dirty = true;
}

// A plain click replaces the selection, and a multi click adds or removes one type. With A and B
// selected, a plain click on A leaves only A, and a second one clears the selection.
void click_type(ObjectListState& list, const ApiResourceInfoWithContexts& type, bool multi) {
  // Two entries are the same type when group, version and plural agree; the kind is not compared.
  auto same = [&](const ApiResourceInfoWithContexts& s) {
    return s.group == type.group && s.version == type.version && s.plural == type.plural;
  };
  auto& sel = list.selected_types;
  const bool selected = std::any_of(sel.begin(), sel.end(), same);
  if (selected && multi) {
    std::erase_if(sel, same);
  } else if (selected && sel.size() == 1) {
    sel.clear();
  } else if (multi) {
    sel.push_back(type);
  } else {
    sel = {type};
  }
  // Facets, label filters and the sort belong to the types shown before, so they are dropped. The
  // search text and the problems-only switch stay.
  list.filter.facets.clear();
  list.filter.label_filters.clear();
  list.sort_column.reset();
  list.descending = false;
  list.order_dirty = true;
}

// Builds type entries from the built-in tables, so that types can be offered and read before any
// discovery answer. A kind the tables do not know gets the empty group and version "v1".
std::vector<ApiResourceInfoWithContexts> kinds_with_group_version(
    const std::vector<std::string>& kinds) {
  std::vector<ApiResourceInfoWithContexts> out;
  for (const auto& kind : kinds) {
    ApiResourceInfoWithContexts t;
    auto gv = resources::kind_group_version(kind);
    t.group = gv ? gv->first : "";
    t.version = gv ? gv->second : "v1";
    t.kind = kind;
    t.plural = resources::kind_plural(kind);
    t.namespaced = kind != "Node" && kind != "PersistentVolume" && kind != "Namespace";
    out.push_back(std::move(t));
  }
  return out;
}

// Turns kinds that are known only by name into a selection. It runs in the constructor against the
// built-in types and again on each discovery answer, because a custom kind can be found only then.
void resolve_pending_types(ObjectListState& list) {
  if (list.pending_type_names.empty()) return;
  std::vector<ApiResourceInfoWithContexts> found;
  for (const auto& name : list.pending_type_names) {
    // The first entry with the kind wins. After discovery the list runs by kind and then group, so
    // the group that sorts first is taken, with the empty core group ahead of the others.
    auto it = std::find_if(list.all_types.begin(), list.all_types.end(),
                           [&](const auto& t) { return t.kind == name; });
    if (it != list.all_types.end()) found.push_back(*it);
  }
  // Finding nothing leaves both the selection and the names alone, so the next discovery answer
  // can try again.
  if (found.empty()) return;
  // The names are dropped only when all of them were found. After a partial match the found types
  // are selected and the whole list is looked up again later.
  if (found.size() == list.pending_type_names.size()) list.pending_type_names.clear();
  list.selected_types = std::move(found);
  list.order_dirty = true;
}

// Splits at commas, trims the pieces and skips empty ones: "Pod, ,Service " gives "Pod" and
// "Service".
std::vector<std::string> split_kind_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    // isspace is undefined for negative values, which a plain char can hold for non-ASCII text,
    // hence the cast.
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())))
      piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
      piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    // After the last piece, start becomes one more than the length, which ends the loop.
    start = end + 1;
  }
  return out;
}

namespace {

std::string in_quotes(std::string_view name) {
  return fmt::format("\"{}\"", name);
}

}  // namespace

// Words the outcome of an action for the user. The first field of the notice tells whether it is
// an error, and apply() picks the log level by it. Deletes and scales are handled first, so what
// reaches the end is a restart.
Notice action_notice(i18n::Language l, const objects_fetch::ActionOutcome& outcome) {
  using namespace objects_fetch;
  const ObjectTarget& t = action_target(outcome.action);
  const auto tr = [&](std::string_view key) { return std::string(i18n::tr(l, key)); };
  const bool ok = outcome.result.has_value();
  const std::string error = ok ? std::string() : outcome.result.error();
  if (std::holds_alternative<DeleteAction>(outcome.action)) {
    // An object that no longer exists is what a delete was meant to achieve, so a "not found"
    // error is reported as success.
    if (ok || outcome.already_gone || objects_model::is_not_found_error(error))
      return {false, fmt::format("{} {} {}", t.kind, in_quotes(t.name), tr("deletedSuccessfully"))};
    return {true,
            fmt::format("{} {} {}: {}", tr("failedToDelete"), t.kind, in_quotes(t.name), error)};
  }
  if (const auto* scale = std::get_if<ScaleAction>(&outcome.action)) {
    if (ok)
      return {false, fmt::format("{} {} {} {} {}", tr("deployment"), in_quotes(t.name),
                                 tr("scaledTo"), scale->replicas, tr("replicas"))};
    return {true, fmt::format("{} {}: {}", tr("failedToScale"), in_quotes(t.name), error)};
  }
  if (ok)
    return {false, fmt::format("{} {} {}", t.kind, in_quotes(t.name), tr("restartedSuccessfully"))};
  return {true,
          fmt::format("{} {} {}: {}", tr("failedToRestart"), t.kind, in_quotes(t.name), error)};
}

// Only prepares the question and remembers the target. Nothing is sent to the cluster until
// confirm_pending runs.
void confirm_delete(ObjectListState& list, i18n::Language l, const ObjectSummary& row) {
  // The comparison is between optionals, so a row without a status does not match. An object that
  // is already terminating gets no dialog.
  if (row.status == std::optional<std::string>("Terminating")) return;
  const std::string shown =
      row.namespace_ ? fmt::format("{} ({})", row.name, *row.namespace_) : row.name;
  widgets::ConfirmRequest req;
  req.title = i18n::tr_args(l, "confirmDeleteTitle", {{"kind", row.kind}});
  req.message = fmt::format("{}\n{}: {}\n\n{}", shown, i18n::tr(l, "context"), row.context,
                            i18n::tr(l, "confirmDeleteWarning"));
  req.confirm_label = i18n::tr(l, "delete");
  req.cancel_label = i18n::tr(l, "cancel");
  req.danger = true;
  list.confirm_dialog = std::move(req);
  // confirm_pending acts on this target and not on the row, so the rows may be reloaded while the
  // dialog is open.
  list.confirm = PendingConfirm{PendingConfirm::Kind::Delete, target_of(row)};
}

void confirm_restart(ObjectListState& list, i18n::Language l, const ObjectSummary& row) {
  const bool workload =
      row.kind == "Deployment" || row.kind == "StatefulSet" || row.kind == "DaemonSet";
  // A restart is offered for these three kinds only, and only with a namespace. For other rows the
  // call does nothing and leaves an open dialog as it is.
  if (!workload || !row.namespace_) return;
  widgets::ConfirmRequest req;
  req.title = i18n::tr_args(l, "confirmRestartTitle", {{"kind", row.kind}});
  req.message = fmt::format("{} ({})\n{}: {}\n\n{}", row.name, *row.namespace_,
                            i18n::tr(l, "context"), row.context, i18n::tr(l, "confirmRestartInfo"));
  req.confirm_label = i18n::tr(l, "restart");
  req.cancel_label = i18n::tr(l, "cancel");
  list.confirm_dialog = std::move(req);
  list.confirm = PendingConfirm{PendingConfirm::Kind::Restart, target_of(row)};
}

// Starts from the replica count in the deployment's details, or 0 when the row has none.
void open_scale(ObjectListState& list, const ObjectSummary& row) {
  const std::int32_t current =
      row.deployment_details ? row.deployment_details->desired_replicas : 0;
  // Scaling is recorded in the pending confirmation alone, without a ConfirmRequest, so one left
  // from a delete or restart has to go.
  list.confirm_dialog.reset();
  // The count is passed twice: once as the value to edit and once as the starting point, which
  // scale_upper_bound needs later.
  list.confirm = PendingConfirm{PendingConfirm::Kind::Scale, target_of(row), current, current};
}

// Reads "action:Kind/namespace/name", as in "scale:Deployment/web/api". Without a colon the action
// is delete, and a cluster-wide object leaves the namespace empty, as in "Node//n1". Returns false
// while no row matches, so update() can try again once rows have arrived.
bool apply_confirm_preset(ObjectListState& list, i18n::Language language,
                          const std::string& preset) {
  const auto colon = preset.find(':');
  const std::string action = colon == std::string::npos ? "delete" : preset.substr(0, colon);
  const std::string key = colon == std::string::npos ? preset : preset.substr(colon + 1);
  const auto a = key.find('/');
  // With no first slash the second search is skipped and the missing position is carried over, so
  // the one check below covers both.
  const auto b = a == std::string::npos ? a : key.find('/', a + 1);
  if (b == std::string::npos) return false;
  const std::string kind = key.substr(0, a), ns = key.substr(a + 1, b - a - 1),
                    name = key.substr(b + 1);
  for (const auto& row : list.rows) {
    const auto& s = row.summary;
    // The context is not part of the preset, so the first matching row of any context is used.
    if (s.kind != kind || s.namespace_.value_or("") != ns || s.name != name) continue;
    if (action == "menu")
      list.menu_preset = action_key(target_of(s));
    else if (action == "scale")
      open_scale(list, s);
    else if (action == "restart")
      confirm_restart(list, language, s);
    else
      confirm_delete(list, language, s);
    // True means that the row was found, even when the chosen action declined to open a dialog for
    // it.
    return true;
  }
  return false;
}

// The starting kinds come from the preset, else from the first canvas, else they are just pods.
StartPresets start_presets(const std::vector<std::string>& first_canvas_kinds, bool capture) {
  // Every preset is a capture's: a normal start ignores them.
  auto env = [capture](const char* name) -> std::optional<std::string> {
    auto v = capture ? quillfen::capture::preset(name) : std::nullopt;
    // A variable that is set but empty counts as not set.
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  StartPresets p;
  if (auto types = env("QUILLFEN_OBJECT_TYPES"))
    p.kinds = split_kind_list(*types);
  else if (!first_canvas_kinds.empty())
    p.kinds = first_canvas_kinds;
  else
    p.kinds = {"Pod"};
  // For this switch and the next only the presence of a value matters, so "0" turns them on too.
  p.show_all_types = env("QUILLFEN_OBJECT_SHOW_ALL").has_value();
  p.all_rows = env("QUILLFEN_OBJECT_ALL_ROWS").has_value();
  p.confirm = env("QUILLFEN_OBJECT_CONFIRM").value_or("");
  p.search = env("QUILLFEN_OBJECT_SEARCH").value_or("");
  return p;
}

// Sets up the view so that the first update() can already start a read: stored preferences,
// built-in types, starting selection and contexts. No object is requested here; the only message
// sent asks for the context list.
ObjectsTab::ObjectsTab(Options options)
    : options_(std::move(options)), worker_(std::make_unique<objects_fetch::FetchWorker>()) {
  list_.prefs_folder = options_.prefs_folder;
  if (!list_.prefs_folder.empty())
    list_.prefs = objects_model::load_column_prefs(list_.prefs_folder);
  list_.filter.problems_only = false;
  // Comes after loading, so the option wins over the stored preference.
  if (options_.all_rows) list_.prefs.problems_first = false;
  list_.show_all_types = options_.show_all_types;
  list_.filter.search = options_.search;
  // The built-in kinds serve until discovery answers. They have to be in place before
  // resolve_pending_types, which searches this list.
  list_.all_types = kinds_with_group_version(std::vector<std::string>(
      objects_model::kDefaultKinds.begin(), objects_model::kDefaultKinds.end()));
  list_.pending_type_names = options_.start_kinds;
  resolve_pending_types(list_);
  list_.contexts = options_.start_contexts;
  worker_->send(objects_fetch::LoadContexts{});
}

// No value means that auto-refresh is off. The view's own switch goes before the option, and a
// configured 200 ms is raised to 500.
std::optional<std::chrono::milliseconds> ObjectsTab::period() const {
  const bool on = list_.auto_refresh.value_or(options_.auto_refresh_enabled);
  if (!on) return std::nullopt;
  return std::max(kMinPeriod, std::chrono::milliseconds(options_.refresh_interval_ms));
}

// Replaces the token and raises the request id, so answers that still arrive for an earlier read
// no longer match and are dropped in apply().
void ObjectsTab::start_read(Clock::time_point now) {
  list_.token = std::make_shared<objects_fetch::FetchToken>();
  ++list_.request_id;
  list_.busy = true;
  // A due time left in place would make update() start another read on its next call.
  list_.next_read.reset();
  worker_->send(objects_fetch::LoadObjects{list_.request_id, list_.token, list_.loaded_at, period(),
                                           jobs_of(list_)});
  read_started_ = Clock::now();
  (void)now;
}

// One step of the tab. Answers are taken in first, so that the requests, the order and the presets
// below work with the newest state. The time passed in is used for each due time checked here.
void ObjectsTab::update(Clock::time_point now) {
  for (auto& answer : worker_->drain()) apply(std::move(answer), now);

  // The type list follows the chosen contexts.
  if (list_.contexts != types_for_) {
    // Also recorded when no context is chosen, so that choosing the same contexts again asks for
    // their types once more.
    types_for_ = list_.contexts;
    if (!list_.contexts.empty()) {
      worker_->send(objects_fetch::LoadResourceTypes{++list_.types_request_id, list_.contexts});
    }
  }
  // Namespaces of the chosen contexts (the fallback of forbidden cluster
  // lists); a failed read is retried with a growing pause.
  const bool retry_due = namespaces_retry_ && now >= *namespaces_retry_;
  if ((list_.contexts != namespaces_for_ || retry_due) && !list_.contexts.empty()) {
    namespaces_for_ = list_.contexts;
    // Cleared on sending, so a due retry fires once. If this attempt fails too, apply() sets the
    // next time.
    namespaces_retry_.reset();
    // The raised number makes answers to earlier requests stale.
    worker_->send(objects_fetch::LoadNamespaces{false, ++namespaces_seq_, list_.contexts});
  }

  // A new scope starts over; a retry or the first show reads now.
  const std::string key = scope_key(list_);
  const bool can_read = !list_.contexts.empty() && !list_.selected_types.empty();
  if (key != list_.read_key) {
    // Stored before reading, so the reset runs once for each change. With no context or no type
    // chosen, the view is emptied and no read starts.
    list_.read_key = key;
    list_.token.reset();
    list_.rows.clear();
    list_.errors.clear();
    list_.refused.clear();
    list_.usage.clear();
    list_.usage_errors.clear();
    list_.loaded = false;
    list_.busy = false;
    // display_order receives the generation along with its stored keys, so it has to change
    // whenever the rows do.
    ++list_.generation;
    list_.order_dirty = true;
    if (can_read) start_read(now);
  } else if (can_read && list_.next_read && now >= *list_.next_read) {
    start_read(now);
  }

  // Actions that never answered are let go.
  std::erase_if(list_.pending, [&](const auto& p) { return now >= p.second; });

  // Comes after everything above that can mark the order as dirty, so one refresh covers it all.
  refresh_order(list_);

  // A drag or a resize is written once it ends.
  const bool pointer_held = ImGui::GetCurrentContext() && ImGui::IsAnyMouseDown();
  // Tried on each update until the row appears, then emptied so that it does not open the dialog
  // again.
  if (!options_.confirm_preset.empty() &&
      apply_confirm_preset(list_, language_, options_.confirm_preset))
    options_.confirm_preset.clear();
  if (list_.prefs_dirty && !pointer_held && !list_.prefs_folder.empty()) {
    objects_model::save_column_prefs(list_.prefs_folder, list_.prefs);
    list_.prefs_dirty = false;
  }
}

// Puts one answer of the worker into the state. Answers to objects, usage, types and namespaces
// carry a number, and one that differs from the latest request is ignored, since it belongs to an
// earlier choice.
void ObjectsTab::apply(objects_fetch::FetchAnswer answer, Clock::time_point now) {
  using namespace objects_fetch;
  std::visit(
      [&](auto&& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ContextsAnswer>) {
          contexts_.loaded = a.contexts.has_value();
          contexts_.error = a.contexts ? std::nullopt : std::optional(a.contexts.error());
          // On an error the contexts read earlier stay in the list, and only the loaded and error
          // fields change.
          if (a.contexts) contexts_.contexts = std::move(*a.contexts);
        } else if constexpr (std::is_same_v<A, NamespacesAnswer>) {
          if (a.seq != namespaces_seq_) return;
          bool failed = false;
          for (auto& [context, result] : a.results) {
            if (!result) {
              // One failed context does not stop the others: their names are stored, and the retry
              // asks for all contexts again.
              failed = true;
              continue;
            }
            std::vector<std::string> names;
            for (auto& [name, phase] : *result) names.push_back(std::move(name));
            list_.known_namespaces[context] = std::move(names);
          }
          if (failed) {
            // The pause doubles with each failure, from 2 seconds up to 60: 2, 4, 8, 16, 32, 60. A
            // full success sets it back to zero.
            namespaces_backoff_ = std::min<std::chrono::milliseconds>(
                kMaxNamespaceBackoff, std::max<std::chrono::milliseconds>(std::chrono::seconds(2),
                                                                          namespaces_backoff_ * 2));
            namespaces_retry_ = now + namespaces_backoff_;
          } else {
            namespaces_backoff_ = {};
          }
        } else if constexpr (std::is_same_v<A, ResourceTypesAnswer>) {
          if (a.request_id != list_.types_request_id) return;
          list_.all_types = objects_model::collect_resource_types(a.types);
          list_.discovery_failed = std::move(a.warnings);
          resolve_pending_types(list_);
        } else if constexpr (std::is_same_v<A, ObjectsAnswer>) {
          if (a.request_id != list_.request_id) return;
          list_.busy = false;
          list_.elapsed_ms = a.elapsed_ms;
          // Unchanged means unchanged against the rows this view holds, not
          // against whatever an earlier load of the same jobs saw. Runs
          // stand on the rows this load's last answer gave.
          bool same = list_.loaded && list_.errors == a.errors && list_.refused == a.refused;
          // Without runs the answer holds the complete list, so it is compared row by row.
          if (a.runs.empty()) {
            same = same && list_.rows.size() == a.rows.size();
            for (std::size_t i = 0; same && i < a.rows.size(); ++i) {
              same = list_.rows[i].summary == a.rows[i];
            }
          } else {
            // Here "at" walks the resulting list and "next" walks the answer's rows, which hold
            // only the rows of runs not kept. With five rows held, a kept run of three and a new
            // run of two, the two new rows are compared with held rows 3 and 4.
            std::size_t at = 0, next = 0;
            for (const auto& run : a.runs) {
              if (!same) break;
              if (run.kept) {
                // Kept rows leave the list unchanged only if they also stay at the same position.
                same = run.from == at;
              } else {
                for (std::size_t i = 0; same && i < run.count; ++i)
                  same = at + i < list_.rows.size() && next + i < a.rows.size() &&
                         list_.rows[at + i].summary == a.rows[next + i];
                next += run.count;
              }
              at += run.count;
            }
            // Catches rows missing at the end, where each run matches but the runs cover fewer
            // rows than are held.
            same = same && at == list_.rows.size();
          }
          std::optional<std::vector<ObjectRow>> spliced;
          if (!same && !a.runs.empty()) {
            spliced = objects_model::splice_row_views(language_, list_.rows, a.runs,
                                                      std::move(a.rows), now_seconds());
            if (!spliced) {
              // Not the rows the runs stand on: the list is read whole again.
              list_.next_read = now;
              return;
            }
          }
          list_.loaded = true;
          if (!same) {
            // True for the first rows of a new scope and false for a refresh, which lets
            // problems_only_after_rows tell the two apart.
            const bool new_selection = rows_key_ != list_.read_key;
            rows_key_ = list_.read_key;
            list_.rows = spliced ? std::move(*spliced)
                                 : objects_model::build_row_views(language_, std::move(a.rows),
                                                                  now_seconds());
            list_.errors = std::move(a.errors);
            list_.refused = std::move(a.refused);
            const bool only = objects_list::problems_only_after_rows(
                new_selection, list_.filter.problems_only, objects_list::health_counts(list_.rows),
                list_.prefs.problems_first);
            if (only != list_.filter.problems_only) list_.filter.problems_only = only;
            ++list_.generation;
            list_.order_dirty = true;
          }
          if (read_started_) {
            // How long the first answer of a read took to reach the table.
            log::info(
                kTarget, "{} rows shown, {} ms after the request", list_.rows.size(),
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *read_started_)
                    .count());
            // Cleared so that later answers of the same read are not logged as first ones.
            read_started_.reset();
          }
          // Without auto-refresh the load has ended: nothing more comes.
          if (!period()) list_.token.reset();
        } else if constexpr (std::is_same_v<A, UsageAnswer>) {
          if (a.request_id != list_.request_id) return;
          if (a.usage) {
            // A success clears the context's error. A failure sets one but leaves the earlier
            // figures in place.
            list_.usage[a.context] = std::move(*a.usage);
            list_.usage_errors.erase(a.context);
          } else {
            list_.usage_errors[a.context] = a.usage.error();
          }
          // New figures can change the order only while a usage column is sorted.
          if (list_.sort_column && objects_model::is_usage_column(*list_.sort_column)) {
            list_.order_dirty = true;
          }
        } else if constexpr (std::is_same_v<A, ActionOutcome>) {
          const ObjectTarget& t = action_target(a.action);
          // Removed on success and failure alike, so that another action on this object can be
          // sent.
          list_.pending.erase(action_key(t));
          Notice notice = action_notice(language_, a);
          if (notice.error)
            log::warn(kTarget, "{}", notice.text);
          else
            log::info(kTarget, "{}", notice.text);
          list_.notices.push_back(std::move(notice));
          // The list reloads shortly after, with or without auto-refresh, so
          // the change shows.
          const bool scaled = std::holds_alternative<ScaleAction>(a.action);
          list_.next_read = now + (scaled ? std::chrono::seconds(1) : std::chrono::seconds(2));
        }
      },
      std::move(answer));
}

// Carries out what the list view asked for. A scale, delete or restart request only opens its
// confirmation here. They share one pending slot, so of several in one call the last to open
// replaces the others.
void ObjectsTab::apply_actions(ObjectListActions actions) {
  if (actions.details) list_.details = std::move(actions.details);
  if (actions.scale) open_scale(list_, *actions.scale);
  if (actions.remove) confirm_delete(list_, language_, *actions.remove);
  if (actions.restart) confirm_restart(list_, language_, *actions.restart);
  if (actions.toggle_label) {
    objects_model::toggle_in_list(list_.filter.label_filters, *actions.toggle_label);
    list_.order_dirty = true;
  }
  if (actions.clear_filter) {
    // Resets the whole filter, including the search text and the problems-only switch.
    list_.filter = {};
    list_.order_dirty = true;
  }
  for (auto& t : actions.tabs) list_.tab_requests.push_back(std::move(t));
}

// Runs when the user agrees to the open question and sends the remembered action to the worker.
// The answer comes back through apply(), which removes the pending entry under the same key.
void ObjectsTab::confirm_pending() {
  if (!list_.confirm) return;
  PendingConfirm c = std::move(*list_.confirm);
  // The question is closed before the checks below, so it goes away even when nothing is sent.
  list_.confirm.reset();
  list_.confirm_dialog.reset();
  const std::string key = action_key(c.target);
  // An action on this object is still waiting for its answer, so a second one is dropped.
  if (list_.pending.contains(key)) return;
  // A negative count was typed, so nothing is sent, rather than clamping it to 0 and stopping all
  // replicas.
  if (c.kind == PendingConfirm::Kind::Scale && c.negative_typed) return;
  // The worker answers or times out first; this deadline only guards
  // against an answer lost on the way.
  list_.pending[key] =
      Clock::now() + objects_fetch::FetchWorker::kActionTimeout + std::chrono::seconds(5);
  switch (c.kind) {
    case PendingConfirm::Kind::Delete:
      worker_->send(objects_fetch::RunAction{objects_fetch::DeleteAction{c.target}});
      break;
    case PendingConfirm::Kind::Restart:
      worker_->send(objects_fetch::RunAction{objects_fetch::RestartAction{c.target}});
      break;
    case PendingConfirm::Kind::Scale:
      // With 3 replicas now, a typed 5000 is sent as 1000; with 1500 now, the limit is 1500.
      worker_->send(objects_fetch::RunAction{objects_fetch::ScaleAction{
          c.target, std::clamp(c.count, 0, scale_upper_bound(c.current))}});
      break;
  }
}

}  // namespace quillfen::objects
