/*
 * Shows how well pods' requests fit their measured usage over a chosen window, as totals, a log
 * chart, one pod's details and a sortable table. Each frame takes a finished background answer,
 * starts a load when the scope or window changed or the last one is old, then builds rows that
 * point into the stored answer and draws from them. Chart, table and details meet through one
 * selected-pod key in the UI memory, not through indices, so a selection survives sorting and
 * reloads. Clicks on controls and headers write to the diagnostics state, and the next pass reads
 * them. Loading has to come before drawing, because it creates the view state that the drawing
 * dereferences.
 */
#include "app/diag_views/sizing_history_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/sizing_logic.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/sizing_chart.hpp"
#include "app/diag_views/sizing_view.hpp"
#include "app/settings/settings_state.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/trend_cells.hpp"
#include "app/ui/widgets.hpp"
#include "core/history_bridge/bridge_query.hpp"

namespace quillfen::sizing_history {

namespace {

using usage::SizingVerdict;
using i18n::tr;

// The windows on offer, in seconds: 7, 30 and 90 days. A button shows as selected only on an exact
// match with the stored window.
constexpr std::int64_t kWindows[] = {604'800, 2'592'000, 7'776'000};
// Counted from the start of a load, not from its answer.
constexpr auto kReloadAfter = std::chrono::seconds(600);
// The span of the workloads' trends the table's Week / week column reads.
constexpr std::int64_t kTrendsWindowSeconds = 2'592'000;

// Both members are translation keys, not finished text. The reasons for NearLimit and NotEnough
// take arguments, which sizing_pod_details fills in.
struct VerdictLook {
  const char* label;
  const char* why;
};
// There is no default case, so a compiler that checks enum switches can point out a verdict added
// later. NotEnough leaves the switch and shares the final return with values outside the enum.
VerdictLook look_of(SizingVerdict v) {
  switch (v) {
    case SizingVerdict::NearLimit:
      return {"sizingVerdictNearLimit", "sizingWhyNearLimit"};
    case SizingVerdict::Under:
      return {"sizingVerdictUnder", "sizingWhyUnder"};
    case SizingVerdict::NoLimit:
      return {"sizingVerdictNoLimit", "sizingWhyNoLimit"};
    case SizingVerdict::Over:
      return {"sizingVerdictOver", "sizingWhyOver"};
    case SizingVerdict::Fine:
      return {"sizingVerdictFine", "sizingWhyFine"};
    case SizingVerdict::NotEnough:
      break;
  }
  return {"sizingVerdictNotEnough", "sizingWhyNotEnough"};
}

// NearLimit alone is red. Fine, NotEnough and any later verdict fall to the muted default, so a
// new verdict that needs attention must be given its own case.
ImU32 verdict_colour(SizingVerdict v) {
  const auto& p = palette::current_palette();
  switch (v) {
    case SizingVerdict::NearLimit:
      return p.red.u32();
    case SizingVerdict::Under:
    case SizingVerdict::NoLimit:
      return p.amber.u32();
    case SizingVerdict::Over:
      return p.text.u32();
    default:
      return p.muted.u32();
  }
}

// Table cells pass wrap as false: a wrapped cell would make its row taller than the others, and
// the table's clipper counts on rows of one height.
void small(std::string_view text, ImU32 colour, bool wrap = true) {
  widgets::text(text, fonts::small(), colour, wrap);
}

// The CPU request is rounded to whole millicores, so 249.6 reads "250m". The order is CPU request,
// memory request, memory limit; a row without a suggestion gets a dash.
std::string recommendation_text(const SizingRow& r) {
  if (!r.suggestion) return "—";
  return fmt::format("{}m · {} / {}", std::llround(r.suggestion->cpu_request_millicores),
                     usage::memory_quantity(r.suggestion->memory_request_bytes),
                     usage::memory_quantity(r.suggestion->memory_limit_bytes));
}

// Runs every frame and mostly returns at once. A changed request starts a load even while another
// is in flight; the old pending handle is then overwritten, so its late answer can't appear under
// the new scope or window.
void start_load_if_due(SizingViewState& s, SizingRequest request) {
  const auto now = std::chrono::steady_clock::now();
  const bool same = s.request && *s.request == request;
  // The start time also holds back retries. If a load starts at 0 s and fails at 5 s, the same
  // request is tried again from 600 s on, not on the next frame.
  if (same && (s.in_flight || (s.started && now - *s.started < kReloadAfter))) return;
  if (!same) s.answer.reset();  // a periodic reload keeps the answer on screen
  // The parameter is moved from here, so the load below has to read the stored copy.
  s.request = std::move(request);
  s.started = now;
  s.in_flight = true;
  s.pending = load_sizing(*s.request);
}

// Polls once and leaves the load in flight while nothing has arrived. A load that ends without an
// answer keeps the previous answer, if there is one.
void take_answer(SizingViewState& s) {
  if (!s.in_flight) return;
  auto got = s.pending.try_recv();
  if (got) {
    s.answer = std::move(*got);
    s.in_flight = false;
  } else if (got.error() == bg::Pending::Disconnected) {
    // Without this a failed load would count as running for good, and start_load_if_due would
    // never load the same request again.
    s.in_flight = false;
  }
}

// Only changes the state. In sizing_history_view the load check runs before this row, so a newly
// picked window is requested on the next frame.
void controls_row(i18n::Language lang, app_diagnostics::DiagnosticsState& s) {
  ImGui::PushFont(fonts::small());
  diag_views::sizing_mode_toggle(lang, s, true);
  for (std::int64_t w : kWindows) {
    if (widgets::selectable_button(w == s.sizing_window_seconds, diag_text::window_text(lang, w))
            .clicked)
      s.sizing_window_seconds = w;
    // Also runs after the last button, which keeps the separator on the same line.
    ImGui::SameLine(0, 4);
  }
  ImGui::TextDisabled("|");
  ImGui::SameLine(0, 4);
  diag_views::resource_toggle(lang, s);
  ImGui::PopFont();
  ImGui::SameLine(0, 12);
  widgets::small_muted_label(tr(lang, "sizingHistoryHint"));
}

// A sortable header: strong with a triangle when sorted by, muted otherwise.
void header_cell(i18n::Language lang, app_diagnostics::DiagnosticsState& s, int column,
                 const char* key) {
  const auto& p = palette::current_palette();
  // Taken before the click is handled, so this frame's font, colour and triangle agree; the new
  // sorting shows from the next frame.
  const bool current = s.sizing_sort_column == column;
  ImGui::PushFont(current ? fonts::get(fonts::Face::Bold, fonts::kSmall) : fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Text, current ? p.text.vec4() : p.muted.vec4());
  // The explicit size limits the click area to the label. A selectable without one would stretch
  // over the column and leave no room for the triangle beside it.
  const bool clicked =
      ImGui::Selectable(tr(lang, key).data(), false, 0, ImGui::CalcTextSize(tr(lang, key).data()));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (current) {
    ImGui::SameLine(0, 4);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float y = at.y + 4;
    if (s.sizing_sort_descending)
      dl->AddTriangleFilled(ImVec2(at.x, y), ImVec2(at.x + 8, y), ImVec2(at.x + 4, y + 5),
                            p.muted.u32());
    else
      dl->AddTriangleFilled(ImVec2(at.x + 4, y), ImVec2(at.x + 8, y + 5), ImVec2(at.x, y + 5),
                            p.muted.u32());
    // Shapes in the draw list take no room in the layout, so this reserves the triangle's space.
    ImGui::Dummy(ImVec2(8, 8));
  }
  if (!clicked) return;
  if (current) {
    s.sizing_sort_descending = !s.sizing_sort_descending;
  } else {
    s.sizing_sort_column = static_cast<std::uint8_t>(column);
    // A newly chosen column starts with the largest values first, except pod (0) and verdict (5),
    // which start ascending. Clicking memory sorts it descending, a second click ascending.
    s.sizing_sort_descending = !(column == 0 || column == 5);
  }
}

}  // namespace

// Only neighbouring repeats are merged: 5m, 5m, 1h gives two labels, while 5m, 1h, 5m gives three.
// A resolution that is not one of the three known strings, an empty one included, gets the local
// label.
std::vector<std::string> resolution_labels(
    i18n::Language lang, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& [context, resolution] : pairs) {
    const char* key = resolution == "5m"    ? "sizingResolution5m"
                      : resolution == "1h"  ? "sizingResolution1h"
                      : resolution == "raw" ? "sizingResolutionRaw"
                                            : "sizingResolutionLocal";
    std::string label(tr(lang, key));
    if (out.empty() || out.back() != label) out.push_back(std::move(label));
  }
  return out;
}

// The note is given only for pods with two or more containers, and it states their number.
std::optional<std::string> yaml_note(i18n::Language lang, const diagnostics::DiagPodRow& pod) {
  if (pod.containers < 2) return std::nullopt;
  return i18n::tr_args(lang, "sizingYamlNote", {{"count", std::to_string(pod.containers)}});
}

// Reports the clicked and hovered rows as indices into the given rows and leaves acting on them to
// the caller. They hold only for this order of rows, so the caller has to use them before it sorts
// or rebuilds the list.
TableOutcome sizing_table(i18n::Language lang, app_diagnostics::DiagnosticsState& s,
                          const std::vector<SizingRow>& rows, float height,
                          std::span<const UsageTrend> trends) {
  const auto& p = palette::current_palette();
  TableOutcome out;
  const auto stored = diag_views::stored_row_key(ui::memory(), diag_views::kSizingSelectedId);
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                ImGuiTableFlags_BordersInnerV;
  // ImGui wants EndTable only after a BeginTable that returned true, so this return must skip it.
  if (!ImGui::BeginTable("diag-sizing-history-table", 9, flags, ImVec2(0, height))) return out;
  // Columns as wide as their header and their widest usual cell; the
  // header row alone does not widen a column that fits its cells.
  static constexpr std::pair<const char*, float> kColumns[] = {
      {"sizingColPod", 250},         {"sizingColCpu", 100},           {"sizingColCpuRequest", 60},
      {"sizingColMemory", 130},      {"sizingColMemoryRequest", 130}, {"sizingColVerdict", 150},
      {"trendsColumn", 150},         {"sizingColRecommended", 170},   {"sizingColSavingMemory", 80}};
  // Widths are measured in bold because the sorted header is drawn bold. The 14 added points hold
  // the triangle and its gap (8 + 4). A 90-point header in the CPU request column gives 104
  // instead of the minimum 60; a 40-point one gives 54 and keeps 60.
  ImGui::PushFont(fonts::get(fonts::Face::Bold, fonts::kSmall));
  for (const auto& [key, least] : kColumns)
    ImGui::TableSetupColumn(key, ImGuiTableColumnFlags_WidthFixed,
                            std::max(least, ImGui::CalcTextSize(tr(lang, key).data()).x + 14));
  ImGui::PopFont();
  // Keeps the header row in place while the rows scroll; ImGui needs this before the first row.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 20);
  // The numbers are the sort ids kept in the state; for these six they equal the table position.
  static constexpr std::pair<int, const char*> kHeaders[] = {
      {0, "sizingColPod"},    {1, "sizingColCpu"},           {2, "sizingColCpuRequest"},
      {3, "sizingColMemory"}, {4, "sizingColMemoryRequest"}, {5, "sizingColVerdict"}};
  for (const auto& [column, key] : kHeaders) {
    ImGui::TableNextColumn();
    // Keeps the ids apart even if two headers translate to the same text.
    ImGui::PushID(column);
    header_cell(lang, s, column, key);
    ImGui::PopID();
  }
  ImGui::TableNextColumn();
  small(tr(lang, "trendsColumn"), p.muted.u32(), false);
  if (ImGui::IsItemHovered()) widgets::tooltip(tr(lang, "trendsColumnHint"));
  ImGui::TableNextColumn();
  small(tr(lang, "sizingColRecommended"), p.muted.u32(), false);
  ImGui::TableNextColumn();
  // Sort id 6 sits in the ninth table column: the two columns before it can't be sorted and have
  // no id, so ids and positions part here.
  header_cell(
      lang, s, 6,
      s.sizing_show_memory ? "sizingColSavingMemory" : "sizingColSavingCpu");

  // Only the rows in view are built, which keeps long lists cheap.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const SizingRow& r = rows[static_cast<std::size_t>(i)];
      const auto& pod = *r.pod;
      const auto& h = *r.history;
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // With nothing selected the stored key is empty and matches no row.
      const bool selected = stored == diag_views::sizing_item_key(pod);
      // Pods in two contexts can share namespace and name, so the visible text alone would not be
      // a unique id.
      ImGui::PushID(i);
      ImGui::PushFont(fonts::small());
      const std::string name = pod.namespace_ + "/" + pod.name;
      if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_SpanAllColumns))
        out.clicked = static_cast<std::size_t>(i);
      if (ImGui::IsItemHovered()) out.hovered = static_cast<std::size_t>(i);
      diag_views::object_context_menu(lang, s, diag_views::sizing_row_key(pod));
      ImGui::PopFont();
      ImGui::PopID();
      // In the order of table columns 1 to 4: CPU p95 / peak, CPU request, memory p95 / peak,
      // memory request / limit. A change here has to go with kColumns and the headers.
      const std::string cells[] = {diag_text::cpu_text(h.cpu_p95_millicores) + " / " +
                                       diag_text::cpu_text(h.cpu_max_millicores),
                                   diag_text::cpu_text(pod.bounds.cpu_request_millicores),
                                   diag_text::bytes_text(h.memory_p95_bytes) + " / " +
                                       diag_text::bytes_text(h.memory_max_bytes),
                                   diag_text::bytes_text(pod.bounds.memory_request_bytes) + " / " +
                                       diag_text::bytes_text(pod.bounds.memory_limit_bytes)};
      for (const auto& c : cells) {
        ImGui::TableNextColumn();
        small(c, p.text.u32(), false);
      }
      ImGui::TableNextColumn();
      small(tr(lang, look_of(r.verdict).label), verdict_colour(r.verdict), false);
      ImGui::TableNextColumn();
      {
        // The workload's week against the week before, or its memory growth.
        std::optional<widgets::TrendStats> figures;
        // A pod without a workload trend leaves the figures empty, and the cell is still drawn so
        // the later columns keep their place.
        if (const UsageTrend* t = diag_logic::find_pod_trend(trends, pod)) {
          const auto& limit = pod.bounds.memory_limit_bytes;
          // Whether a limit exists is passed separately, because the 0 that stands in for a
          // missing one would otherwise read as a limit of zero.
          figures = diag_logic::usage_trend(*t, limit.has_value(), limit.value_or(0));
        }
        const auto [text, colour] = widgets::trend_cell(lang, figures, s.sizing_show_memory);
        small(text, colour.u32(), false);
      }
      ImGui::TableNextColumn();
      small(recommendation_text(r), p.text.u32(), false);
      ImGui::TableNextColumn();
      const double freed = s.sizing_show_memory ? r.memory_freed_bytes : r.cpu_freed_millicores;
      // Written as a negation so that NaN gets the dash too, along with zero and negative savings.
      small(!(freed > 0)           ? std::string("—")
            : s.sizing_show_memory ? diag_text::bytes_text(freed)
                                   : diag_text::cpu_text(freed),
            p.text.u32(), false);
    }
  }
  ImGui::EndTable();
  return out;
}

