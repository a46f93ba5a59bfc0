/*
 * Draws the pod metrics tab, one pass per frame, from the state that the poll has just refreshed.
 * Without a pod it shows a hint; otherwise a header and the window buttons come first, then
 * exactly one of a spinner, a failure notice or the scrolling charts with the container table.
 * Most drawing only reads the state; a click on another window is what changes it here, by
 * starting a new history load. The pod's points are split into a CPU and a memory chart that share
 * their time stamps.
 */
#include "app/pod_metrics/pod_metrics_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include "app/metrics_server/assistant.hpp"
#include "app/ui/chart_text.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/local_clock.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/quantity.hpp"

namespace quillfen::pod_metrics {

namespace {

using i18n::tr;

// In seconds: 1 hour, 6 hours, 1 day, 7 days, 30 days and 90 days. A new state's window of 3600
// matches the first button.
constexpr std::uint64_t kWindows[] = {3600, 21'600, 86'400, 604'800, 2'592'000, 7'776'000};

// Turns 0 and negative amounts into none, the form the chart expects; a limit of 0 would otherwise
// give a grid spacing of half of 0.
std::optional<double> declared(std::optional<double> v) {
  return v && *v > 0 ? v : std::nullopt;
}

void caption(std::string_view text) {
  widgets::text(text, fonts::small(), palette::current_palette().muted.u32(), false);
}

void same_line() {
  ImGui::SameLine(0, 8);
}

// Needs a selected pod. The line ends with one of two hints: that a reading is running, or when
// the next one starts.
void header_row(i18n::Language lang, const PodMetricsState& state) {
  const auto& pal = palette::current_palette();
  widgets::text(tr(lang, "podMetrics"), fonts::heading(), pal.text.u32(), false);
  same_line();
  widgets::text(state.pod->name, fonts::get(fonts::Face::Mono, fonts::kBody), pal.text.u32(),
                false);
  same_line();
  widgets::text(state.pod->namespace_, fonts::get(fonts::Face::Mono, fonts::kSmall),
                pal.muted.u32(), false);
  same_line();
  widgets::text(state.pod->context, fonts::get(fonts::Face::Mono, fonts::kSmall), pal.muted.u32(),
                false);
  if (state.last_update) {
    same_line();
    caption(fmt::format("{}: {}", tr(lang, "lastUpdate"), *state.last_update));
  }
  if (state.fetch_in_flight) {
    same_line();
    caption(tr(lang, "refreshing"));
    return;
  }
  // After a failure, or before any reading has started, no next time is promised.
  if (state.metrics_error || !state.last_fetch) return;
  const auto elapsed = Clock::now() - *state.last_fetch;
  // An overdue reading would give a negative rest, so it is held at zero and the next check then
  // leaves the hint out.
  const auto left = std::max(Clock::duration::zero(), state.poll_interval - elapsed);
  if (left < std::chrono::seconds(1)) return;
  // The time of the next reading, not a countdown: a countdown would redraw
  // the whole tab, charts and all, every second while nothing changes.
  const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  // The rest is measured on the steady clock and added to the wall clock: 9 s left at 14:00:00
  // shows 14:00:09. Both move together, so the text stays nearly the same from frame to frame.
  same_line();
  caption(i18n::tr_args(lang, "metricsNextReadingAt",
                        {{"time", local_clock::text(wall_clock_ms() + left_ms, "%H:%M:%S")}}));
}

// Each item here leaves the line open for the next one, so the row must be closed at the end
// whatever was drawn.
void history_row(i18n::Language lang, PodMetricsState& state) {
  for (std::uint64_t w : kWindows) {
    ImGui::PushFont(fonts::small());
    const bool clicked =
        widgets::selectable_button(w == state.history_window_secs, chart_text::window_text(lang, w))
            .clicked;
    ImGui::PopFont();
    // A click on the window already chosen starts no load. The new window is stored first because
    // load_history passes it on.
    if (clicked && w != state.history_window_secs) {
      state.history_window_secs = w;
      load_history(state);
    }
    ImGui::SameLine(0, 4);
  }
  // Until the first data arrives the tab draws its own larger spinner, so this one is left out.
  if (state.history_loading && !state.loading) {
    widgets::spinner(12);
    ImGui::SameLine(0, 8);
  }
  const std::string window = chart_text::window_text(lang, state.history_window_secs);
  switch (state.history_state) {
    // No history answer has been applied yet, so there is nothing to say about it.
    case HistoryState::NotLoaded:
      break;
    case HistoryState::NoStoredHistory:
      caption(tr(lang, "metricsHistoryUnavailable"));
      break;
    case HistoryState::Loaded:
      caption(state.history_points.empty()
                  ? i18n::tr_args(lang, "metricsHistoryEmpty", {{"window", window}})
                  : i18n::tr_args(lang, "metricsHistoryStored",
                                  {{"count", std::to_string(state.history_points.size())},
                                   {"window", window}}));
      break;
  }
  if (state.cluster_history.kind == ClusterHistoryKind::Included) {
    ImGui::SameLine(0, 8);
    caption(tr(lang, "metricsHistoryCluster"));
  } else if (state.cluster_history.kind == ClusterHistoryKind::ClusterUnavailable) {
    ImGui::SameLine(0, 8);
    caption(i18n::tr_args(lang, "metricsHistoryClusterError",
                          {{"reason", state.cluster_history.reason}}));
    // The hover test refers to the item drawn last, so it must directly follow the caption with
    // the reason.
    if (ImGui::IsItemHovered()) widgets::tooltip(state.cluster_history.reason);
  }
  // With no caption drawn, the line is still open after the last button or the spinner; this ends
  // it so that the separator starts below. A caption ends the line by itself.
  if (state.history_state == HistoryState::NotLoaded &&
      state.cluster_history.kind == ClusterHistoryKind::NotIncluded)
    ImGui::NewLine();
}

// The colour at 60 %: each premultiplied channel times 0.6, rounded.
ImU32 faded(palette::Color c) {
  // Alpha shrinks along with the colour, as premultiplied channels require: 255 becomes 153 and
  // 100 becomes 60.
  auto f = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.6)); };
  return IM_COL32(f(c.r), f(c.g), f(c.b), f(c.a));
}

