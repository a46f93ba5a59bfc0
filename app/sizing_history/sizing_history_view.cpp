#include "app/sizing_history/sizing_history_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cstdlib>

#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/history/bridge_query.hpp"

namespace quillfen::sizing_history {

namespace {

using diag_logic::SizingVerdict;
using i18n::tr;

constexpr std::uint64_t kWindows[] = {604'800, 2'592'000, 7'776'000};
constexpr auto kReloadAfter = std::chrono::seconds(600);

struct VerdictLook {
  const char* label;
  const char* why;
};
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

void small(std::string_view text, ImU32 colour, bool wrap = true) {
  widgets::text(text, fonts::small(), colour, wrap);
}

std::string recommendation_text(const SizingRow& r) {
  if (!r.suggestion) return "—";
  return fmt::format("{}m · {} / {}", std::llround(r.suggestion->cpu_request_millicores),
                     diag_logic::memory_quantity(r.suggestion->memory_request_bytes),
                     diag_logic::memory_quantity(r.suggestion->memory_limit_bytes));
}

void start_load_if_due(SizingViewState& s, SizingRequest request) {
  const auto now = std::chrono::steady_clock::now();
  const bool same = s.request && *s.request == request;
  if (same && (s.in_flight || (s.started && now - *s.started < kReloadAfter))) return;
  if (!same) s.answer.reset();  // a periodic reload keeps the answer on screen
  s.request = std::move(request);
  s.started = now;
  s.in_flight = true;
  s.pending = load_sizing(*s.request);
}

void take_answer(SizingViewState& s) {
  if (!s.in_flight) return;
  auto got = s.pending.try_recv();
  if (got) {
    s.answer = std::move(*got);
    s.in_flight = false;
  } else if (got.error() == bg::Pending::Disconnected) {
    s.in_flight = false;
  }
}

void controls_row(i18n::Language lang, SizingViewState& s) {
  ImGui::PushFont(fonts::small());
  for (std::uint64_t w : kWindows) {
    if (widgets::selectable_button(w == s.window, diag_logic::window_text(lang, w)).clicked)
      s.window = w;
    ImGui::SameLine(0, 4);
  }
  ImGui::TextDisabled("|");
  ImGui::SameLine(0, 4);
  if (widgets::selectable_button(s.resource == SizingResource::Cpu, tr(lang, "diagCpu")).clicked)
    s.resource = SizingResource::Cpu;
  ImGui::SameLine(0, 4);
  if (widgets::selectable_button(s.resource == SizingResource::Memory, tr(lang, "diagMemory"))
          .clicked)
    s.resource = SizingResource::Memory;
  ImGui::PopFont();
  ImGui::SameLine(0, 12);
  widgets::small_muted_label(tr(lang, "sizingHistoryHint"));
}

// A sortable header: strong with a triangle when sorted by, muted otherwise.
void header_cell(i18n::Language lang, SizingViewState& s, int column, const char* key) {
  const auto& p = palette::current_palette();
  const bool current = s.sort_column == column;
  ImGui::PushFont(current ? fonts::get(fonts::Face::Bold, fonts::kSmall) : fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Text, current ? p.text.vec4() : p.muted.vec4());
  const bool clicked =
      ImGui::Selectable(tr(lang, key).data(), false, 0, ImGui::CalcTextSize(tr(lang, key).data()));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (current) {
    ImGui::SameLine(0, 4);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float y = at.y + 4;
    if (s.descending)
      dl->AddTriangleFilled(ImVec2(at.x, y), ImVec2(at.x + 8, y), ImVec2(at.x + 4, y + 5),
                            p.muted.u32());
    else
      dl->AddTriangleFilled(ImVec2(at.x + 4, y), ImVec2(at.x + 8, y + 5), ImVec2(at.x, y + 5),
                            p.muted.u32());
    ImGui::Dummy(ImVec2(8, 8));
  }
  if (!clicked) return;
  if (current) {
    s.descending = !s.descending;
  } else {
    s.sort_column = column;
    s.descending = !(column == 0 || column == 5);
  }
}

}  // namespace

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

std::optional<std::string> yaml_note(i18n::Language lang, const diagnostics::DiagPodRow& pod) {
  if (pod.containers < 2) return std::nullopt;
  return i18n::tr_args(lang, "sizingYamlNote", {{"count", std::to_string(pod.containers)}});
}

std::optional<std::size_t> sizing_table(i18n::Language lang, SizingViewState& s,
                                        const std::vector<SizingRow>& rows, float height) {
  const auto& p = palette::current_palette();
  std::optional<std::size_t> clicked;
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit |
                                ImGuiTableFlags_BordersInnerV;
  if (!ImGui::BeginTable("diag-sizing-history-table", 8, flags, ImVec2(0, height))) return clicked;
  // Columns as wide as their header and their widest usual cell; the
  // header row alone does not widen a column that fits its cells.
  static constexpr std::pair<const char*, float> kColumns[] = {
      {"sizingColPod", 250},         {"sizingColCpu", 100},           {"sizingColCpuRequest", 60},
      {"sizingColMemory", 130},      {"sizingColMemoryRequest", 130}, {"sizingColVerdict", 150},
      {"sizingColRecommended", 170}, {"sizingColSavingMemory", 80}};
  ImGui::PushFont(fonts::get(fonts::Face::Bold, fonts::kSmall));
  for (const auto& [key, least] : kColumns)
    ImGui::TableSetupColumn(key, ImGuiTableColumnFlags_WidthFixed,
                            std::max(least, ImGui::CalcTextSize(tr(lang, key).data()).x + 14));
  ImGui::PopFont();
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 20);
  static constexpr std::pair<int, const char*> kHeaders[] = {
      {0, "sizingColPod"},    {1, "sizingColCpu"},           {2, "sizingColCpuRequest"},
      {3, "sizingColMemory"}, {4, "sizingColMemoryRequest"}, {5, "sizingColVerdict"}};
  for (const auto& [column, key] : kHeaders) {
    ImGui::TableNextColumn();
    ImGui::PushID(column);
    header_cell(lang, s, column, key);
    ImGui::PopID();
  }
  ImGui::TableNextColumn();
  small(tr(lang, "sizingColRecommended"), p.muted.u32(), false);
  ImGui::TableNextColumn();
  header_cell(
      lang, s, 6,
      s.resource == SizingResource::Memory ? "sizingColSavingMemory" : "sizingColSavingCpu");

  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const SizingRow& r = rows[static_cast<std::size_t>(i)];
      const auto& pod = *r.pod;
      const auto& h = *r.history;
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      const bool selected = s.selected && s.selected->context == pod.context &&
                            s.selected->namespace_ == pod.namespace_ &&
                            s.selected->name == pod.name;
      ImGui::PushID(i);
      ImGui::PushFont(fonts::small());
      const std::string name = pod.namespace_ + "/" + pod.name;
      if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_SpanAllColumns))
        clicked = static_cast<std::size_t>(i);
      ImGui::PopFont();
      ImGui::PopID();
      const std::string cells[] = {diag_logic::cpu_text(h.cpu_p95_millicores) + " / " +
                                       diag_logic::cpu_text(h.cpu_max_millicores),
                                   diag_logic::cpu_text(pod.bounds.cpu_request_millicores),
                                   diag_logic::bytes_text(h.memory_p95_bytes) + " / " +
                                       diag_logic::bytes_text(h.memory_max_bytes),
                                   diag_logic::bytes_text(pod.bounds.memory_request_bytes) + " / " +
                                       diag_logic::bytes_text(pod.bounds.memory_limit_bytes)};
      for (const auto& c : cells) {
        ImGui::TableNextColumn();
        small(c, p.text.u32(), false);
      }
      ImGui::TableNextColumn();
      small(tr(lang, look_of(r.verdict).label), verdict_colour(r.verdict), false);
      ImGui::TableNextColumn();
      small(recommendation_text(r), p.text.u32(), false);
      ImGui::TableNextColumn();
      small(s.resource == SizingResource::Memory ? diag_logic::bytes_text(r.memory_freed_bytes)
                                                 : diag_logic::cpu_text(r.cpu_freed_millicores),
            p.text.u32(), false);
    }
  }
  ImGui::EndTable();
  return clicked;
}