std::vector<std::string> outdated_lines(i18n::Language lang, const SizingAnswer& answer) {
  std::vector<std::string> out;
  for (const auto& c : answer.outdated)
    out.push_back(i18n::tr_args(lang, "sizingHistoryOutdated", {{"context", c}}));
  return out;
}

std::vector<std::string> local_cut_lines(i18n::Language lang, const SizingAnswer& answer) {
  std::vector<std::string> out;
  for (const auto& c : answer.local_cut)
    out.push_back(i18n::tr_args(lang, "sizingLocalTruncated",
                                {{"context", c.context},
                                 {"read", std::to_string(c.read)},
                                 {"unread", std::to_string(c.unread)}}));
  return out;
}

// Counts pods that have not finished, takes off the running ones a cut local read did not reach,
// then those with a row. Of 12 pods with 2 finished, 3 unread and 5 sized, 12 - 2 - 3 - 5 = 2
// remain. Both subtractions stop at zero, since an unsigned count would wrap to a huge number.
std::size_t pods_without_history(const SizingAnswer& answer, std::size_t sized) {
  std::size_t running = 0;
  for (const auto& pod : answer.pods) running += pod.phase != "Failed" && pod.phase != "Succeeded";
  for (const auto& c : answer.local_cut) running -= std::min(running, c.unread_running);
  return running > sized ? running - sized : 0;
}

