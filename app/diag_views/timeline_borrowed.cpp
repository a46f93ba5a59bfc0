/*
 * Reads one-time presets from the environment, turns entry text into object keys, and draws the
 * note and Retry button of a failed load. The one-time marks live in the per-id memory, so they
 * last as long as it does.
 */
#include "app/diag_views/timeline_borrowed.hpp"

#include <cstdlib>

#include "app/diag/diag_data.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/widgets.hpp"
#include "core/strict_json.hpp"

namespace quillfen::diag_views::borrowed {

std::optional<std::string> env_once(std::string_view variable, std::string_view view) {
  const std::string id = "diag-env-once/" + std::string(variable) + "/" + std::string(view);
  if (ui::memory().contains(id)) return std::nullopt;
  // Marked before the variable is read, so an unset or invalid value also uses up the one request.
  ui::memory().insert(id, true);
  const char* v = std::getenv(std::string(variable).c_str());
  if (v == nullptr || *v == 0 || !strict_json::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<DiagObjectKey> parse_object_ref(std::string_view context, std::string_view ns,
                                              std::string_view object) {
  const auto slash = object.find('/');
  // The split is at the first slash: "/web-1" gives Pod and web-1, "a/b/c" gives kind a and name
  // b/c, and "Pod/" gives none.
  if (slash == std::string_view::npos || slash + 1 >= object.size()) return std::nullopt;
  DiagObjectKey key;
  key.context = std::string(context);
  key.kind = slash == 0 ? "Pod" : std::string(object.substr(0, slash));
  key.name = std::string(object.substr(slash + 1));
  if (key.kind != "Node" && !ns.empty()) key.namespace_ = std::string(ns);
  return key;
}

DiagAction open_object_action(const DiagObjectKey& key) {
  return {DiagActionKind::Open, key};
}

void retry_button(const ViewInputs& in) {
  if (!widgets::button(i18n::tr(in.language, "diagRetry"), "diag-retry").clicked) return;
  // The scope may be null, the state may not; without a load request the click starts nothing.
  const std::optional<std::string> current = in.scope ? in.scope->current_context : std::nullopt;
  if (auto request = app_diagnostics::load_request(*in.state, current))
    app_diagnostics::begin_load(*in.state, *request);
}

void history_store_error_note(const ViewInputs& in, const std::optional<std::string>& message) {
  widgets::muted_label(i18n::tr(in.language, "diagHistoryStoreError"));
  if (message) widgets::small_muted_label(*message);
  retry_button(in);
}

}  // namespace quillfen::diag_views::borrowed