void sizing_pod_details(i18n::Language lang, SizingViewState& s, const SizingRow* row) {
  const auto& p = palette::current_palette();
  if (!row) {
    widgets::small_muted_label(tr(lang, "sizingSelectHint"));
    return;
  }
  const auto& pod = *row->pod;
  const auto& h = *row->history;
  widgets::text(pod.name, fonts::get(fonts::Face::Mono, fonts::kBody), p.text.u32());
  widgets::small_muted_label(pod.context + " · " + pod.namespace_);
  const VerdictLook look = look_of(row->verdict);
  widgets::text(tr(lang, look.label), fonts::strong(), verdict_colour(row->verdict));
  const std::string coverage =
      diag_logic::duration_text(lang, static_cast<double>(history_query::span_seconds(h)));
  std::string why;
  if (row->verdict == SizingVerdict::NearLimit)
    why = i18n::tr_args(lang, look.why,
                        {{"peak", diag_logic::bytes_text(h.memory_max_bytes)},
                         {"limit", diag_logic::bytes_text(pod.bounds.memory_limit_bytes)}});
  else if (row->verdict == SizingVerdict::NotEnough)
    why = i18n::tr_args(lang, look.why, {{"coverage", coverage}});
  else
    why = std::string(tr(lang, look.why));
  small(why, p.muted.u32());
  ImGui::Dummy(ImVec2(0, 4));
  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kSmall);
  widgets::text(
      i18n::tr_args(lang, "sizingDetailCpu",
                    {{"p95", diag_logic::cpu_text(h.cpu_p95_millicores)},
                     {"peak", diag_logic::cpu_text(h.cpu_max_millicores)},
                     {"request", diag_logic::cpu_text(pod.bounds.cpu_request_millicores)}}),
      mono, p.text.u32());
  widgets::text(i18n::tr_args(lang, "sizingDetailMemory",
                              {{"p95", diag_logic::bytes_text(h.memory_p95_bytes)},
                               {"peak", diag_logic::bytes_text(h.memory_max_bytes)},
                               {"request", diag_logic::bytes_text(pod.bounds.memory_request_bytes)},
                               {"limit", diag_logic::bytes_text(pod.bounds.memory_limit_bytes)}}),
                mono, p.text.u32());
  widgets::small_muted_label(
      i18n::tr_args(lang, "sizingDetailCoverage",
                    {{"coverage", coverage}, {"samples", std::to_string(h.samples)}}));
  if (!row->suggestion) return;
  ImGui::Dummy(ImVec2(0, 6));
  const std::string yaml = diag_logic::sizing_yaml(*row->suggestion, yaml_note(lang, pod));
  const std::string copy_id = pod.namespace_ + "/" + pod.name;
  widgets::text(tr(lang, "sizingYamlTitle"), fonts::strong(), p.text.u32(), false);
  ImGui::SameLine(0, 10);
  ImGui::PushFont(fonts::small());
  const bool copied = s.copied == copy_id;
  if (widgets::button(tr(lang, copied ? "sizingYamlCopied" : "sizingYamlCopy"), "sizing-yaml-copy")
          .clicked) {
    ImGui::SetClipboardText(yaml.c_str());
    s.copied = copy_id;
  }
  ImGui::PopFont();
  // The YAML in a framed panel.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushFont(mono);
  const ImVec2 size = ImGui::CalcTextSize(yaml.c_str());
  ImGui::PopFont();
  const float width = std::max(size.x + 12, ImGui::GetContentRegionAvail().x);
  dl->AddRectFilled(start, ImVec2(start.x + width, start.y + size.y + 12), p.bg1.u32(), 4);
  dl->AddRect(start, ImVec2(start.x + width, start.y + size.y + 12), p.border.u32(), 4);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + 6));
  widgets::text(yaml, mono, p.text.u32(), false);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + size.y + 14));
  small(tr(lang, "sizingNoCpuLimit"), p.muted.u32());
}

