/*
 * Draws the modal for one object and reports what the user did in it. open_details copies the
 * object into an ObjectDetailsState and starts the background reads; poll_details later moves
 * finished answers from the pending slots into that state. object_details_window polls first and
 * then draws from the state, so a frame never waits for a read and shows what has arrived so far.
 * Clicks are not carried out here: they are returned in a DetailsOutcome, and the caller opens
 * tabs, toggles label filters or drops the state.
 */
#include "app/details/details_window.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/details/details_model.hpp"
#include "app/events/events_text.hpp"
#include "app/events/events_view.hpp"
#include "app/objects/objects_model.hpp"
#include "app/shell/bg.hpp"
#include "app/shell/bg_async.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/time_text.hpp"
#include "app/ui/view_look.hpp"
#include "app/ui/widgets.hpp"
#include "core/history_store/pod_moments.hpp"

namespace quillfen::objects {

using view_look::coloured_text;
using view_look::health_colour;
using view_look::loading_row;
using view_look::section_title;
using view_look::status_dot;
using view_look::view_colours;
using view_look::ViewColours;
using view_look::wrapped_text;

namespace {

constexpr const char* kModalId = "object-details";
constexpr float kBodyWidth = 640;

// Wall-clock seconds since the epoch, used for the ages on screen. A clock set before 1970 gives 0
// rather than a negative time. Timeouts use steady_clock instead, which clock changes do not move.
std::int64_t now_seconds() {
  using namespace std::chrono;
  return std::max<std::int64_t>(
      0, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

ImFont* mono(float size = fonts::kBody) {
  return fonts::get(fonts::Face::Mono, size);
}

// One label/value row; nothing for an absent or empty value.
void detail_row(i18n::Language l, std::string_view key, const std::optional<std::string>& value,
                const ViewColours& c) {
  // Returning before TableNextRow matters: an absent fact then leaves no blank row or lone label
  // in the grid.
  if (!value || value->empty()) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  coloured_text(i18n::tr(l, key), c.muted);
  ImGui::TableNextColumn();
  wrapped_text(*value, c.text, mono());
}

// Opens a two-column grid and leaves its cell padding pushed for end_grid to pop. When the table
// is not open the padding is popped here already, so end_grid must be called only after a true
// result; otherwise EndTable and the style stack go out of balance.
bool begin_grid(const char* id) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 2));
  const bool open = ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit);
  if (!open) {
    ImGui::PopStyleVar();
    return false;
  }
  ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  return true;
}
void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// Draws the fact blocks in the order kind_detail_blocks gives them. The container list is tied to
// the block whose grid_id is "details-pod", so renaming that id in the model also removes the
// containers from the window.
void kind_blocks(i18n::Language l, const ObjectSummary& o, std::int64_t now, const ViewColours& c) {
  for (const auto& block : kind_detail_blocks(l, o, now)) {
    if (block.title_key) section_title(i18n::tr(l, *block.title_key));
    if (begin_grid(block.grid_id.c_str())) {
      for (const auto& r : block.rows) detail_row(l, r.key, r.value, c);
      end_grid();
    }
    if (block.grid_id == "details-pod") {
      // Dereferences pod_details without a test, so it relies on the "details-pod" block being
      // produced only for objects that carry pod_details.
      for (const auto& container : o.pod_details->containers) {
        const auto line = container_line(l, container);
        status_dot(health_colour(line.health, c));
        ImGui::SameLine();
        coloured_text(line.name, c.text, mono());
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

// One table row per moment: time, offset, label and detail. With no moments even the title and the
// hint are left out. The cell padding is popped outside the table's if, because it was pushed
// whether or not the table opens.
void timeline(i18n::Language l, const std::vector<PodMoment>& moments, const ViewColours& c) {
  if (moments.empty()) return;
  section_title(i18n::tr(l, "podTimeline"));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 1));
  if (ImGui::BeginTable("details-pod-timeline", 4, ImGuiTableFlags_SizingFixedFit)) {
    for (const auto& row : pod_timeline_rows(l, moments)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // CalcTextSize measures with the current font, so the small mono font the time is drawn in
      // has to be pushed first.
      ImGui::PushFont(mono(fonts::kSmall));
      const float w = ImGui::CalcTextSize(row.time.c_str()).x;
      ImGui::PopFont();
      // Right-aligns the time by skipping the free width: a 40-wide text in a 100-wide cell starts
      // 60 further right. The max keeps a text wider than its cell from starting left of it.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                           std::max(0.0f, ImGui::GetContentRegionAvail().x - w));
      coloured_text(row.time, c.muted, mono(fonts::kSmall));
      // IsItemHovered asks about the last item drawn, so this test must directly follow the time's
      // text.
      if (!row.stamp.empty() && ImGui::IsItemHovered()) widgets::tooltip(row.stamp);
      ImGui::TableNextColumn();
      coloured_text(row.offset, c.muted, mono(fonts::kSmall));
      ImGui::TableNextColumn();
      status_dot(health_colour(row.label.health, c));
      ImGui::SameLine();
      coloured_text(row.label.text, c.text);
      ImGui::TableNextColumn();
      coloured_text(row.detail, c.muted, fonts::small());
      if (!row.hover.empty() && ImGui::IsItemHovered()) widgets::tooltip(row.hover);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  wrapped_text(i18n::tr(l, "podTimelineHint"), c.muted, fonts::small());
}

// Draws one event as a rounded card: type, reason and repeat count on the first line, the
// last-seen time at its right end, the message below. The message is laid out before BeginChild
// because the child's fixed height depends on it.
void event_card(i18n::Language l, const objects_events::EventRow& e, const ViewColours& c) {
  using namespace objects_events;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.card);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
  // The 16 is the card's left and right padding of 8 each, as pushed above. Changing that padding
  // means changing this too, or the message wraps at the wrong width.
  const float inner = ImGui::GetContentRegionAvail().x - 16;
  auto layout = highlight_message(e.message, inner);
  // Sums the first line, the gap to the message, the message itself and 12 for the top and bottom
  // padding of 6. The card has no scrollbar, so a sum that is too small would cut off the message.
  const float h = fonts::kBody + 4 + ImGui::GetStyle().ItemSpacing.y + layout.size.y + 12;
  ImGui::BeginChild("event-card", ImVec2(0, h), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  coloured_text(e.type, event_type_colour(e.type, c), fonts::strong());
  ImGui::SameLine();
  coloured_text(e.reason, c.text, mono());
  if (e.count > 1) {
    ImGui::SameLine();
    coloured_text(fmt::format("\u00d7{}", e.count), c.muted);
  }
  const auto last =
      fmt::format("{}: {}", i18n::tr(l, "last"), time_text::format_timestamp(e.last_seen));
  ImGui::PushFont(fonts::small());
  const float last_w = ImGui::CalcTextSize(last.c_str()).x;
  ImGui::PopFont();
  ImGui::SameLine();
  const float y = ImGui::GetCursorPosY();
  // Places the time so that it ends at the card's right edge, but never left of the current
  // position, so a long reason pushes it right instead of being drawn over. The extra 2 lowers the
  // smaller font towards the baseline of its neighbours.
  ImGui::SetCursorPos(ImVec2(
      std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - last_w), y + 2));
  coloured_text(last, c.muted, fonts::small());
  draw_message(layout);
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

// Shows one of four states: failed, still loading, loaded but empty, or the cards with warnings
// first. The count joins the title only once rows are loaded, so "(0)" means an answer without
// events and no number means there is no answer yet.
void events_section(i18n::Language l, const objects_events::EventsLoad& events,
                    const ViewColours& c) {
  using namespace objects_events;
  const auto* loaded = std::get_if<EventsLoaded>(&events);
  std::string title(i18n::tr(l, "events"));
  if (loaded) title += fmt::format(" ({})", loaded->rows.size());
  section_title(title);
  if (const auto* failed = std::get_if<EventsFailed>(&events))
    return wrapped_text(failed->message, c.red);
  if (!loaded) return loading_row(i18n::tr(l, "loadingEvents"));
  if (loaded->rows.empty()) return coloured_text(i18n::tr(l, "noRecentEventsFound"), c.muted);
  int i = 0;
  for (const auto* e : warnings_first(loaded->rows)) {
    // Every card's child has the name "event-card", so the index pushed here is what keeps their
    // ImGui ids apart.
    ImGui::PushID(i++);
    event_card(l, *e, c);
    ImGui::Dummy(ImVec2(0, std::max(0.0f, 4 - ImGui::GetStyle().ItemSpacing.y)));
    ImGui::PopID();
  }
}

// Draws the labels as wrapping buttons, lit when their text is among the filters, and returns the
// one clicked in this frame. The text "key=value", such as "app=web", is both the comparison key
// and the result, so the filter list must hold exactly that form. The filters are not changed
// here.
std::optional<std::string> label_chips(const ObjectSummary& o,
                                       const std::vector<std::string>& label_filters) {
  std::optional<std::string> toggled;
  widgets::WrapRow row;
  for (const auto& [k, v] : o.labels) {
    const auto chip = fmt::format("{}={}", k, v);
    const bool on =
        std::find(label_filters.begin(), label_filters.end(), chip) != label_filters.end();
    ImGui::PushFont(fonts::body());
    // The wrap decision needs the button's width before it is drawn: the text in the body font
    // plus the frame padding on both sides.
    row.place(ImGui::CalcTextSize(chip.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
    ImGui::PopFont();
    ImGui::PushID(chip.c_str());
    ImGui::PushStyleColor(ImGuiCol_Button, palette::current_palette().bg2.vec4());
    if (widgets::selectable_button(on, chip).clicked) toggled = chip;
    ImGui::PopStyleColor();
    ImGui::PopID();
  }
  return toggled;
}

// Draws the scrolling part from top to bottom and returns the label chip clicked, if one was. It
// reads the state without changing it.
std::optional<std::string> sections(i18n::Language l, const ObjectDetailsState& d,
                                    const std::vector<std::string>& label_filters, std::int64_t now,
                                    const ViewColours& c) {
  const auto& o = d.object;
  kind_blocks(l, o, now, c);
  // recorded_moments is empty until its read is answered, so the timeline first shows the pod's
  // own moments and gains the recorded ones in a later frame.
  if (o.pod_details) timeline(l, merge_pod_moments(o.pod_details->timeline, d.recorded_moments), c);
  events_section(l, d.events, c);

  section_title(i18n::tr(l, "basicInformation"));
  if (begin_grid("details-basic")) {
    detail_row(l, "name", o.name, c);
    detail_row(l, "namespace", o.namespace_, c);
    detail_row(l, "kind", o.kind, c);
    if (o.status) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      coloured_text(i18n::tr(l, "status"), c.muted);
      ImGui::TableNextColumn();
      coloured_text(*o.status, health_colour(objects_model::row_health(o), c), fonts::strong());
    }
    if (!o.age.empty()) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      coloured_text(i18n::tr(l, "age"), c.muted);
      ImGui::TableNextColumn();
      coloured_text(time_text::age_text(l, o.age, now), c.text);
      if (ImGui::IsItemHovered()) widgets::tooltip(o.age);
    }
    detail_row(l, "context", o.context, c);
    end_grid();
  }

  section_title(fmt::format("{} ({})", i18n::tr(l, "labels"), o.labels.size()));
  std::optional<std::string> toggled;
  if (o.labels.empty())
    coloured_text(i18n::tr(l, "noLabels"), c.muted);
  else
    toggled = label_chips(o, label_filters);

  section_title(i18n::tr(l, "apiInformation"));
  if (begin_grid("details-api")) {
    detail_row(l, "apiGroup", o.api_group, c);
    detail_row(l, "apiVersion", o.api_version, c);
    detail_row(l, "resourcePlural", o.resource_plural, c);
    end_grid();
  }
  return toggled;
}

// A button with a 14-point icon before its text.
bool icon_text_button(widgets::Icon icon, std::string_view text, bool enabled,
                      const ViewColours& c) {
  // Draws an ordinary button with a hidden label and then paints icon and text over it. The width
  // is padding, 14 for the icon, a gap of 6 and the text: with a padding of 8 and a text of 60
  // that is 96. The `place` lambda in object_details_window computes the same sum to decide on
  // wrapping, so the two must change together.
  const auto& style = ImGui::GetStyle();
  ImGui::PushFont(fonts::body());
  const float tw = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  const float h = ImGui::GetFrameHeight();
  const float w = style.FramePadding.x * 2 + 14 + 6 + tw;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  // Everything after "##" counts for the id but is not shown, so two buttons with the same text in
  // one id scope would clash.
  const bool clicked = ImGui::Button(fmt::format("##{}", text).c_str(), ImVec2(w, h));
  ImGui::EndDisabled();
  auto image = widgets::icon_image(icon);
  image.tint = palette::current_palette().text;
  if (!enabled) image.tint = palette::current_palette().border;
  ImGui::SetCursorScreenPos(ImVec2(pos.x + style.FramePadding.x, pos.y + (h - 14) * 0.5f));
  image.draw();
  ImGui::SetCursorScreenPos(
      ImVec2(pos.x + style.FramePadding.x + 20, pos.y + (h - ImGui::GetFontSize()) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, enabled ? c.text : c.muted);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  // The button's rectangle is the last item again, so SameLine follows it.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(w, h));
  ImGui::PopFont();
  return clicked && enabled;
}

}  // namespace

// The loader copies context, namespace and name into the task, since the target reference may be
// gone by the time it runs. An object without a namespace is looked up under an empty one.
MomentsLoader history_moments_loader() {
  // The history's own store task reads SQLite on its blocking pool; the
  // shell runtime only awaits it.
  return [](const ObjectTarget& t) {
    return bg::spawn_background([context = t.context, ns = t.namespace_.value_or(""),
                                 pod = t.name]() -> boost::asio::awaitable<RecordedMoments> {
      auto read = history_query::local_pod_moments(context, ns, pod);
      std::vector<PodMoment> moments = co_await std::move(read);
      co_return RecordedMoments(std::move(moments));
    });
  };
}

ObjectTarget target_of_summary(const ObjectSummary& o) {
  ObjectTarget t{o.context,   o.namespace_,  o.kind,           o.name,
                 o.api_group, o.api_version, o.resource_plural};
  // Turns an empty namespace into an absent one, so that code testing namespace_ for a value does
  // not take a cluster-wide object for a namespaced one.
  if (t.namespace_ && t.namespace_->empty()) t.namespace_.reset();
  return t;
}

// Starts both reads at once and returns without waiting. An empty loader skips its read, and
// moments are read only for objects with pod_details. The steady time stored with the events read
// is the point its timeout is counted from.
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

// Can be called several times a frame: a slot is cleared once its answer is taken, so a later call
// finds nothing to do. An events read with no result yet stays pending; a failed one becomes
// EventsFailed and its message is shown.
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

// Logs are open for every status but "Pending", a terminal only for "Running". So "Succeeded"
// gives (true, false), and an unknown status also gives (true, false).
std::pair<bool, bool> pod_actions_enabled(const std::optional<std::string>& status) {
  const bool pending = status && *status == "Pending";
  const bool running = status && *status == "Running";
  return {!pending, running};
}

// Draws one frame of the window. The order inside matters: polling comes before drawing so that
// new answers show at once, and the outcome is filled along the way by the title row, action bar,
// sections and footer.
DetailsOutcome object_details_window(i18n::Language l, ObjectDetailsState& d,
                                     const std::vector<std::string>& label_filters,
                                     const TabAvailable& available) {
  const auto frame_time = std::chrono::steady_clock::now();
  poll_details(d, frame_time);
  if (d.pending_events) {
    const auto waited = frame_time - d.pending_events->sent;
    // With no input the window might not be drawn again, and an overdue read would go on showing
    // as loading. The repaint is asked for at the remaining time: after 3 s of a 10 s limit, in 7
    // s.
    if (waited < objects_events::kEventsAnswerTimeout)
      ui::request_repaint_after(objects_events::kEventsAnswerTimeout - waited,
                                "events answer deadline");
  }
  DetailsOutcome out;
  const auto c = view_colours();
  const auto now = now_seconds();
  const auto target = target_of_summary(d.object);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ui::ModalStyle style;
  style.width = kBodyWidth + style.padding.x * 2;
  bool close_requested = false;
  ui::begin_modal(kModalId, style, &close_requested);

  // Title row: kind icon, name and kind, the close icon at the right end.
  const ImVec2 top = ImGui::GetCursorPos();
  widgets::draw_image(widgets::kind_icon(d.object.kind), ImVec2(32, 32));
  ImGui::SameLine(0, 10);
  ImGui::BeginGroup();
  coloured_text(d.object.name, c.text, fonts::get(fonts::Face::MonoBold, fonts::kHeading));
  coloured_text(d.object.kind, c.muted);
  ImGui::EndGroup();
  // The close icon is drawn by jumping back up to the title row, so the position below the title
  // is saved here and restored afterwards.
  const ImVec2 below = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(top.x + kBodyWidth - 14, top.y + 2));
  if (widgets::icon_image(widgets::Icon::Close).button("details-close", i18n::tr(l, "close")))
    out.close = true;
  ImGui::SetCursorPos(below);
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));

  // Action bar.
  // The buttons wrap onto a second row when the window is too narrow.
  auto shown = [&](tab_request::ObjectTabRequest r) { return !available || available(r); };
  widgets::WrapRow row;
  auto place = [&](std::string_view text) {
    ImGui::PushFont(fonts::body());
    const float tw = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::PopFont();
    row.place(ImGui::GetStyle().FramePadding.x * 2 + 14 + 6 + tw);
  };
  auto action = [&](widgets::Icon icon, const char* key, tab_request::ObjectTabRequest request, bool enabled) {
    if (!shown(request)) return;
    place(i18n::tr(l, key));
    if (icon_text_button(icon, i18n::tr(l, key), enabled, c)) out.tab_request = {request, target};
  };
  action(widgets::Icon::Yaml, "viewYaml", tab_request::ObjectTabRequest::Yaml, true);
  if (d.object.kind == "Pod") {
    const auto [logs, terminal] = pod_actions_enabled(d.object.status);
    action(widgets::Icon::Log, "viewLogs", tab_request::ObjectTabRequest::Logs, logs);
    action(widgets::Icon::Terminal, "openTerminal", tab_request::ObjectTabRequest::Terminal, terminal);
    action(widgets::Icon::Metrics, "viewMetrics", tab_request::ObjectTabRequest::Metrics, true);
    action(widgets::Icon::Clock, "startupBreakdown", tab_request::ObjectTabRequest::StartupBreakdown, true);
  }
  action(widgets::Icon::Info, "aiAskAi", tab_request::ObjectTabRequest::AskAi, true);
  if (shown(tab_request::ObjectTabRequest::Events)) {
    place(i18n::tr(l, "viewEvents"));
    if (icon_text_button(widgets::Icon::Event, i18n::tr(l, "viewEvents"), true, c))
      out.view_events = true;
  }
  ImGui::Separator();

  // The sections scroll; the area is as tall as they are, up to 70 % of
  // the window (their height is the one measured in the previous frame).
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID height_id = ImGui::GetID("details-content-height");
  // A display 1000 high allows 700; one 150 high would allow 105 and is raised to 120. The first
  // frame has no measured height and uses this maximum.
  const float max_h = std::max(120.0f, display.y * 0.7f);
  const float content_h = memory->GetFloat(height_id, max_h);
  ImGui::BeginChild("details-scroll", ImVec2(kBodyWidth, std::min(max_h, content_h)));
  out.toggle_label = sections(l, d, label_filters, now, c);
  const float measured = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
  ImGui::EndChild();
  // The child was sized with the old height, so a change needs one more frame to show. Equal
  // heights ask for nothing, which ends the repaints once the content is stable.
  if (measured != content_h) {
    memory->SetFloat(height_id, measured);
    ui::request_repaint("details window height");
  }
  ImGui::Separator();

  // Footer.
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + (ImGui::GetFrameHeight() - fonts::kSmall) * 0.5f - 1);
  coloured_text(i18n::tr(l, "clickLabelsToFilter"), c.muted, fonts::small());
  const auto close = std::string(i18n::tr(l, "close"));
  ImGui::PushFont(fonts::body());
  const float bw = ImGui::CalcTextSize(close.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  ImGui::SetCursorPos(ImVec2(top.x + kBodyWidth - bw, y));
  if (widgets::button(close, "details-footer-close").clicked) out.close = true;
  ui::end_modal();
  // The modal's own close request joins the title icon and the footer button, so the caller has
  // one flag to check.
  if (close_requested) out.close = true;
  return out;
}

}  // namespace quillfen::objects
