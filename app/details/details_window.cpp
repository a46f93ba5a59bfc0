#include "app/details/details_window.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/details/details_model.hpp"
#include "app/details/view_look.hpp"
#include "app/events/events_text.hpp"
#include "app/events/events_view.hpp"
#include "app/objects/objects_model.hpp"
#include "app/shell/bg.hpp"
#include "core/history_access.hpp"
#include "core/history_store.hpp"

namespace quillfen::objects {

namespace {

constexpr const char* kModalId = "object-details";

std::int64_t now_seconds() {
  using namespace std::chrono;
  return std::max<std::int64_t>(
      0, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void section_title(std::string_view title, const ViewColours& c) {
  ImGui::Dummy(ImVec2(0, 10));
  coloured_text(title, c.text);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
}

// One label/value row; nothing for an absent or empty value.
void detail_row(i18n::Language l, std::string_view key, const std::optional<std::string>& value,
                const ViewColours& c) {
  if (!value || value->empty()) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  coloured_text(i18n::tr(l, key), c.muted);
  ImGui::TableNextColumn();
  coloured_text(*value, c.text);
}

bool begin_grid(const char* id) {
  return ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
}

void kind_blocks(i18n::Language l, const ObjectSummary& o, std::int64_t now, const ViewColours& c) {
  for (const auto& block : kind_detail_blocks(l, o, now)) {
    if (block.title_key) section_title(i18n::tr(l, *block.title_key), c);
    if (begin_grid(block.grid_id.c_str())) {
      for (const auto& r : block.rows) detail_row(l, r.key, r.value, c);
      ImGui::EndTable();
    }
    if (block.grid_id == "details-pod") {
      for (const auto& container : o.pod_details->containers) {
        const auto line = container_line(l, container);
        status_dot(health_colour(line.health, c));
        ImGui::SameLine();
        coloured_text(line.name, c.text);
        ImGui::SameLine();
        coloured_text(line.state, c.muted);
        if (line.restarts) {
          ImGui::SameLine();
          coloured_text(*line.restarts, c.amber);
        }
      }
    }
  }
}

void timeline(i18n::Language l, const std::vector<PodMoment>& moments, const ViewColours& c) {
  if (moments.empty()) return;
  section_title(i18n::tr(l, "podTimeline"), c);
  if (ImGui::BeginTable("details-pod-timeline", 4, ImGuiTableFlags_SizingFixedFit)) {
    for (const auto& row : pod_timeline_rows(l, moments)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      const float w = ImGui::CalcTextSize(row.time.c_str()).x;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                           std::max(0.0f, ImGui::GetContentRegionAvail().x - w));
      coloured_text(row.time, c.muted);
      ImGui::TableNextColumn();
      coloured_text(row.offset, c.muted);
      ImGui::TableNextColumn();
      status_dot(health_colour(row.label.health, c));
      ImGui::SameLine();
      coloured_text(row.label.text, c.text);
      ImGui::TableNextColumn();
      coloured_text(row.detail, c.muted);
      if (!row.hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.hover.c_str());
    }
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::PushTextWrapPos(0);
  coloured_text(i18n::tr(l, "podTimelineHint"), c.muted);
  ImGui::PopTextWrapPos();
}

void events_section(i18n::Language l, const objects_events::EventsLoad& events,
                    const ViewColours& c) {
  using namespace objects_events;
  const auto* loaded = std::get_if<EventsLoaded>(&events);
  std::string title(i18n::tr(l, "events"));
  if (loaded) title += fmt::format(" ({})", loaded->rows.size());
  section_title(title, c);
  if (const auto* failed = std::get_if<EventsFailed>(&events)) {
    ImGui::PushTextWrapPos(0);
    coloured_text(failed->message, c.red);
    ImGui::PopTextWrapPos();
    return;
  }
  if (!loaded) return loading_row(i18n::tr(l, "loadingEvents"));
  if (loaded->rows.empty()) return coloured_text(i18n::tr(l, "noRecentEventsFound"), c.muted);
  int i = 0;
  for (const auto* e : warnings_first(loaded->rows)) {
    ImGui::PushID(i++);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, c.card);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    const float inner = ImGui::GetContentRegionAvail().x - 16;
    auto layout = highlight_message(e->message, inner);
    const float h = ImGui::GetTextLineHeightWithSpacing() + layout.size.y + 14;
    ImGui::BeginChild("event-card", ImVec2(0, h), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    coloured_text(e->type, event_type_colour(e->type, c));
    ImGui::SameLine();
    coloured_text(e->reason, c.text);
    if (e->count > 1) {
      ImGui::SameLine();
      coloured_text(fmt::format("\u00d7{}", e->count), c.muted);
    }
    const auto last =
        fmt::format("{}: {}", i18n::tr(l, "last"), objects_model::format_timestamp(e->last_seen));
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x -
                                                              ImGui::CalcTextSize(last.c_str()).x));
    coloured_text(last, c.muted);
    draw_message(layout);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PopID();
  }
}

std::optional<std::string> sections(i18n::Language l, const ObjectDetailsState& d,
                                    const std::vector<std::string>& label_filters, std::int64_t now,
                                    const ViewColours& c) {
  const auto& o = d.object;
  kind_blocks(l, o, now, c);
  if (o.pod_details) timeline(l, merge_pod_moments(o.pod_details->timeline, d.recorded_moments), c);
  events_section(l, d.events, c);

  section_title(i18n::tr(l, "basicInformation"), c);
  if (begin_grid("details-basic")) {
    detail_row(l, "name", o.name, c);
    detail_row(l, "namespace", o.namespace_, c);
    detail_row(l, "kind", o.kind, c);
    if (o.status) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      coloured_text(i18n::tr(l, "status"), c.muted);
      ImGui::TableNextColumn();
      coloured_text(*o.status, health_colour(objects_model::row_health(o), c));
    }
    if (!o.age.empty()) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      coloured_text(i18n::tr(l, "age"), c.muted);
      ImGui::TableNextColumn();
      coloured_text(objects_model::age_text(l, o.age, now), c.text);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.age.c_str());
    }
    detail_row(l, "context", o.context, c);
    ImGui::EndTable();
  }

  section_title(fmt::format("{} ({})", i18n::tr(l, "labels"), o.labels.size()), c);
  std::optional<std::string> toggled;
  if (o.labels.empty()) {
    coloured_text(i18n::tr(l, "noLabels"), c.muted);
  } else {
    const float right = ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX();
    bool first = true;
    for (const auto& [k, v] : o.labels) {
      const auto chip = fmt::format("{}={}", k, v);
      const bool on =
          std::find(label_filters.begin(), label_filters.end(), chip) != label_filters.end();
      const float w = ImGui::CalcTextSize(chip.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
      if (!first) {
        ImGui::SameLine();
        if (ImGui::GetCursorPosX() + w > right) ImGui::NewLine();
      }
      first = false;
      if (on) ImGui::PushStyleColor(ImGuiCol_Button, c.accent);
      if (ImGui::SmallButton(chip.c_str())) toggled = chip;
      if (on) ImGui::PopStyleColor();
    }
  }

  section_title(i18n::tr(l, "apiInformation"), c);
  if (begin_grid("details-api")) {
    detail_row(l, "apiGroup", o.api_group, c);
    detail_row(l, "apiVersion", o.api_version, c);
    detail_row(l, "resourcePlural", o.resource_plural, c);
    ImGui::EndTable();
  }
  return toggled;
}

}  // namespace

