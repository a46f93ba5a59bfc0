/*
 * Turns a preset and a flat list of tabs into a dock tree, and carries that tree between runs.
 * preset_lanes sorts the tabs into lanes of leaves, then lanes_to_dock_tree does the splitting;
 * initial_dock chains the two for a fresh start. Canvas(n) belongs to entry n of the seed list, so
 * a dock from load_saved_layout needs repair_saved_dock before cover_canvas_tabs sizes the list
 * from it. Saving is polled and writes only when the text differs from the last one written.
 */
#include "app/window/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/log.hpp"

namespace quillfen::layout {

using dock_tab::DockTab;
using dock_tab::tab_id;
using dock_tab::TabKind;

namespace {

struct PresetInfo {
  LayoutPreset preset;
  std::string_view word;
  std::string_view label_key;
};

// The rows stand in the order of the enum's values, because preset_word and preset_label_key use
// the value as an index. A preset moved or added in one place only would return another row's
// word.
constexpr PresetInfo kPresets[] = {
    {LayoutPreset::Single, "single", "panelObjectList"},
    {LayoutPreset::Tabs, "tabs", "layoutTabs"},
    {LayoutPreset::Horizontal, "horizontal", "layoutHorizontal"},
    {LayoutPreset::Vertical, "vertical", "layoutVertical"},
    {LayoutPreset::TwoCols, "2-cols", "layout2Cols"},
    {LayoutPreset::ThreeCols, "3-cols", "layout3Cols"},
    {LayoutPreset::TwoRows, "2-rows", "layout2Rows"},
    {LayoutPreset::Grid2x2, "grid-2x2", "layoutGrid2x2"},
    {LayoutPreset::MainSide, "main-side", "layoutMainSide"},
};

// Rounding up keeps the cut at two groups or fewer: 5 tabs give size 3, so groups of 3 and 2;
// rounding down to 2 would make three.
std::size_t half_up(std::size_t n) {
  return n - n / 2;
}
std::size_t third_up(std::size_t n) {
  return n / 3 + (n % 3 != 0 ? 1 : 0);
}
std::size_t quarter_up(std::size_t n) {
  return (n + 3) / 4;
}

DockLanes grouped(std::vector<DockTab> tabs, std::size_t size, bool columns) {
  DockLanes out;
  out.columns = columns;
  for (auto& group : chunk_tabs(std::move(tabs), size)) out.lanes.push_back(one_tab_leaves(group));
  return out;
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  // Binary mode on both reading and writing keeps the bytes exact, which the comparison with
  // canvases_text in load_saved_layout depends on.
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

LayoutPreset parse_layout_preset(std::string_view word) {
  for (const auto& p : kPresets)
    if (p.preset != LayoutPreset::Single && p.word == word) return p.preset;
  return LayoutPreset::Single;
}

std::string_view preset_word(LayoutPreset preset) {
  return kPresets[static_cast<std::size_t>(preset) % std::size(kPresets)].word;
}

std::string_view preset_label_key(LayoutPreset preset) {
  return kPresets[static_cast<std::size_t>(preset) % std::size(kPresets)].label_key;
}

std::vector<std::pair<LayoutPreset, std::string>> preset_options(
    i18n::Language language, std::span<const LayoutPreset> values) {
  std::vector<std::pair<LayoutPreset, std::string_view>> pairs;
  pairs.reserve(values.size());
  for (LayoutPreset preset : values) pairs.emplace_back(preset, preset_label_key(preset));
  return i18n::option_labels<LayoutPreset>(language, pairs);
}

LayoutPreset selector_preset(std::string_view word) {
  LayoutPreset p = parse_layout_preset(word);
  return p == LayoutPreset::Single ? LayoutPreset::Horizontal : p;
}

std::vector<std::vector<DockTab>> chunk_tabs(std::vector<DockTab> tabs, std::size_t size) {
  // A step of 0 would never move the loop below forward.
  if (size == 0) size = 1;
  std::vector<std::vector<DockTab>> out;
  for (std::size_t i = 0; i < tabs.size(); i += size)
    out.emplace_back(tabs.begin() + static_cast<std::ptrdiff_t>(i),
                     tabs.begin() + static_cast<std::ptrdiff_t>(std::min(tabs.size(), i + size)));
  return out;
}

std::vector<Leaf> one_tab_leaves(std::vector<DockTab> tabs) {
  std::vector<Leaf> out;
  out.reserve(tabs.size());
  for (const auto& t : tabs) out.push_back(Leaf{t});
  return out;
}

DockLanes preset_lanes(LayoutPreset preset, std::vector<DockTab> tabs) {
  const std::size_t n = tabs.size();
  DockLanes out;
  switch (preset) {
    case LayoutPreset::Single:
    case LayoutPreset::Tabs:
      out.lanes.push_back(Lane{std::move(tabs)});
      break;
    case LayoutPreset::Horizontal:
    case LayoutPreset::Vertical:
      for (const auto& t : tabs) out.lanes.push_back(Lane{Leaf{t}});
      out.columns = preset == LayoutPreset::Horizontal;
      break;
    case LayoutPreset::TwoCols:
      return grouped(std::move(tabs), half_up(n), true);
    case LayoutPreset::ThreeCols:
      return grouped(std::move(tabs), third_up(n), true);
    case LayoutPreset::TwoRows:
      return grouped(std::move(tabs), half_up(n), false);
    case LayoutPreset::Grid2x2: {
      auto groups = chunk_tabs(std::move(tabs), quarter_up(n));
      Lane left, right;
      // Groups fill the left column first, then the right, and each group stays together in one
      // leaf. 6 tabs make groups of 2, 2 and 2: two leaves on the left, one on the right.
      for (std::size_t g = 0; g < groups.size() && g < 4; ++g)
        (g < 2 ? left : right).push_back(std::move(groups[g]));
      if (!left.empty()) out.lanes.push_back(std::move(left));
      if (!right.empty()) out.lanes.push_back(std::move(right));
      break;
    }
    case LayoutPreset::MainSide:
      if (n == 0) break;
      out.lanes.push_back(Lane{Leaf{tabs[0]}});
      // With a single tab this lane is empty and is dropped when the tree is built, so the
      // fraction is set only from two tabs on.
      out.lanes.push_back(one_tab_leaves(std::vector<DockTab>(tabs.begin() + 1, tabs.end())));
      if (n >= 2) out.first_fraction = 0.66f;
      break;
  }
  return out;
}

// Empty leaves and lanes go first, so every remaining lane has a first leaf to split with. All
// lanes are then laid out before any is subdivided: a split made inside a lane first would confine
// the next lane to one part of it.
std::optional<dock::DockState> lanes_to_dock_tree(DockLanes in) {
  std::vector<Lane> lanes;
  for (auto& lane : in.lanes) {
    Lane kept;
    for (auto& leaf : lane)
      if (!leaf.empty()) kept.push_back(std::move(leaf));
    if (!kept.empty()) lanes.push_back(std::move(kept));
  }
  if (lanes.empty()) return std::nullopt;
  dock::DockState state = dock::DockState::from_tabs(lanes[0][0]);
  const std::size_t count = lanes.size();
  std::vector<dock::LeafPath> lane_nodes{dock::LeafPath{0, state.surfaces()[0].root}};
  for (std::size_t k = 1; k < count; ++k) {
    // keep is the share left to the lane being split. Three lanes keep 1/3 at the first split and
    // 1/2 of the remaining 2/3 at the second, so all end equal; first_fraction replaces only the
    // first share.
    float keep = (k == 1 && in.first_fraction) ? *in.first_fraction
                                               : 1.0f / static_cast<float>(count - k + 1);
    auto [old_part, new_part] = state.split(
        lane_nodes[k - 1], in.columns ? dock::Split::Right : dock::Split::Below, keep, lanes[k][0]);
    lane_nodes[k - 1] = old_part;
    lane_nodes.push_back(new_part);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t m = lanes[k].size() - 1;
    dock::LeafPath current = lane_nodes[k];
    for (std::size_t j = 1; j <= m; ++j) {
      float keep = 1.0f / static_cast<float>(m - j + 2);
      auto [old_part, new_part] = state.split(
          current, in.columns ? dock::Split::Below : dock::Split::Right, keep, lanes[k][j]);
      (void)old_part;
      current = new_part;
    }
  }
  state.set_focused_leaf(std::nullopt);
  return state;
}

std::vector<DockTab> all_dock_tabs(const dock::DockState& dock) {
  return dock.all_tabs();
}

void open_tab(dock::DockState& dock, const DockTab& tab) {
  if (!dock.contains(tab)) {
    // Pushing may move the focus, so it is remembered and put back; set_active below then runs for
    // new and existing tabs alike.
    auto focus = dock.focused_leaf();
    dock.push_to_focused_leaf(tab);
    dock.set_focused_leaf(focus);
  }
  if (auto path = dock.find_tab(tab)) dock.set_active(*path);
}

// Seeds and tabs are made in step: seed 0 belongs to the object list and seed i to Canvas(i). Some
// presets fix the count themselves, so "3-cols" with one start-up canvas gives three seeds, two of
// them empty, and with five canvases the last two are not used.
std::pair<dock::DockState, std::vector<CanvasSeed>> initial_dock(
    std::string_view default_layout, std::span<const settings::StartupCanvas> canvases) {
  const LayoutPreset preset = parse_layout_preset(default_layout);
  std::size_t lanes = 1;
  switch (preset) {
    case LayoutPreset::Single:
      lanes = 1;
      break;
    case LayoutPreset::Tabs:
    case LayoutPreset::Horizontal:
    case LayoutPreset::Vertical:
      lanes = std::max<std::size_t>(1, canvases.size());
      break;
    case LayoutPreset::TwoCols:
    case LayoutPreset::TwoRows:
    case LayoutPreset::MainSide:
      lanes = 2;
      break;
    case LayoutPreset::ThreeCols:
      lanes = 3;
      break;
    case LayoutPreset::Grid2x2:
      lanes = 4;
      break;
  }
  std::vector<CanvasSeed> seeds(lanes);
  std::vector<DockTab> tabs{DockTab::object_list()};
  for (std::size_t i = 0; i < lanes; ++i) {
    if (i < canvases.size()) {
      seeds[i].selected_object_types = canvases[i].selected_object_types;
      const auto& title = canvases[i].title;
      // An empty title counts as blank too, as all_of holds for no characters. The unsigned char
      // matters because isspace is undefined for most negative values.
      bool blank = std::all_of(title.begin(), title.end(),
                               [](unsigned char c) { return std::isspace(c) != 0; });
      if (!blank) seeds[i].title = title;
    }
    if (i > 0) tabs.push_back(DockTab::canvas(i));
  }
  auto built = lanes_to_dock_tree(preset_lanes(preset, std::move(tabs)));
  if (!built) built = dock::DockState::from_tabs({DockTab::object_list()});
  return {std::move(*built), std::move(seeds)};
}

std::optional<std::uint64_t> max_canvas_number(const dock::DockState& dock) {
  std::optional<std::uint64_t> best;
  for (const auto& t : dock.all_tabs())
    if (t.kind == TabKind::Canvas && (!best || t.n > *best)) best = t.n;
  return best;
}

void cover_canvas_tabs(std::vector<CanvasSeed>& seeds, const dock::DockState& dock) {
  // The size is one more than the largest number: Canvas(4) needs five entries. The number is used
  // as it stands, so a saved dock has to be repaired first.
  if (auto n = max_canvas_number(dock); n && seeds.size() < *n + 1) seeds.resize(*n + 1);
}

// With two seeds, the tabs Canvas(7), Canvas(1), Canvas(7), Canvas(2) become Canvas(2), Canvas(1)
// and Canvas(3), the second Canvas(7) being dropped. Numbers already in sequence stay as they are
// and do not count as a change.
bool repair_saved_dock(dock::DockState& dock, std::size_t seed_count) {
  bool changed = false;
  std::vector<DockTab> seen;
  std::uint64_t next = seed_count;
  for (auto& s : dock.surfaces()) {
    for (auto& n : s.nodes) {
      if (n.kind != dock::NodeKind::Leaf) continue;
      std::vector<DockTab> kept;
      for (auto t : n.tabs) {
        if (t.kind == TabKind::Canvas && t.n >= seed_count) {
          // Numbers of the canvases the user added last run follow the known
          // ones; an absurd number from a damaged file is no allocation size.
          if (std::find(seen.begin(), seen.end(), t) != seen.end()) {
            changed = true;
            continue;
          }
          // seen holds the numbers as saved, not the new ones; otherwise a saved Canvas(2) would
          // be taken for a repeat of a Canvas(7) renumbered to 2.
          seen.push_back(t);
          DockTab renumbered = DockTab::canvas(next++);
          if (renumbered != t) changed = true;
          kept.push_back(renumbered);
          continue;
        }
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) {
          changed = true;
          continue;
        }
        seen.push_back(t);
        kept.push_back(t);
      }
      n.tabs = std::move(kept);
    }
  }
  // A leaf whose every tab was a repeat is now empty. Pruning waits until the loops are done, so
  // the nodes are not changed while they are being walked.
  if (changed) dock.prune();
  return changed;
}

std::string startup_canvases_text(std::span<const settings::StartupCanvas> canvases) {
  return settings::StartupCanvas::serialize_list(
             std::vector<settings::StartupCanvas>(canvases.begin(), canvases.end()))
      .value_or(std::string());
}

void zero_null_coordinates(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "x" || it.key() == "y") && it.value().is_null())
        it.value() = 0.0;
      else
        zero_null_coordinates(it.value());
    }
  } else if (value.is_array()) {
    for (auto& v : value) zero_null_coordinates(v);
  }
}

