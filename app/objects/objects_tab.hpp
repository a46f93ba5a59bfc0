#pragma once
// The objects tab: one object list panel (its scope of contexts,
// namespaces and resource types, its rows, filter, order, column layout and
// usage), the answers of its fetch worker, and its drawing with Dear ImGui.
// The state's logic is plain C++ so tests reach it without a window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/tab_request.hpp"
#include "app/objects/objects_fetch.hpp"
#include "app/objects/objects_list.hpp"
#include "app/objects/objects_model.hpp"
#include "app/ui/confirm.hpp"

namespace quillfen::objects {

using Clock = std::chrono::steady_clock;

// What the list body shows in place of (or above) the table.
enum class BodyState : std::uint8_t {
  LoadingContexts,
  NoContext,
  NoType,
  Loading,
  ReadFailed,
  NoObjects,
  Table,
  NoMatch,
};

struct ContextListState {
  bool loaded = false;
  std::optional<std::string> error;
  std::vector<KubeContextInfo> contexts;
};

// Requests a frame collects; the tab carries them out after drawing.
struct ObjectListActions {
  std::optional<ObjectSummary> details;
  std::optional<ObjectSummary> scale;
  std::optional<ObjectSummary> remove;
  std::optional<ObjectSummary> restart;
  std::optional<std::string> toggle_label;
  bool clear_filter = false;
  std::vector<tab_request::TabRequest> tabs;  // YAML, events and other tabs of a row
};

// The action the open confirmation (delete, restart) or scale dialog runs
// once the user confirms it.
struct PendingConfirm {
  enum class Kind : std::uint8_t { Delete, Restart, Scale };
  Kind kind = Kind::Delete;
  ObjectTarget target;
  std::int32_t current = 0;  // scale: replicas when the dialog opened
  std::int32_t count = 0;    // scale: the new count
  // scale: the count typed last was negative; nothing is scaled until a
  // count that can be had is set.
  bool negative_typed = false;
};

// An action's outcome as the shell shows it: a success or an error toast.
struct Notice {
  bool error = false;
  std::string text;
};

// The toast text of an action's outcome; deleting an object that is already
// gone is a success.
Notice action_notice(i18n::Language language, const objects_fetch::ActionOutcome& outcome);

// The upper bound of the scale count: never below the current count, so
// opening the dialog cannot scale a deployment down by itself.
std::int32_t scale_upper_bound(std::int32_t current);
// The key under which a running action is kept: context/namespace/kind/name.
std::string action_key(const ObjectTarget& target);
ObjectTarget target_of(const ObjectSummary& summary);
// Stable sort of the default order by a usage column; rows without a figure
// last in both directions.
void sort_by_usage(std::vector<std::uint32_t>& order, const std::vector<ObjectRow>& rows,
                   const objects_list::UsageResults& usage, ColumnId column, bool descending);

struct ObjectListState {
  // Detached from the window's scope: the panel keeps the contexts and
  // namespaces it had and picks its own; linked again, it follows the scope.
  bool detached = false;
  // Scope.
  std::vector<std::string> contexts;
  std::vector<std::pair<std::string, std::string>> namespaces;  // (context, namespace); none = all
  std::vector<ApiResourceInfoWithContexts>
      all_types;  // the twelve defaults until discovery answers
  std::vector<ApiResourceInfoWithContexts> selected_types;
  std::vector<std::string> pending_type_names;  // kinds to select once a type carries them
  std::vector<std::string> discovery_failed;    // "context: message" per failed discovery
  bool show_all_types = false;
  std::map<std::string, std::vector<std::string>> known_namespaces;

  // Reads.
  std::uint64_t request_id = 0;
  std::uint64_t types_request_id = 0;
  std::shared_ptr<objects_fetch::FetchToken> token;
  std::shared_ptr<std::atomic<std::uint64_t>> loaded_at =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<Clock::time_point> next_read;
  std::string read_key;  // scope the rows were read for
  bool loaded = false;
  bool busy = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<bool> auto_refresh;  // absent: follow the setting

