// The objects tab's header row, resource-type bar, column chooser and
// filter strip.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "app/objects/objects_list.hpp"
#include "app/objects/objects_view.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/textures.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::objects_view {

namespace {

using objects::ObjectListState;

using palette::P;

// One entry per selected type, in selection order; a kind selected from two API groups comes out
// twice.
std::vector<std::string> selected_kinds(const ObjectListState& list) {
  std::vector<std::string> kinds;
  for (const auto& t : list.selected_types) kinds.push_back(t.kind);
  return kinds;
}

// The list's own context and namespace menus, for a tab without the
// shell's scope picker.
void own_scope_menus(ObjectListState& list, i18n::Language l,
                     const objects::ContextListState* contexts) {
  // With several contexts chosen the preview joins their names, e.g. "dev, prod"; with none it
  // shows the prompt to choose one.
  std::string ctx_label = list.contexts.empty() ? text(l, "emptyChooseContext")
                                                : fmt::format("{}", fmt::join(list.contexts, ", "));
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##contexts", ctx_label.c_str())) {
    if (contexts) {
      for (const auto& c : contexts->contexts) {
        // `on` is worked out anew each frame from the chosen contexts; the checkbox only flips
        // this local copy, so a click has to be written back to the list below.
        bool on =
            std::find(list.contexts.begin(), list.contexts.end(), c.name) != list.contexts.end();
        if (ImGui::Checkbox(c.name.c_str(), &on)) {
          if (on)
            list.contexts.push_back(c.name);
          else
            std::erase(list.contexts, c.name);
          // Namespaces are stored as (context, namespace) pairs, so dropping a context has to drop
          // its pairs too; otherwise they would still count in the label below while the menu no
          // longer offers them. Unticking "dev" removes ("dev", "web") and leaves ("prod", "web").
          std::erase_if(list.namespaces, [&](const auto& p) {
            return std::find(list.contexts.begin(), list.contexts.end(), p.first) ==
                   list.contexts.end();
          });
        }
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // "*" shows when no namespace is chosen. The number counts pairs, so "web" ticked in two
  // contexts shows as 2.
  std::string ns_label =
      list.namespaces.empty() ? std::string("*") : std::to_string(list.namespaces.size());
  ImGui::SetNextItemWidth(160);
  if (ImGui::BeginCombo("##namespaces", ns_label.c_str())) {
    for (const auto& c : list.contexts) {
      auto it = list.known_namespaces.find(c);
      // A context with no entry in `known_namespaces` is skipped before its heading is drawn, so
      // no empty section appears.
      if (it == list.known_namespaces.end()) continue;
      if (list.contexts.size() > 1) ImGui::TextDisabled("%s", c.c_str());
      for (const auto& ns : it->second) {
        const std::pair<std::string, std::string> p{c, ns};
        bool on =
            std::find(list.namespaces.begin(), list.namespaces.end(), p) != list.namespaces.end();
        // The context name goes on the ID stack because the same namespace name can occur in two
        // contexts, and equal checkbox labels would share one ImGui ID.
        ImGui::PushID(c.c_str());
        if (ImGui::Checkbox(ns.c_str(), &on)) {
          if (on)
            list.namespaces.push_back(p);
          else
            std::erase(list.namespaces, p);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
}

// Centres the next frameless icon on the line of framed widgets that
// starts at `line_y` (absolute, so offsets never add up along the line).
void icon_on_line(float line_y) {
  // With a frame height of 26 the 14-point icon starts 6 below `line_y`; a frame lower than the
  // icon gives 0 rather than a shift upwards.
  ImGui::SetCursorPosY(line_y + std::max(0.0f, (ImGui::GetFrameHeight() - 14) * 0.5f));
}

void column_chooser(ObjectListState& list, i18n::Language l, const std::vector<ColumnId>& set) {
  // An item of no height that gives the popup a minimum width of 220, however short the column
  // names are.
  ImGui::Dummy({220, 0});
  for (auto c : set) {
    // The box shows "visible" while the prefs store "hidden", hence the negation here and again
    // when a click is written back.
    bool shown = !objects_model::is_column_hidden(list.prefs, c);
    // The name column cannot be switched off here: its box is drawn but takes no clicks.
    ImGui::BeginDisabled(c == ColumnId::Name);
    if (ImGui::Checkbox(text(l, objects_model::column_key(c)).c_str(), &shown)) {
      objects_model::set_column_hidden(list.prefs, c, !shown);
      list.prefs_dirty = true;
    }
    ImGui::EndDisabled();
  }
  ImGui::Separator();
  ImGui::PushFont(fonts::small());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 240);
  ImGui::TextColored(P().muted.vec4(), "%s", text(l, "objectsColumnsHint").c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
  // The whole of the prefs is compared, not just the hidden columns, so any other changed
  // preference, such as `problems_first`, also enables the reset, and the reset puts it back as
  // well.
  const bool custom = list.prefs != ColumnPrefs{};
  ImGui::BeginDisabled(!custom);
  if (ImGui::Button(text(l, "objectsColumnsReset").c_str())) {
    list.prefs = {};
    list.prefs_dirty = true;
  }
  ImGui::EndDisabled();
}

// One chip of the filter strip: "label  value  x"; true when clicked.
bool filter_chip(std::string_view label, std::string_view value, int id) {
  const auto& p = P();
  const std::string t = fmt::format("{}  {}  \xc3\x97", label, value);
  // The caller's number keeps chips apart that read the same; without it two chips with equal
  // label and value would share one button ID.
  ImGui::PushID(id);
  ImGui::PushFont(fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Button, p.bg2.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 9.0f);
  const bool clicked = ImGui::Button(t.c_str());
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  ImGui::PopID();
  return clicked;
}

// The search field keeps at most this many characters (not bytes).
constexpr std::size_t kSearchMaxChars = 50;

// Runs inside the input field after each edit, so a long paste is cut before the field hands its
// text back to `search_bar_block`.
int cap_search_text(ImGuiInputTextCallbackData* data) {
  // `cut` is a byte offset on a character boundary, so a multi-byte character is never split. For
  // 52 ASCII characters it is 50, and the last 2 bytes are deleted.
  const std::size_t cut = fonts::utf8_prefix_bytes(
      std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)), kSearchMaxChars);
  // The text goes through DeleteChars rather than a direct write to the buffer, because that call
  // also updates the length, the cursor and the flag that tells ImGui the buffer changed.
  if (cut < static_cast<std::size_t>(data->BufTextLen))
    data->DeleteChars(static_cast<int>(cut), data->BufTextLen - static_cast<int>(cut));
  return 0;
}

// A text with a 14-point muted icon to its left.
void icon_text(widgets::Icon icon, const std::string& t, ImFont* font, palette::Color colour,
               float line_y) {
  const auto& p = P();
  icon_on_line(line_y);
  auto image = widgets::icon_image(icon);
  image.tint = p.muted;
  // The group makes icon and text one item, so a hover test right after this function covers both.
  ImGui::BeginGroup();
  image.draw();
  ImGui::SameLine(0, 4);
  ImGui::PushFont(font);
  // The text is centred by its own font size, measured after the push; the icon moved the cursor,
  // so the height is set again from `line_y`.
  ImGui::SetCursorPosY(line_y +
                       std::max(0.0f, (ImGui::GetFrameHeight() - ImGui::GetFontSize()) * 0.5f));
  ImGui::TextColored(colour.vec4(), "%s", t.c_str());
  ImGui::PopFont();
  ImGui::EndGroup();
}

// Has to mirror what `icon_text` draws: 14 for the icon, 4 for the gap, then the text in the same
// font. If the two drift apart, the right-aligned pieces overlap or leave holes.
float icon_text_width(const std::string& t, ImFont* font) {
  ImGui::PushFont(font);
  const float w = 14 + 4 + ImGui::CalcTextSize(t.c_str()).x;
  ImGui::PopFont();
  return w;
}

// The read facts right of the search field, once a read answered: when it
// was, how long it took, how many objects show.
struct ReadFacts {
  std::string read_at, took, count;
};
std::optional<ReadFacts> read_facts(const ObjectListState& list, i18n::Language l) {
  // Loaded once into a local, so the test for zero and the time shown use the same value even if
  // the atomic changes meanwhile.
  const std::uint64_t last = list.loaded_at->load();
  const auto clock = objects_view::read_time_text(last);
  // Zero needs a test of its own because `read_time_text` would turn it into a valid time of day
  // in 1970.
  if (!list.loaded || last == 0 || !clock) return std::nullopt;
  // The count is a single number while every row is in the display order, and "12 / 40" when the
  // filters leave 12 of 40 rows.
  return ReadFacts{i18n::tr_args(l, "objectsReadAt", {{"time", *clock}}),
                   i18n::tr_args(l, "durationMs", {{"value", std::to_string(list.elapsed_ms)}}),
                   list.order.size() == list.rows.size()
                       ? std::to_string(list.rows.size())
                       : fmt::format("{} / {}", list.order.size(), list.rows.size())};
}

constexpr float kSearchFieldWidth = 240;
constexpr float kSearchBlockSpacing = 10;

// How wide the search block is, field and facts with the spaces between.
float search_block_width(const std::optional<ReadFacts>& facts) {
  // Three facts stand beside the field, so three gaps are added. The fonts and pieces must match
  // those in `search_bar_block`, since `header_row` decides from this width whether the block fits
  // on its line.
  float w = kSearchFieldWidth;
  if (facts)
    w += 3 * kSearchBlockSpacing + icon_text_width(facts->read_at, fonts::small()) +
         icon_text_width(facts->took, fonts::small()) + icon_text_width(facts->count, fonts::body());
  return w;
}

void search_bar_block(ObjectListState& list, i18n::Language l) {
  const auto& p = P();
  const float line_y = ImGui::GetCursorPosY();
  widgets::RightToLeft rtl(kSearchBlockSpacing);
  // The field, amber while its text is no valid pattern.
  const bool literal = objects_model::compile_search(list.filter.search).mode ==
                       objects_model::SearchMatcher::Mode::Plain;
  // Pieces are placed from the right edge inwards, so the field comes first and ends up rightmost;
  // each `place` call needs the width of the piece drawn right after it.
  rtl.place(kSearchFieldWidth);
  ImGui::SetNextItemWidth(kSearchFieldWidth);
  // `literal` is taken from the text before this frame's edit and stays fixed, so the push here
  // and the pop below always match even when the edit changes the mode.
  if (literal) ImGui::PushStyleColor(ImGuiCol_Text, p.amber.vec4());
  // Room for 50 characters of up to 4 bytes in UTF-8 plus the terminator, 201 bytes, so the
  // character cap takes effect before the buffer runs out.
  char buf[kSearchMaxChars * 4 + 1];
  std::snprintf(buf, sizeof buf, "%s", list.filter.search.c_str());
  if (ImGui::InputTextWithHint("##search", text(l, "filter").c_str(), buf, sizeof buf,
                               ImGuiInputTextFlags_CallbackEdit, cap_search_text)) {
    // Only an actual edit marks the order dirty, so the rows are not filtered again on frames
    // without typing.
    list.filter.search = buf;
    list.order_dirty = true;
  }
  if (literal) {
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) widgets::tooltip(text(l, "objectsSearchLiteral"));
  }
  // How fresh and how big the list is, once a read answered.
  const auto facts = read_facts(list, l);
  // Before the first answer only the field is drawn, the same case in which `search_block_width`
  // counts the field alone.
  if (!facts) return;
  rtl.place(icon_text_width(facts->read_at, fonts::small()));
  icon_text(widgets::Icon::Clock, facts->read_at, fonts::small(), p.muted, line_y);
  rtl.place(icon_text_width(facts->took, fonts::small()));
  icon_text(widgets::Icon::Clock, facts->took, fonts::small(), p.muted, line_y);
  rtl.place(icon_text_width(facts->count, fonts::body()));
  icon_text(widgets::Icon::Cube, facts->count, fonts::body(), p.text, line_y);
  // Refers to the item drawn last, so the tooltip belongs to the object count alone.
  if (ImGui::IsItemHovered()) widgets::tooltip(text(l, "resourceTypes"));
}

}  // namespace

std::string text(i18n::Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

void search_bar(ObjectListState& list, i18n::Language l) {
  search_bar_block(list, l);
}

std::optional<std::string> read_time_text(std::uint64_t epoch_ms) {
  // Whole seconds are enough for the clock text; 1999 ms gives second 1.
  const std::uint64_t seconds = epoch_ms / 1000;
  // Checked before the cast, because a larger value would not fit the signed `time_t` and could
  // come out as a wrong date.
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()))
    return std::nullopt;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  char out[16];
  // strftime returns 0 when the result does not fit; "23:59:59" needs 9 bytes with its terminator,
  // well within 16.
  if (std::strftime(out, sizeof out, "%H:%M:%S", &local) == 0) return std::nullopt;
  return std::string(out);
}

void read_state_slot(const ObjectListState& list, i18n::Language l, const HeaderInputs& in,
                     float line_y) {
  const auto& p = P();
  // Read state: a spinner before the first answer, the late note after it.
  // Its slot keeps the width of the note whether anything shows or not, so
  // the buttons to its right never move under the pointer.
  ImGui::PushFont(fonts::small());
  // Measured on every call, shown or not, because the translated note sets the width of the slot;
  // 14 and 4 are the icon and gap used when it is drawn.
  const std::string late_text = text(l, "objectsReadLate");
  const float late_w = 14 + 4 + ImGui::CalcTextSize(late_text.c_str()).x;
  ImGui::PopFont();
  // Remembered so that the cursor can return here after whichever branch drew something.
  const ImVec2 slot = ImGui::GetCursorPos();
  if (!list.loaded && list.busy) {
    icon_on_line(line_y);
    widgets::spinner(14);
  } else if (list.loaded && in.period) {
    const std::uint64_t last = list.loaded_at->load();
    const auto now_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    // Three refresh periods may pass before the note shows: with a period of 5000 ms it appears
    // once the last answer is more than 15000 ms old.
    const auto limit = 3 * static_cast<std::uint64_t>(in.period->count());
    // `now_ms > last` comes before the subtraction because both are unsigned: if the wall clock
    // was set back, the difference would wrap to a huge age and raise the note at once.
    if (last > 0 && now_ms > last && now_ms - last > limit) {
      icon_on_line(line_y);
      auto info = widgets::icon_image(widgets::Icon::Info);
      info.tint = p.amber;
      ImGui::BeginGroup();
      info.draw();
      ImGui::SameLine(0, 4);
      ImGui::PushFont(fonts::small());
      ImGui::TextColored(p.amber.vec4(), "%s", late_text.c_str());
      ImGui::PopFont();
      ImGui::EndGroup();
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(text(l, "objectsReadLateHint").c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
  }
  // Back at the start of the slot, a blank item of fixed size becomes the last item, so the
  // caller's SameLine continues from its right edge and not from the spinner or the note.
  ImGui::SetCursorPos(slot);
  ImGui::Dummy(ImVec2(late_w, ImGui::GetFrameHeight()));
}

void header_row(ObjectListState& list, i18n::Language l, const HeaderInputs& in) {
  const auto& p = P();
  // Kept to tell later whether the scope part drew anything on this line.
  const ImVec2 start = ImGui::GetCursorPos();
  // Both the pointer and the function it points to may be empty; either case falls back to the
  // list's own menus.
  const bool shared_picker = in.scope_picker && *in.scope_picker;
  if (shared_picker) {
    // Detach from the window's scope, or link back to it.
    icon_on_line(ImGui::GetCursorPosY());
    // A detached list offers the link icon and an attached one the unlink icon. The click takes
    // effect just below in the same frame, where `detached` picks between the shared picker and
    // the own menus.
    auto link = widgets::icon_image(list.detached ? widgets::Icon::Link : widgets::Icon::Unlink);
    if (link.button("objects-link", text(l, list.detached ? "linkPanel" : "unlinkPanel")))
      list.detached = !list.detached;
    ImGui::SameLine(0, 8);
  }
  if (shared_picker && !list.detached) {
    (*in.scope_picker)(l);
  } else {
    own_scope_menus(list, l, in.contexts);
  }
  // Default or all resource types (first on the line when the picker lives
  // elsewhere).
  const ImVec2 after = ImGui::GetCursorPos();
  // If the cursor has not moved, nothing precedes the switch, and SameLine would then attach it to
  // whatever item was drawn before the header.
  if (after.x != start.x || after.y != start.y) ImGui::SameLine(0, 12);
  // Taken after SameLine has restored the line's height; the later pieces are placed from this
  // value because each icon moves the cursor down a little.
  const float line_y = ImGui::GetCursorPosY();
  icon_on_line(line_y);
  auto types_icon =
      widgets::icon_image(list.show_all_types ? widgets::Icon::HideAll : widgets::Icon::ShowAll);
  if (types_icon.button("objects-types", text(l, list.show_all_types ? "showDefaultResourceTypes"
                                                                     : "showAllResourceTypes")))
    list.show_all_types = !list.show_all_types;
  // Auto-refresh switch.
  ImGui::SameLine(0, 10);
  icon_on_line(line_y);
  // The tab's own choice wins when it has one; otherwise the general setting applies.
  const bool on = list.auto_refresh.value_or(in.auto_refresh_setting);
  auto refresh = widgets::icon_image(widgets::Icon::Refresh);
  refresh.tint = on ? p.green : p.muted;
  const std::string hover =
      on ? fmt::format("{} ({} ms)", text(l, "autoRefreshEnabled"), in.refresh_interval_ms)
         : text(l, "autoRefreshDisabled");
  // Stores an explicit value, so after a click the tab no longer follows changes of the general
  // setting while that value is set.
  if (refresh.button("objects-refresh", hover)) list.auto_refresh = !on;
  ImGui::SameLine(0, 10);
  read_state_slot(list, l, in, line_y);
  // Columns.
  ImGui::SameLine(0, 12);
  ImGui::SetCursorPosY(line_y);
  const auto set = objects_model::kind_columns(selected_kinds(list));
  // Only columns that the selected kinds have are counted, so a column hidden for another kind
  // does not raise the number.
  std::size_t hidden = 0;
  for (auto c : set) hidden += objects_model::is_column_hidden(list.prefs, c);
  const std::string label = hidden == 0
                                ? text(l, "objectsColumns")
                                : fmt::format("{} ({})", text(l, "objectsColumns"),
                                              i18n::tr_args(l, "objectsColumnsHidden",
                                                            {{"count", std::to_string(hidden)}}));
  // The popup has its own ID, apart from the button's label, so it stays open while ticking boxes
  // changes the count in that label.
  if (ImGui::Button((label + "##columns").c_str())) ImGui::OpenPopup("objects-columns-menu");
  if (ImGui::BeginPopup("objects-columns-menu")) {
    column_chooser(list, l, set);
    ImGui::EndPopup();
  }
  // The search block, from the right edge of the line towards the left; on
  // a line of its own when what is left of this one cannot hold it, so a
  // narrow panel never draws it over the buttons.
  ImGui::SameLine(0, 12);
  // Without read facts the block needs 240 points; with them, the three texts and gaps come on
  // top. The test runs after SameLine, so it measures what remains to the right of the columns
  // button.
  if (ImGui::GetContentRegionAvail().x >= search_block_width(read_facts(list, l)))
    ImGui::SetCursorPosY(line_y);
  else
    ImGui::NewLine();
  search_bar(list, l);
}

void type_bar(ObjectListState& list, i18n::Language l) {
  const auto& p = P();
  // Pointers into `list.all_types`, valid for this call as long as that vector is not changed.
  std::vector<const ApiResourceInfoWithContexts*> offered;
  for (const auto& t : list.all_types) {
    if (list.show_all_types || objects_model::is_default_kind(t.kind)) offered.push_back(&t);
  }
  // The stable sort keeps types of the same kind from different groups in their listed order, so
  // they do not swap places between frames.
  std::stable_sort(offered.begin(), offered.end(),
                   [](auto* a, auto* b) { return a->kind < b->kind; });
  auto label_of = [&](const ApiResourceInfoWithContexts& t) {
    // Duplicates are sought among the offered types only. With two "Event" types, the one with a
    // group reads "Event (events.k8s.io)" and the one without stays "Event".
    const bool twice = std::count_if(offered.begin(), offered.end(),
                                     [&](auto* o) { return o->kind == t.kind; }) > 1;
    return twice && !t.group.empty() ? fmt::format("{} ({})", t.kind, t.group) : t.kind;
  };
  auto width_of = [&](const ApiResourceInfoWithContexts& t) {
    // Kinds with an icon take a fixed 26 points; the others take their label plus 6 on either
    // side, which is where the text is drawn below.
    if (widgets::kind_icon_stem(t.kind) != "default") return 26.0f;
    ImGui::PushFont(fonts::small());
    const float w = ImGui::CalcTextSize(label_of(t).c_str()).x + 12;
    ImGui::PopFont();
    return w;
  };
  // The area shrinks to its rows: at most 40 points, 120 with every type.
  const float avail = std::max(100.0f, ImGui::GetContentRegionAvail().x - 16);
  float x = 0;
  int rows = 1;
  for (auto* t : offered) {
    const float w = width_of(*t);
    // A dry run of the wrapping, to know the rows before the child area is opened. With 300 points
    // free, icons of 26 plus a gap of 4 fit ten to a row, so 12 icons need two rows.
    if (x > 0 && x + w > avail) ++rows, x = 0;
    x += w + 4;
  }
  // A row takes 26 plus the gap of 4. One row gives 32 points; two give 62, which is cut to 40 for
  // the default types, so the second row is reached by scrolling.
  const float height = std::min(rows * 30.0f + 2, list.show_all_types ? 120.0f : 40.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 4});
  ImGui::BeginChild("type-bar", {0, height}, false);
  // In screen coordinates, like the item rectangle it is compared with in the loop.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto& t = *offered[i];
    const bool selected =
        std::any_of(list.selected_types.begin(), list.selected_types.end(), [&](const auto& s) {
          // A type is identified by group, version and plural; the kind alone would mark
          // same-named types of other groups as selected too.
          return s.group == t.group && s.version == t.version && s.plural == t.plural;
        });
    const float w = width_of(t);
    if (i > 0) {
      // The right edge this item would have next to the previous one, with the 4-point spacing
      // pushed above; if it does not stay left of the border, the item starts a new row.
      const float next = ImGui::GetItemRectMax().x + 4 + w;
      if (next < right) ImGui::SameLine();
    }
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size(w, 26);
    // Takes the space and the clicks but draws nothing; background, border, icon or label are then
    // painted over its rectangle through the draw list.
    const bool clicked = ImGui::InvisibleButton("type", size);
    const bool hovered = ImGui::IsItemHovered();
    auto* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(pos.x + size.x, pos.y + size.y);
    if (selected || hovered) dl->AddRectFilled(pos, max, p.bg2.u32(), 4);
    if (selected) dl->AddRect(pos, max, p.accent.u32(), 4, 0, 1.5f);
    if (widgets::kind_icon_stem(t.kind) != "default") {
      const auto source = widgets::kind_icon(t.kind);
      // The icon is requested at 44 by 44 pixels and drawn at 22 by 22 points. Without a texture
      // the cell stays blank, but click and tooltip still work.
      if (auto tex = ui::texture(source.uri, source.bytes, 44, 44, false))
        dl->AddImage(*tex, {pos.x + 2, pos.y + 2}, {pos.x + 24, pos.y + 24});
    } else {
      ImGui::PushFont(fonts::small());
      const std::string label = label_of(t);
      const ImVec2 ts = ImGui::CalcTextSize(label.c_str());
      dl->AddText({pos.x + 6, pos.y + (26 - ts.y) / 2}, (selected ? p.text : p.muted).u32(),
                  label.c_str());
      ImGui::PopFont();
    }
    if (hovered) {
      if (t.group.empty())
        ImGui::SetTooltip("%s (%s)", t.kind.c_str(), t.version.c_str());
      else
        ImGui::SetTooltip("%s (%s/%s)", t.kind.c_str(), t.group.c_str(), t.version.c_str());
    }
    if (clicked) {
      const bool multi = ImGui::GetIO().KeyShift || ImGui::GetIO().KeyCtrl;
      // `t` points into `list.all_types` and the loop goes on reading that vector, so handling the
      // click must not reallocate it.
      objects::click_type(list, t, multi);
    }
    ImGui::PopID();
  }
  if (!list.discovery_failed.empty()) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
    auto info = widgets::icon_image(widgets::Icon::Info);
    info.tint = p.amber;
    info.draw();
    if (ImGui::IsItemHovered()) {
      widgets::tooltip(fmt::format("{}: {}", text(l, "objectsDiscoveryFailed"),
                                   fmt::join(list.discovery_failed, ", ")));
    }
  }
  // EndChild is due whatever BeginChild returned, and the spacing pushed before the child is
  // popped after it.
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void filter_strip(ObjectListState& list, i18n::Language l) {
  const auto& p = P();
  const auto counts = objects_list::health_counts(list.rows);
  auto& f = list.filter;
  bool drew = false;
  auto next = [&] {
    if (drew) ImGui::SameLine(0, 8);
    drew = true;
  };
  const std::string problem_text =
      counts.problems > 0
          ? i18n::tr_plural(l, "diagProblemCount", static_cast<std::int64_t>(counts.problems))
          : text(l, "diagNoProblem");
  const palette::Color tone = counts.problems > 0 ? p.red : p.green;
  // With no problem and the filter off there is nothing to switch, so the state is plain text.
  // With the filter on, the button stays even at zero problems, so that it can be switched off
  // again.
  if (counts.problems == 0 && counts.health_shown && !f.problems_only) {
    next();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(tone.vec4(), "%s", problem_text.c_str());
  } else if (counts.health_shown || f.problems_only) {
    next();
    ImGui::PushStyleColor(ImGuiCol_Text, tone.vec4());
    const bool clicked =
        widgets::selectable_button(f.problems_only, problem_text + "##problems").clicked;
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) widgets::tooltip(text(l, "objectsProblemsOnly"));
    if (clicked) {
      f.problems_only = !f.problems_only;
      // The filter and the saved preference move together; the show-all button below clears both
      // in the same way.
      list.prefs.problems_first = f.problems_only;
      list.prefs_dirty = true;
      list.order_dirty = true;
    }
  }
  // With 40 rows and 3 problems the note speaks of 37 hidden; when every row has a problem nothing
  // is hidden and the note is left out.
  if (f.problems_only && counts.problems < counts.rows) {
    next();
    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(fonts::small());
    ImGui::TextColored(p.muted.vec4(), "%s",
                       i18n::tr_plural(l, "objectsHealthyHidden",
                                       static_cast<std::int64_t>(counts.rows - counts.problems))
                           .c_str());
    ImGui::PopFont();
    ImGui::SameLine(0, 6);
    if (ImGui::SmallButton(text(l, "objectsShowAll").c_str())) {
      f.problems_only = false;
      list.prefs.problems_first = false;
      list.prefs_dirty = true;
      list.order_dirty = true;
    }
  }
  // Chips, collected and applied after the strip.
  bool clear_name = false, clear_all = false;
  // The clicked value is copied and removed only after the loops, because erasing from the facets
  // or labels while they are being iterated would invalidate the iteration.
  std::optional<std::pair<FacetKind, std::string>> remove_facet;
  std::optional<std::string> remove_label;
  int id = 0;
  if (!f.name_filter.empty()) {
    next();
    clear_name = filter_chip(text(l, "columnName"), f.name_filter, id++);
  }
  // This table fixes the order of the facet chips and the column title each one carries.
  static constexpr std::pair<FacetKind, std::string_view> kFacetLabels[] = {
      {FacetKind::Namespace, "columnNamespace"},
      {FacetKind::Kind, "columnKind"},
      {FacetKind::Node, "columnNode"},
      {FacetKind::Status, "columnStatus"}};
  bool any_facet = false;
  for (const auto& [facet, key] : kFacetLabels) {
    auto it = f.facets.find(facet);
    if (it == f.facets.end()) continue;
    for (const auto& value : it->second) {
      any_facet = true;
      next();
      if (filter_chip(text(l, key), value, id++)) remove_facet = {facet, value};
    }
  }
  for (const auto& label : f.label_filters) {
    next();
    if (filter_chip(text(l, "labels"), label, id++)) remove_label = label;
  }
  // Clear all covers the name, facets and labels; the search text and the problems switch keep
  // their state.
  if (!f.name_filter.empty() || any_facet || !f.label_filters.empty()) {
    next();
    clear_all = ImGui::SmallButton(text(l, "clearAll").c_str());
  }
  // An empty strip still takes one frame height, so what is below does not jump when the first
  // chip appears.
  if (!drew) ImGui::Dummy({0, ImGui::GetFrameHeight()});
  if (clear_name) f.name_filter.clear();
  // A value with a chip is currently in the filter, so toggling it takes it out.
  if (remove_facet) objects_model::toggle_facet_value(f, remove_facet->first, remove_facet->second);
  if (remove_label) objects_model::toggle_in_list(f.label_filters, *remove_label);
  if (clear_all) {
    f.name_filter.clear();
    f.label_filters.clear();
    f.facets.clear();
  }
  // Any removal changes which rows pass, so the display order has to be rebuilt.
  if (clear_name || remove_facet || remove_label || clear_all) list.order_dirty = true;
}

}  // namespace quillfen::objects_view