std::optional<std::string> layout_text(const dock::DockState& dock) {
  bool any = false;
  for (const auto& leaf : dock.leaves())
    for (const auto& t : dock.node(leaf).tabs)
      if (tab_id(t)) any = true;
  if (!any) return std::nullopt;
  // dump throws when a string is not valid UTF-8; such a dock is simply not saved.
  try {
    nlohmann::json value = dock::to_json(dock);
    zero_null_coordinates(value);
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void save_layout_if_changed(LayoutPersistence& persistence, const dock::DockState& dock,
                            std::string_view canvases_text,
                            const std::optional<std::filesystem::path>& dir,
                            std::chrono::steady_clock::time_point now) {
  if (!persistence.enabled) return;
  if (now - persistence.last_check < kSaveInterval) return;
  // Stamped before the work, so a failed or needless attempt also waits out the full interval
  // rather than repeating every frame.
  persistence.last_check = now;
  auto text = layout_text(dock);
  if (!text) return;
  if (persistence.last_written && *persistence.last_written == *text) return;
  if (!dir) return;
  if (!write_file(*dir / kLayoutFile, *text)) return;
  // Remembered only after the write succeeded; after a failure the text still differs and a later
  // check tries again.
  persistence.last_written = *text;
  write_file(*dir / kCanvasesFile, canvases_text);
}

std::optional<dock::DockState> load_saved_layout(std::string_view canvases_text,
                                                 const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  // A missing canvases file does not stop the load; only a readable one with other text does. Then
  // both files are removed, so the stale layout is not picked up next time.
  if (auto saved = read_file(*dir / kCanvasesFile); saved && *saved != canvases_text) {
    log::info("quillfen_app::layout",
              "Startup canvases changed since the last session: building the layout from them");
    remove_layout_files(dir);
    return std::nullopt;
  }
  auto text = read_file(*dir / kLayoutFile);
  if (!text) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    log::warn("quillfen_app::layout", "Saved layout not restored: the file is not valid JSON");
    return std::nullopt;
  }
  auto state = dock::from_json(value);
  if (!state) {
    log::warn("quillfen_app::layout", "Saved layout not restored: {}", state.error());
    return std::nullopt;
  }
  if (!state->has_tabs()) return std::nullopt;
  return std::move(*state);
}

void remove_layout_files(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return;
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, and a file that is already gone
  // is no error.
  std::filesystem::remove(*dir / kLayoutFile, ec);
  std::filesystem::remove(*dir / kCanvasesFile, ec);
}

}  // namespace quillfen::layout