  // Rows and what is derived from them.
  std::vector<ObjectRow> rows;
  std::vector<std::string> errors;
  // Cluster-wide lists the API refused, read namespace by namespace instead.
  std::vector<k8s_read::RefusedRead> refused;
  std::uint64_t generation = 0;
  std::map<std::string, usage::ClusterUsage> usage;
  std::map<std::string, std::string> usage_errors;
  ObjectFilter filter;
  std::string facet_search;  // shared by the facet popups
  std::optional<float> last_name_width;
  // The width the widest name in `order` needs, with the `order_generation`
  // it was measured for.
  std::optional<std::pair<std::uint64_t, float>> widest_name;
  // Facet values per facet, with the row generation they were counted for.
  std::map<FacetKind, std::pair<std::uint64_t, std::vector<std::pair<std::string, std::size_t>>>>
      facet_cache;
  std::optional<ColumnId> sort_column;
  bool descending = false;
  std::vector<std::uint32_t> order;
  std::uint64_t order_generation = 0;   // counts the orders made
  objects_model::OrderKeys order_keys;  // the sort of these rows, kept across filters
  bool order_dirty = true;

  // Columns.
  ColumnPrefs prefs;
  bool prefs_dirty = false;
  std::string prefs_folder;

  // Actions.
  std::map<std::string, Clock::time_point> pending;  // action key -> deadline
  std::optional<PendingConfirm> confirm;
  // A capture's preset: the action key of the row whose menu opens when it
  // is drawn.
  std::optional<std::string> menu_preset;
  // What the shell's confirmation modal shows for a delete or a restart.
  std::optional<widgets::ConfirmRequest> confirm_dialog;
  std::vector<Notice> notices;  // taken by the shell each frame, shown as toasts
  std::optional<ObjectSummary> details;
  std::vector<tab_request::TabRequest> tab_requests;  // taken by the shell each frame
  bool open_contexts_dialog = false;     // the no-context state's button; the shell takes it
};

// The rule of what the body shows, first match wins.
BodyState body_state(const ObjectListState& list, const ContextListState& contexts);
// The text that changes whenever the scope of the reads changes.
std::string scope_key(const ObjectListState& list);
// The jobs of the current scope: one per chosen context and type.
std::vector<objects_fetch::Job> jobs_of(const ObjectListState& list);
// Recomputes the display order when anything it depends on changed.
void refresh_order(ObjectListState& list);
// The sort header cycle: none -> ascending -> descending -> none.
void click_sort(ObjectListState& list, ColumnId column);
// A click on a type of the bar: the new selection, with the facets, label
// filters and sort reset.
void click_type(ObjectListState& list, const ApiResourceInfoWithContexts& type, bool multi);
// The types of kind names (group and version from the built-in tables).
std::vector<ApiResourceInfoWithContexts> kinds_with_group_version(
    const std::vector<std::string>& kinds);
// Selects the waiting kind names that the known types carry; the names stay
// waiting until every one of them was found.
void resolve_pending_types(ObjectListState& list);
// "Pod, Deployment,, " -> {"Pod", "Deployment"}.
std::vector<std::string> split_kind_list(std::string_view text);
// Arm the confirmation of a row's delete (not while it terminates) or
// restart (a namespaced Deployment, StatefulSet or DaemonSet), or open the
// scale dialog of a deployment with its current replica count.
void confirm_delete(ObjectListState& list, i18n::Language language, const ObjectSummary& row);
void confirm_restart(ObjectListState& list, i18n::Language language, const ObjectSummary& row);
void open_scale(ObjectListState& list, const ObjectSummary& row);

// The scale dialog's content: the object, its current count and the field of
// the new one (edited in place, never below 0); Scale is offered only for a
// changed count, and not while the count typed last was negative
// (`negative_typed`, kept by the caller while the dialog is open).
enum class ScaleAnswer : std::uint8_t { Open, Cancel, Confirm };
ScaleAnswer scale_dialog_body(i18n::Language language, const std::optional<std::string>& namespace_,
                              const std::string& name, std::int32_t current,
                              std::int32_t& new_count, bool& negative_typed);
// Whether a confirmation preset ("action:kind/namespace/name", the action
// delete, restart, scale or menu) names a row; when it does, the confirmation
// it asks for is armed (or the row's menu set to open) and true returned.
bool apply_confirm_preset(ObjectListState& list, i18n::Language language,
                          const std::string& preset);

// The start kinds and capture presets of the tab: QUILLFEN_OBJECT_TYPES (else
// the first start-up canvas's kinds, else Pod), QUILLFEN_OBJECT_SHOW_ALL,
// QUILLFEN_OBJECT_ALL_ROWS; in capture mode only, QUILLFEN_OBJECT_CONFIRM
// (a dialog armed at start) and QUILLFEN_OBJECT_SEARCH (a search text typed
// at start, for screenshots of the no-match state). A normal start never
// opens a dialog on its own.
struct StartPresets {
  std::vector<std::string> kinds;
  bool show_all_types = false;
  bool all_rows = false;
  std::string confirm;
  std::string search;
};
StartPresets start_presets(const std::vector<std::string>& first_canvas_kinds, bool capture);

// The tab: its worker, its contexts and one list.
class ObjectsTab {
 public:
  struct Options {
    std::uint64_t refresh_interval_ms = 5000;
    bool auto_refresh_enabled = true;
    std::string prefs_folder;  // empty: the column layout is not stored
    std::vector<std::string> start_contexts;
    std::vector<std::string> start_kinds;  // selected as soon as a known type carries them
    bool show_all_types = false;
    bool all_rows = false;       // never start in problems-only mode
    std::string confirm_preset;  // "action:kind/namespace/name", armed once the row is listed
    std::string search;          // the search text at start
    // Draws the scope's picker in the header in place of the list's own
    // context and namespace menus (the shell's selection scope then sets
    // the list's contexts and namespaces).
    std::function<void(i18n::Language)> scope_picker;
  };
  explicit ObjectsTab(Options options);