// Has to be empty for a null trend: sizing_pod_details dereferences the trend only when it gets a
// line.
std::optional<std::string> workload_line(i18n::Language lang, const UsageTrend* trend) {
  if (!trend) return std::nullopt;
  return i18n::tr_args(lang, "trendsWorkload",
                       {{"workload", trend->name}, {"replicas", std::to_string(trend->replicas)}});
}

// A null row means nothing is selected and shows only a hint. A row that is given must have its
// pod and history set, as both are dereferenced unchecked.
void sizing_pod_details(i18n::Language lang, SizingViewState& s, const SizingRow* row,
                        std::span<const UsageTrend> trends) {
  const auto& p = palette::current_palette();
  if (!row) {
    widgets::small_muted_label(tr(lang, "sizingSelectHint"));
    return;
  }
  const auto& pod = *row->pod;
  const auto& h = *row->history;
  widgets::text(pod.name, fonts::get(fonts::Face::MonoBold, fonts::kBody), p.text.u32());
  widgets::small_muted_label(pod.context + " · " + pod.namespace_);
  const VerdictLook look = look_of(row->verdict);
  widgets::text(tr(lang, look.label), fonts::strong(), verdict_colour(row->verdict));
  const std::string coverage =
      diag_text::duration_text(lang, static_cast<double>(history_query::span_seconds(h)));
  std::string why;
  // These two verdicts have reasons with placeholders: peak and limit, or the time covered. The
  // others are shown as translated.
  if (row->verdict == SizingVerdict::NearLimit)
    why = i18n::tr_args(lang, look.why,
                        {{"peak", diag_text::bytes_text(h.memory_max_bytes)},
                         {"limit", diag_text::bytes_text(pod.bounds.memory_limit_bytes)}});
  else if (row->verdict == SizingVerdict::NotEnough)
    why = i18n::tr_args(lang, look.why, {{"coverage", coverage}});
  else
    why = std::string(tr(lang, look.why));
  small(why, p.muted.u32());
  ImGui::Dummy(ImVec2(0, 4));
  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kSmall);
  widgets::text(
      i18n::tr_args(lang, "sizingDetailCpu",
                    {{"p95", diag_text::cpu_text(h.cpu_p95_millicores)},
                     {"peak", diag_text::cpu_text(h.cpu_max_millicores)},
                     {"request", diag_text::cpu_text(pod.bounds.cpu_request_millicores)}}),
      mono, p.text.u32());
  widgets::text(i18n::tr_args(lang, "sizingDetailMemory",
                              {{"p95", diag_text::bytes_text(h.memory_p95_bytes)},
                               {"peak", diag_text::bytes_text(h.memory_max_bytes)},
                               {"request", diag_text::bytes_text(pod.bounds.memory_request_bytes)},
                               {"limit", diag_text::bytes_text(pod.bounds.memory_limit_bytes)}}),
                mono, p.text.u32());
  widgets::small_muted_label(
      i18n::tr_args(lang, "sizingDetailCoverage",
                    {{"coverage", coverage}, {"samples", std::to_string(h.samples)}}));
  // The pod's workload: this week against the last, or its memory growth.
  const UsageTrend* trend = diag_logic::find_pod_trend(trends, pod);
  if (auto line = workload_line(lang, trend)) {
    ImGui::Dummy(ImVec2(0, 4));
    widgets::small_muted_label(*line);
    const auto& limit = pod.bounds.memory_limit_bytes;
    widgets::trend_row(lang, diag_logic::usage_trend(*trend, limit.has_value(), limit.value_or(0)),
                       false);
  }
  // Everything below needs a suggestion; without one the details end with the measurements.
  if (!row->suggestion) return;
  ImGui::Dummy(ImVec2(0, 6));
  const std::string yaml = usage::sizing_yaml(*row->suggestion, yaml_note(lang, pod));
  const std::string copy_id = pod.namespace_ + "/" + pod.name;
  widgets::text(tr(lang, "sizingYamlTitle"), fonts::strong(), p.text.u32(), false);
  ImGui::SameLine(0, 10);
  ImGui::PushFont(fonts::small());
  // Remembers which pod was copied last, so the changed label doesn't carry over to a differently
  // named pod selected afterwards.
  const bool copied = s.copied == copy_id;
  if (widgets::button(tr(lang, copied ? "sizingYamlCopied" : "sizingYamlCopy"), "sizing-yaml-copy")
          .clicked) {
    ImGui::SetClipboardText(yaml.c_str());
    s.copied = copy_id;
  }
  ImGui::PopFont();
  // The YAML in a framed panel.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The panel is drawn before its text because the draw list paints in order. The text is
  // therefore measured first, in the same mono font it is drawn with.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushFont(mono);
  const ImVec2 size = ImGui::CalcTextSize(yaml.c_str());
  ImGui::PopFont();
  // Wide enough for the text plus 6 points on each side, otherwise the full available width. Text
  // of 200 by 90 with 400 available gives a panel of 400 by 102.
  const float width = std::max(size.x + 12, ImGui::GetContentRegionAvail().x);
  dl->AddRectFilled(start, ImVec2(start.x + width, start.y + size.y + 12), p.bg1.u32(), 4);
  dl->AddRect(start, ImVec2(start.x + width, start.y + size.y + 12), p.border.u32(), 4);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + 6));
  widgets::text(yaml, mono, p.text.u32(), false);
  // Returns to the left edge 2 points below the panel, undoing the inner offset of the text.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + size.y + 14));
  small(tr(lang, "sizingNoCpuLimit"), p.muted.u32());
}