// Picks colour, title and body from the failure, then draws them in a frame as high as the text
// turns out to be. Kinds not named below keep the red title and the error's own text.
void notice(i18n::Language lang, const PodMetricsState& state) {
  const auto& pal = palette::current_palette();
  // The pod can be found gone before any reading has failed, so there may be no error to read.
  const MetricsError e = state.metrics_error.value_or(MetricsError{});
  palette::Color colour = pal.red;
  std::string title(tr(lang, "error"));
  std::string body = e.text;
  // Tested first: a missing pod usually also leaves a "no metrics" error behind, and the deletion
  // is the more useful message.
  if (state.pod_gone) {
    colour = pal.text;
    title = i18n::tr_args(lang, "podMetricsPodGone", {{"pod", state.pod->name}});
    body.clear();
  } else if (e.kind == MetricsErrorKind::NoPodMetrics) {
    colour = pal.text;
    title = tr(lang, "noMetricsAvailable");
    body = std::string(tr(lang, "noMetricsReason"));
  } else if (e.kind == MetricsErrorKind::Forbidden) {
    // Only the title and colour change; the body keeps the error's text.
    colour = pal.amber;
    title = tr(lang, "podMetricsForbidden");
  } else if (e.kind == MetricsErrorKind::MetricsServerMissing) {
    title = tr(lang, "metricsServerNotInstalled");
    body = std::string(tr(lang, "metricsServerInstallInstructions"));
  } else if (e.kind == MetricsErrorKind::MetricsServerNotReady) {
    // Installed but not answering: installing is no remedy; the assistant
    // tells why it does not answer.
    colour = pal.amber;
    title = std::string(tr(lang, "metricsServer")) + ": " + std::string(tr(lang, "msStateNotReady"));
    body.clear();
  }
  // The frame's height is known only after the text is laid out, so the text goes to channel 1
  // first and the border to channel 0, which the merge puts underneath.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + 10, start.y + 10));
  ImGui::BeginGroup();
  // The wrap position is relative to the window, hence GetCursorPosX and not the screen position;
  // 20 less than the width leaves 10 on either side.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 20);
  widgets::text(title, fonts::strong(), colour.u32());
  if (!body.empty()) widgets::text(body, fonts::body(), pal.muted.u32());
  bool install = false;
  const bool missing = e.kind == MetricsErrorKind::MetricsServerMissing;
  // A deleted pod gets no button, whatever error is still stored. Both labels share one id.
  if (!state.pod_gone && (missing || e.kind == MetricsErrorKind::MetricsServerNotReady)) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushFont(fonts::small());
    install = widgets::button(tr(lang, missing ? "msInstall" : "checkMetricsServer"),
                              "pod-metrics-install")
                  .clicked;
    ImGui::PopFont();
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the bottom of all the text and the
  // button, plus the margin.
  const float bottom = ImGui::GetItemRectMax().y + 10;
  dl->ChannelsSetCurrent(0);
  dl->AddRect(start, ImVec2(start.x + width, bottom), faded(colour), 4);
  dl->ChannelsMerge();
  // Moves below the border and submits an empty item, so the layout counts the frame's full size
  // and what follows starts under it.
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(width, 0));
  // Opened only once the group and the channels are closed, so nothing it does can fall inside
  // them.
  if (install) metrics_tab::open_assistant(state.pod->context);
}