  // Once per frame, before drawing: answers, due reads, saved columns.
  void update(Clock::time_point now);
  // Draws the tab into the current ImGui window.
  void draw(i18n::Language language);

  ObjectListState& list() { return list_; }
  const ContextListState& contexts() const { return contexts_; }
  // Applies one answer (public for tests).
  void apply(objects_fetch::FetchAnswer answer, Clock::time_point now);
  void apply_actions(ObjectListActions actions);
  // Sends the armed action unless one on the same object still runs.
  void confirm_pending();
  // The confirmation modal and the scale dialog of this tab, drawn by the
  // shell's dialog host after the docking area.
  void draw_dialogs(i18n::Language language);

  objects_fetch::FetchWorker& worker() { return *worker_; }

 private:
  void start_read(Clock::time_point now);
  std::optional<std::chrono::milliseconds> period() const;

  Options options_;
  std::unique_ptr<objects_fetch::FetchWorker> worker_;
  ContextListState contexts_;
  ObjectListState list_;
  std::vector<std::string> types_for_;  // contexts the type list was asked for
  std::vector<std::string> namespaces_for_;
  std::uint64_t namespaces_seq_ = 0;
  std::optional<Clock::time_point> namespaces_retry_;
  std::optional<Clock::time_point> read_started_;  // until the read's first answer
  std::chrono::milliseconds namespaces_backoff_{0};
  std::string rows_key_;  // scope of the rows held, for the problems-only rule
  i18n::Language language_ = i18n::Language::En;  // of the last frame drawn
};

}  // namespace quillfen::objects