MomentsLoader history_moments_loader() {
  return [](const ObjectTarget& t) {
    return bg::spawn_background([t]() -> RecordedMoments {
      return store::with_history_db([&](store::Connection& conn) -> RecordedMoments {
        auto rows =
            store::query_pod_observations(conn, t.context, t.namespace_.value_or(""), t.name);
        if (!rows) return std::unexpected(rows.error());
        std::vector<PodMoment> out;
        for (const auto& o : *rows)
          if (auto m = PodMoment::parse(o.detail)) out.push_back(std::move(*m));
        return out;
      });
    });
  };
}

ObjectTarget target_of_summary(const ObjectSummary& o) {
  ObjectTarget t{o.context,   o.namespace_,  o.kind,           o.name,
                 o.api_group, o.api_version, o.resource_plural};
  if (t.namespace_ && t.namespace_->empty()) t.namespace_.reset();
  return t;
}

ObjectDetailsState open_details(const ObjectSummary& object, std::uint64_t request_id,
                                const objects_events::EventsLoader& events,
                                const MomentsLoader& moments) {
  ObjectDetailsState d;
  d.object = object;
  d.request_id = request_id;
  const auto target = target_of_summary(object);
  const auto now = std::chrono::steady_clock::now();
  if (events)
    d.pending_events = objects_events::PendingEvents{request_id, target, events(target), now};
  if (object.pod_details && moments) d.pending_moments = moments(target);
  return d;
}