// The pointer leads into state.resources and holds only until those are replaced, so use it within
// the frame. Null means that the resources are not loaded or do not list this name.
const usage::ContainerResources* container_resources(const PodMetricsState& state,
                                                           const std::string& name) {
  if (!state.resources) return nullptr;
  for (const auto& c : state.resources->containers)
    if (c.name == name) return &c;
  return nullptr;
}

// Parse and format must belong to the same unit, millicores for CPU or bytes for memory, since the
// parsed number goes straight into the formatter.
template <class Parse, class Format>
CellText cell(i18n::Language lang, const std::string& usage_text,
              const std::optional<std::string>& request, const std::optional<std::string>& limit,
              Parse parse, Format format) {
  // Usage that cannot be parsed is shown as 0.
  const double used = parse(usage_text).value_or(0.0);
  std::optional<std::string> request_text;
  if (request) request_text = format(parse(*request).value_or(0.0));
  std::optional<std::pair<std::string, double>> limit_pair;
  if (limit) {
    const std::optional<double> l = parse(*limit);
    // The second value is the used share of the limit: 450m of 500m gives 0.9, enough for amber.
    // An unreadable limit gives NaN, which is not at least 0.9, so the cell keeps its normal
    // colour.
    limit_pair = std::pair(format(l.value_or(0.0)),
                           l ? used / *l : std::numeric_limits<double>::quiet_NaN());
  }
  return resources_summary_text(lang, format(used), request_text, limit_pair);
}