void sizing_history_view(i18n::Language lang, SizingViewState& s,
                         const std::vector<std::string>& contexts,
                         const std::vector<std::string>& namespaces) {
  const auto& p = palette::current_palette();
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) s.selected.reset();
  take_answer(s);
  if (!contexts.empty()) start_load_if_due(s, SizingRequest{contexts, namespaces, s.window});
  controls_row(lang, s);
  if (!s.request) return;
  const std::string window = diag_logic::window_text(lang, static_cast<std::int64_t>(s.window));
  if (!s.answer) {
    widgets::spinner(12);
    ImGui::SameLine(0, 8);
    widgets::text(i18n::tr_args(lang, "sizingHistoryLoading", {{"window", window}}), fonts::body(),
                  p.muted.u32(), false);
    return;
  }
  const SizingAnswer& a = *s.answer;
  if (a.resolutions.empty()) {
    ImGui::Dummy(ImVec2(0, 6));
    widgets::text(tr(lang, "sizingHistoryNeedsCollector"), fonts::body(), p.text.u32());
    for (const auto& e : a.errors) small(e, p.muted.u32());
    return;
  }
  std::vector<const diagnostics::DiagPodRow*> refs;
  refs.reserve(a.pods.size());
  for (const auto& pod : a.pods) refs.push_back(&pod);
  std::vector<SizingRow> rows = diag_logic::index_rows_by_key(refs, a.records);
  if (rows.size() >= 2) diag_logic::sort_sizing_rows(rows, s.sort_column, s.descending, s.resource);

  std::size_t running = 0;
  for (const auto& pod : a.pods) running += pod.phase != "Failed" && pod.phase != "Succeeded";
  std::string labels;
  for (const auto& l : resolution_labels(lang, a.resolutions))
    labels += (labels.empty() ? "" : ", ") + l;
  if (s.in_flight) {
    widgets::spinner(12);
    ImGui::SameLine(0, 8);
  }
  widgets::small_muted_label(i18n::tr_args(
      lang, "sizingHistorySummary",
      {{"sized", std::to_string(rows.size())},
       {"window", window},
       {"resolution", labels},
       {"missing", std::to_string(running > rows.size() ? running - rows.size() : 0)}}));
  double cpu_freed = 0, memory_freed = 0;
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
                              {{"cpu", diag_logic::cpu_text(cpu_freed)},
                               {"memory", diag_logic::bytes_text(memory_freed)},
                               {"over", std::to_string(over)},
                               {"under", std::to_string(under)},
                               {"risk", std::to_string(risk)},
                               {"short", std::to_string(short_history)}}),
                fonts::strong(), p.text.u32());
  if (a.truncated) small(tr(lang, "sizingHistoryTruncated"), p.amber.u32());
  for (const auto& c : a.without_collector)
    widgets::small_muted_label(i18n::tr_args(lang, "sizingHistoryNoCollectorIn", {{"context", c}}));
  for (const auto& e : a.errors) small(e, p.muted.u32());
  ImGui::Dummy(ImVec2(0, 4));

  // The capture preset selects once, on the first frame with rows.
  if (!s.capture_select_done && !rows.empty()) {
    s.capture_select_done = true;
    if (const char* want = std::getenv("QUILLFEN_DIAG_SELECT"); want && *want)
      for (const auto& r : rows)
        if (r.pod->name.find(want) != std::string::npos) {
          s.selected = PodKey{r.pod->context, r.pod->namespace_, r.pod->name};
          break;
        }
  }
  const SizingRow* selected = nullptr;
  if (s.selected)
    for (const auto& r : rows)
      if (r.pod->context == s.selected->context && r.pod->namespace_ == s.selected->namespace_ &&
          r.pod->name == s.selected->name) {
        selected = &r;
        break;
      }

  if (rows.empty()) {
    widgets::text(tr(lang, "sizingHistoryEmpty"), fonts::body(), p.muted.u32());
    return;
  }
  const float w = ImGui::GetContentRegionAvail().x;
  const float h = ImGui::GetContentRegionAvail().y;
  const bool side = w >= 1100;
  std::optional<std::size_t> clicked;
  if (side) {
    ImGui::BeginChild("diag-sizing-history-rows", ImVec2(w - 392, std::max(h, 160.0f)));
    clicked = sizing_table(lang, s, rows, std::max(h - 8, 160.0f));
    ImGui::EndChild();
    ImGui::SameLine(0, 12);
    ImGui::BeginChild("diag-sizing-history-detail", ImVec2(0, std::max(h, 160.0f)));
    sizing_pod_details(lang, s, selected);
    ImGui::EndChild();
  } else {
    clicked = sizing_table(lang, s, rows, std::max(std::min(h * 0.5f, 320.0f), 160.0f));
    ImGui::Dummy(ImVec2(0, 6));
    sizing_pod_details(lang, s, selected);
  }
  if (clicked) {
    const auto& pod = *rows[*clicked].pod;
    s.selected = PodKey{pod.context, pod.namespace_, pod.name};
    ui::request_repaint("sizing: row selected");
  }
}

}  // namespace quillfen::sizing_history