void poll_details(ObjectDetailsState& d, std::chrono::steady_clock::time_point now,
                  std::chrono::milliseconds timeout) {
  using namespace objects_events;
  if (d.pending_events) {
    if (auto r = take_pending(*d.pending_events, now, timeout)) {
      if (*r)
        d.events = EventsLoaded{std::move(**r)};
      else
        d.events = EventsFailed{std::move(r->error())};
      d.pending_events.reset();
    }
  }
  if (d.pending_moments) {
    if (auto m = d.pending_moments->try_recv()) {
      if (*m) d.recorded_moments = std::move(**m);  // no history: the pod's own moments only
      d.pending_moments.reset();
    } else if (m.error() == bg::Pending::Disconnected) {
      d.pending_moments.reset();
    }
  }
}

std::pair<bool, bool> pod_actions_enabled(const std::optional<std::string>& status) {
  const bool pending = status && *status == "Pending";
  const bool running = status && *status == "Running";
  return {!pending, running};
}

DetailsOutcome object_details_window(i18n::Language l, ObjectDetailsState& d,
                                     const std::vector<std::string>& label_filters) {
  poll_details(d, std::chrono::steady_clock::now());
  DetailsOutcome out;
  const auto c = view_colours();
  const auto now = now_seconds();
  const auto target = target_of_summary(d.object);
  if (!ImGui::IsPopupOpen(kModalId)) ImGui::OpenPopup(kModalId);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(672, 0));
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  bool open = true;
  if (ImGui::BeginPopupModal(kModalId, &open,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize)) {
    coloured_text(d.object.name, c.text);
    ImGui::SameLine();
    coloured_text(d.object.kind, c.muted);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 20);
    if (ImGui::SmallButton("x##details-close")) out.close = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(i18n::tr(l, "close")).c_str());
    ImGui::Dummy(ImVec2(0, 4));

    auto action = [&](const char* key, ObjectTabRequest request, bool enabled) {
      ImGui::BeginDisabled(!enabled);
      if (ImGui::Button(std::string(i18n::tr(l, key)).c_str())) out.tab_request = {request, target};
      ImGui::EndDisabled();
      ImGui::SameLine();
    };
    action("viewYaml", ObjectTabRequest::Yaml, true);
    if (d.object.kind == "Pod") {
      const auto [logs, terminal] = pod_actions_enabled(d.object.status);
      action("viewLogs", ObjectTabRequest::Logs, logs);
      action("openTerminal", ObjectTabRequest::Terminal, terminal);
      action("viewMetrics", ObjectTabRequest::Metrics, true);
      action("startupBreakdown", ObjectTabRequest::StartupBreakdown, true);
    }
    action("aiAskAi", ObjectTabRequest::AskAi, true);
    if (ImGui::Button(std::string(i18n::tr(l, "viewEvents")).c_str())) out.view_events = true;
    ImGui::Separator();

    ImGui::BeginChild("details-scroll", ImVec2(640, std::max(120.0f, display.y * 0.7f - 140)));
    out.toggle_label = sections(l, d, label_filters, now, c);
    ImGui::EndChild();
    ImGui::Separator();
    coloured_text(i18n::tr(l, "clickLabelsToFilter"), c.muted);
    const auto close = std::string(i18n::tr(l, "close"));
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(close.c_str()).x -
                    ImGui::GetStyle().FramePadding.x * 2);
    if (ImGui::Button((close + "##details-footer-close").c_str())) out.close = true;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) out.close = true;
    if (out.close || out.view_events || out.tab_request) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(2);
  if (!open) out.close = true;
  return out;
}

}  // namespace quillfen::objects