// Needs a latest reading. Rows follow the containers of that reading, so a container that is
// declared but not reported gets no row.
void container_table(i18n::Language lang, const PodMetricsState& state) {
  const auto& pal = palette::current_palette();
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::Separator();
  widgets::text(tr(lang, "containerDetails"), fonts::strong(), pal.text.u32(), false);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12, 2));
  // EndTable may be called only when BeginTable returned true, but the pushed style must be popped
  // on both paths.
  if (!ImGui::BeginTable("pod-metrics-containers", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableNextRow();
  for (const char* key : {"podToolsContainer", "diagCpu", "diagMemory"}) {
    ImGui::TableNextColumn();
    caption(tr(lang, key));
  }
  auto cpu = [](std::string_view t) { return usage::cpu_millicores_of(t); };
  auto mem = [](std::string_view t) { return usage::memory_bytes_of(t); };
  auto fcpu = [](double v) { return chart_text::format_millicores(v); };
  auto fmem = [](double v) { return diag_text::bytes_text(v); };
  // Stands for the request and limit of a container whose resources are not found.
  static const std::optional<std::string> none;
  for (const auto& c : state.latest->containers) {
    const auto* r = container_resources(state, c.name);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    widgets::text(c.name, fonts::get(fonts::Face::Mono, fonts::kBody), pal.text.u32(), false);
    const CellText texts[] = {
        cell(lang, c.cpu, r ? r->cpu_request : none, r ? r->cpu_limit : none, cpu, fcpu),
        cell(lang, c.memory, r ? r->memory_request : none, r ? r->memory_limit : none, mem, fmem)};
    for (const auto& t : texts) {
      ImGui::TableNextColumn();
      widgets::text(t.text, fonts::body(), t.amber ? pal.amber.u32() : pal.text.u32(), false);
    }
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

}  // namespace

// Pass the same now_ms here and to pod_metrics_chart, so that the points are cut to the window the
// time axis shows.
std::pair<ChartData, ChartData> charts_of(i18n::Language lang, const PodMetricsState& state,
                                          std::int64_t now_ms) {
  const std::vector<UsagePoint> points = chart_points(state, now_ms);
  ChartData cpu, memory;
  cpu.title = std::string(tr(lang, "metricsCpuTitle"));
  cpu.plot_id = "pod-metrics-cpu";
  cpu.formatter = chart_text::format_millicores;
  cpu.no_limit_key = "metricsNoCpuLimit";
  memory.title = std::string(tr(lang, "metricsMemoryTitle"));
  memory.plot_id = "pod-metrics-memory";
  memory.formatter = diag_text::bytes_text;
  memory.no_limit_key = "metricsNoMemoryLimit";
  for (const auto& p : points) {
    cpu.points.emplace_back(p.at_ms, p.cpu_millicores);
    memory.points.emplace_back(p.at_ms, p.memory_bytes);
  }
  // Until the resources arrive, or after their load failed, the charts have neither limit nor
  // request.
  if (state.resources) {
    cpu.limit = declared(state.resources->cpu_limit);
    cpu.request = declared(state.resources->cpu_request);
    memory.limit = declared(state.resources->memory_limit);
    memory.request = declared(state.resources->memory_request);
  }
  return {std::move(cpu), std::move(memory)};
}

void pod_metrics_tab_ui(i18n::Language lang, PodMetricsState& state) {
  // Marked before the poll, which asks for a frame for the next reading only while the tab counts
  // as shown.
  state.shown->drawn();
  // With no context given, this call drains answers and schedules readings but never selects the
  // capture pod.
  poll_pod_metrics(state, std::nullopt);
  const auto& pal = palette::current_palette();
  if (!state.pod) {
    ImGui::Dummy(ImVec2(0, 24));
    widgets::text(tr(lang, "podMetrics"), fonts::heading(), pal.text.u32(), false);
    widgets::text(tr(lang, "podToolsPickPod"), fonts::body(), pal.muted.u32());
    return;
  }
  header_row(lang, state);
  history_row(lang, state);
  ImGui::Separator();
  // Loading ends with the first reading, failed or not, with stored points, or when the pod is
  // found gone.
  if (state.loading) {
    widgets::spinner(14);
    ImGui::SameLine(0, 8);
    widgets::text(tr(lang, "loadingMetrics"), fonts::body(), pal.muted.u32(), false);
    return;
  }
  // A notice takes the place of the charts, even if history is loaded; the next successful reading
  // clears the error and brings them back.
  if (state.metrics_error || state.pod_gone) {
    notice(lang, state);
    return;
  }
  // One time for both charts keeps their time axes aligned.
  const std::int64_t now_ms = wall_clock_ms();
  auto [cpu, memory] = charts_of(lang, state, now_ms);
  ImGui::BeginChild("pod-metrics-scroll", ImVec2(0, 0), false);
  pod_metrics_chart(lang, cpu, now_ms, state.history_window_secs);
  ImGui::Dummy(ImVec2(0, 10));
  pod_metrics_chart(lang, memory, now_ms, state.history_window_secs);
  // Stored history can end the loading before the first reading arrives; the charts are then drawn
  // without the table.
  if (state.latest) container_table(lang, state);
  // EndChild is due whatever BeginChild returned, so its result is not tested.
  ImGui::EndChild();
}

}  // namespace quillfen::pod_metrics