// Creates the view state on first use, so callers may dereference it afterwards. The answer is
// taken before the due check: one that arrives just as the request changes is stored and then
// dropped, never shown for the new request. Without contexts no load starts, but a running one can
// still finish.
void ensure_sizing_load(app_diagnostics::DiagnosticsState& state,
                        const std::vector<std::string>& contexts,
                        const std::vector<std::string>& namespaces) {
  if (!state.sizing_history) state.sizing_history = std::make_shared<SizingViewState>();
  SizingViewState& s = *state.sizing_history;
  take_answer(s);
  // A negative window is raised to 0 first; converted directly to unsigned, -1 would become an
  // enormous span.
  if (!contexts.empty())
    start_load_if_due(s, SizingRequest{contexts, namespaces,
                                       static_cast<std::uint64_t>(std::max<std::int64_t>(
                                           state.sizing_window_seconds, 0))});
}

// The alone flag picks the layout: heights follow the free space and the details may sit beside
// the chart; otherwise the heights are fixed and everything is stacked.
void sizing_history_view(i18n::Language lang, app_diagnostics::DiagnosticsState& state,
                         const std::vector<std::string>& contexts,
                         const std::vector<std::string>& namespaces, bool alone) {
  const auto& p = palette::current_palette();
  auto& mem = ui::memory();
  // Done before the stored key is read below, so Escape already empties the details in this frame.
  diag_views::clear_selection_on_escape(mem, diag_views::kSizingSelectedId,
                                        ui::key_pressed(ImGuiKey_Escape));
  ensure_sizing_load(state, contexts, namespaces);
  // The workloads' weekly trends of the same scope, for the table's trend
  // column, load beside the sizing in the diagnostics state's own slot, over
  // the last 30 days whatever the sizing window: the column compares recent
  // weeks.
  const bool trends_load = state.data.runtime && !contexts.empty();
  if (trends_load)
    app_diagnostics::ensure_trends_load(state, false, {contexts, namespaces, kTrendsWindowSeconds});
  SizingViewState& s = *state.sizing_history;
  controls_row(lang, state);
  // Reached when no context has been given yet, since only then has no load been requested.
  if (!s.request) return;
  // Taken from the request, not from the state: a click in the controls above may just have
  // changed the state to 90 days while the answer on screen still covers 30.
  const std::string window =
      diag_text::window_text(lang, static_cast<std::int64_t>(s.request->window));
  if (!s.answer) {
    widgets::spinner(12);
    ImGui::SameLine(0, 8);
    widgets::text(i18n::tr_args(lang, "sizingHistoryLoading", {{"window", window}}), fonts::body(),
                  p.muted.u32(), false);
    return;
  }
  // The rows, points and selection below hold pointers into this answer, so it must not be
  // replaced before the frame ends.
  const SizingAnswer& a = *s.answer;
  // Stays empty until the trends have arrived; the sizing does not wait for them.
  std::span<const UsageTrend> trends;
  if (trends_load) {
    const auto& slot = app_diagnostics::trends_slot(state, false);
    if (slot.request && slot.answer) {
      trends = slot.answer->trends;
      widgets::trends_outdated_notice(lang, slot.answer->outdated, slot.answer->errors);
    }
  }
  // No context reported a resolution, so there is no history to size from. The notices and a
  // button to the collector settings replace the chart and table.
  if (a.resolutions.empty()) {
    ImGui::Dummy(ImVec2(0, 6));
    if (s.in_flight) {
      widgets::spinner(12);
      ImGui::SameLine(0, 8);
    }
    widgets::text(tr(lang, "sizingHistoryNeedsCollector"), fonts::body(), p.text.u32());
    for (const auto& line : outdated_lines(lang, a)) widgets::text(line, fonts::body(), p.amber.u32());
    for (const auto& e : a.errors) small(e, p.muted.u32());
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushFont(fonts::small());
    if (widgets::button(tr(lang, "sizingHistoryOpenCollector"), "sizing-open-collector").clicked)
      settings::request_open_collector();
    ImGui::PopFont();
    return;
  }
  std::vector<const diagnostics::DiagPodRow*> refs;
  refs.reserve(a.pods.size());
  for (const auto& pod : a.pods) refs.push_back(&pod);
  std::vector<SizingRow> rows = usage::index_rows_by_key(refs, a.records);
  const auto resource = state.sizing_show_memory ? SizingResource::Memory : SizingResource::Cpu;
  // Sorting comes before the selection is looked up, because that pointer and the table's indices
  // refer to places in this list.
  if (rows.size() >= 2)
    usage::sort_sizing_rows(rows, state.sizing_sort_column, state.sizing_sort_descending, resource);

  std::string labels;
  for (const auto& l : resolution_labels(lang, a.resolutions))
    labels += (labels.empty() ? "" : ", ") + l;
  if (s.in_flight) {
    widgets::spinner(12);
    ImGui::SameLine(0, 8);
  }
  widgets::small_muted_label(
      i18n::tr_args(lang, "sizingHistorySummary",
                    {{"sized", std::to_string(rows.size())},
                     {"window", window},
                     {"resolution", labels},
                     {"missing", std::to_string(pods_without_history(a, rows.size()))}}));
  double cpu_freed = 0, memory_freed = 0;
  // NearLimit and NoLimit are counted together as risk, and Fine is not counted. Ten rows with 3
  // Over, 1 NearLimit, 2 NoLimit and 4 Fine give over 3 and risk 3.
  std::size_t over = 0, under = 0, risk = 0, short_history = 0;
  for (const auto& r : rows) {
    cpu_freed += r.cpu_freed_millicores;
    memory_freed += r.memory_freed_bytes;
    over += r.verdict == SizingVerdict::Over;
    under += r.verdict == SizingVerdict::Under;
    risk += r.verdict == SizingVerdict::NearLimit || r.verdict == SizingVerdict::NoLimit;
    short_history += r.verdict == SizingVerdict::NotEnough;
  }
  widgets::text(i18n::tr_args(lang, "sizingTotals",
                              {{"cpu", diag_text::cpu_text(cpu_freed)},
                               {"memory", diag_text::bytes_text(memory_freed)},
                               {"over", std::to_string(over)},
                               {"under", std::to_string(under)},
                               {"risk", std::to_string(risk)},
                               {"short", std::to_string(short_history)}}),
                fonts::strong(), p.text.u32());
  if (a.truncated) small(tr(lang, "sizingHistoryTruncated"), p.amber.u32());
  for (const auto& line : local_cut_lines(lang, a)) small(line, p.amber.u32());
  for (const auto& line : outdated_lines(lang, a)) small(line, p.amber.u32());
  for (const auto& c : a.without_collector)
    widgets::small_muted_label(i18n::tr_args(lang, "sizingHistoryNoCollectorIn", {{"context", c}}));
  for (const auto& e : a.errors) small(e, p.muted.u32());
  ImGui::Dummy(ImVec2(0, 4));

  // The capture preset selects once, on the first frame with rows.
  if (!rows.empty())
    if (auto want = diag_views::env_once(mem, "QUILLFEN_DIAG_SELECT", "sizing")) {
      std::vector<const diagnostics::DiagPodRow*> sized;
      for (const auto& r : rows) sized.push_back(r.pod);
      diag_views::select_first_named(mem, sized, *want);
    }
  // Read after the preset, so a pod it selects is shown in the same frame.
  const auto stored = diag_views::stored_row_key(mem, diag_views::kSizingSelectedId);
  // Stays null when the stored pod has no row in this answer. The key itself is kept, so the pod
  // is selected again if a later answer has it.
  const SizingRow* selected = nullptr;
  for (const auto& r : rows)
    if (stored == diag_views::sizing_item_key(*r.pod)) {
      selected = &r;
      break;
    }

  if (rows.empty()) {
    widgets::text(tr(lang, "sizingHistoryEmpty"), fonts::body(), p.muted.u32());
    return;
  }
  // The chart: each pod's 95th percentile over the window against its
  // request of the chosen resource.
  std::vector<diag_views::SizingPoint> points;
  points.reserve(rows.size());
  for (const auto& r : rows) {
    const double usage = state.sizing_show_memory ? r.history->memory_p95_bytes : r.history->cpu_p95_millicores;
    const auto request = state.sizing_show_memory ? r.pod->bounds.memory_request_bytes
                                                  : r.pod->bounds.cpu_request_millicores;
    // Logarithmic axes can't place zero or less, and NaN fails the comparisons. Pods skipped here
    // are still listed in the table.
    if (usage > 0 && request && *request > 0 && std::isfinite(usage) && std::isfinite(*request))
      points.push_back({r.pod, usage, *request});
  }
  const bool memory = state.sizing_show_memory;
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = ImGui::GetContentRegionAvail().y;
  // From 1100 points on, the details stand beside the chart and 392 points are kept for them and
  // the gap: a width of 1200 leaves the chart 808. Below that the chart takes the full width up to
  // 720.
  const bool side = alone && w >= 1100;
  const float chart_width = side ? w - 392 : std::min(w, 720.0f);
  // A free height of 1000 gives 420; one of 500 would give 210 and is raised to 240.
  const float chart_height = alone ? std::max(0.42f * h, 240.0f) : 260.0f;
  auto chart_column = [&] {
    if (points.empty()) {
      widgets::muted_label(tr(lang, "diagSizingEmptyNoRequest"));
      return;
    }
    diag_views::SizingChartArgs args;
    args.language = lang;
    args.points = points;
    args.format_value = [memory](double v) {
      return memory ? diag_text::bytes_text(v) : diag_text::cpu_text(v);
    };
    args.width = chart_width;
    args.height = chart_height;
    // Each resource has its own zoom, since a window over bytes means nothing on a millicore axis.
    args.zoom_id = diag_views::sizing_zoom_id("diag-sizing-history-zoom", memory);
    args.x_title_key = "sizingAxisP95";
    // The index counts points, not rows. If row 1 has no request, point 1 is row 2, so the pod has
    // to be taken from the points.
    if (auto c = diag_views::sizing_chart(args); c && *c < points.size())
      diag_views::sizing_selection(mem, state.pending_actions, *points[*c].pod);
  };
  if (side) {
    ImGui::BeginGroup();
    chart_column();
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginChild("diag-sizing-history-detail", ImVec2(0, chart_height));
    sizing_pod_details(lang, s, selected, trends);
    ImGui::EndChild();
  } else {
    chart_column();
    ImGui::Dummy(ImVec2(0, 4));
    sizing_pod_details(lang, s, selected, trends);
  }
  ImGui::Dummy(ImVec2(0, 6));
  // Leaves 30 points free below the table but never goes under 160: 500 available gives 470, and
  // 150 gives 160.
  const float table_height =
      alone ? std::max(ImGui::GetContentRegionAvail().y - 30, 160.0f) : 320.0f;
  const TableOutcome t = sizing_table(lang, state, rows, table_height, trends);
  // The chart and details are already drawn at this point, so the repaint is what brings the new
  // selection onto the screen.
  if (t.clicked && *t.clicked < rows.size()) {
    diag_views::sizing_selection(mem, state.pending_actions, *rows[*t.clicked].pod);
    ui::request_repaint("sizing: row selected");
  }
  // Passes the hovered pod to the chart through the memory. Removing the entry otherwise keeps a
  // pod from staying marked after the pointer has left the table.
  if (t.hovered && *t.hovered < rows.size())
    mem.insert(diag_views::kSizingListHoverId, diag_views::sizing_item_key(*rows[*t.hovered].pod));
  else
    mem.remove(diag_views::kSizingListHoverId);
}

}  // namespace quillfen::sizing_history
