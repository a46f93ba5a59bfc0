#pragma once
// The dock layout model: presets that arrange a list of tabs into lanes, the
// one operation that turns lanes into a dock tree, the default dock built
// from the settings, and the layout files that carry it across runs.
//
// `layout`: layout presets and lanes, the default dock, the layout files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/dock.hpp"
#include "app/ui/dock_tab.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::layout {

enum class LayoutPreset : std::uint8_t {
  Single = 0,
  Tabs = 1,
  Horizontal = 2,
  Vertical = 3,
  TwoCols = 4,
  ThreeCols = 5,
  TwoRows = 6,
  Grid2x2 = 7,
  MainSide = 8,
};

// The presets the layout selector offers, in its order (Single is not).
inline constexpr LayoutPreset kSelectablePresets[] = {
    LayoutPreset::Tabs,    LayoutPreset::Horizontal, LayoutPreset::Vertical,
    LayoutPreset::TwoCols, LayoutPreset::ThreeCols,  LayoutPreset::TwoRows,
    LayoutPreset::Grid2x2, LayoutPreset::MainSide};

// Exact, case-sensitive; every other word ("single" and "" included) is Single.
LayoutPreset parse_layout_preset(std::string_view word);
std::string_view preset_word(LayoutPreset preset);
// The i18n key that labels a preset.
std::string_view preset_label_key(LayoutPreset preset);
// The preset the menu's selector starts with: Single reads as Horizontal.
LayoutPreset selector_preset(std::string_view word);
// The layout selector's options: each value with its label in `language`.
std::vector<std::pair<LayoutPreset, std::string>> preset_options(
    i18n::Language language, std::span<const LayoutPreset> values);

using Leaf = std::vector<dock_tab::DockTab>;
using Lane = std::vector<Leaf>;

struct DockLanes {
  std::vector<Lane> lanes;
  bool columns = true;  // lanes side by side (true) or stacked (false)
  std::optional<float> first_fraction;
};

std::vector<std::vector<dock_tab::DockTab>> chunk_tabs(std::vector<dock_tab::DockTab> tabs,
                                                       std::size_t size);
std::vector<Leaf> one_tab_leaves(std::vector<dock_tab::DockTab> tabs);
DockLanes preset_lanes(LayoutPreset preset, std::vector<dock_tab::DockTab> tabs);
// None when no lane holds a tab.
std::optional<dock::DockState> lanes_to_dock_tree(DockLanes lanes);
std::vector<dock_tab::DockTab> all_dock_tabs(const dock::DockState& dock);

// Adds the tab to the focused leaf when the dock lacks it, then shows it in
// its leaf; focus stays where it is.
void open_tab(dock::DockState& dock, const dock_tab::DockTab& tab);

// One object-list canvas: entry 0 is shown by ObjectList, entry n by Canvas(n).
struct CanvasSeed {
  std::vector<std::string> selected_object_types;
  std::optional<std::string> title;  // a blank title is stored as absent
};

// The default dock and the canvas seeds for a default layout word and the
// settings' start-up canvases.
std::pair<dock::DockState, std::vector<CanvasSeed>> initial_dock(
    std::string_view default_layout, std::span<const settings::StartupCanvas> canvases);

// The largest n of the Canvas(n) tabs of every surface, if any.
std::optional<std::uint64_t> max_canvas_number(const dock::DockState& dock);
// Grows the seed list with empty seeds to cover every Canvas(n) of the dock.
void cover_canvas_tabs(std::vector<CanvasSeed>& seeds, const dock::DockState& dock);

// Compact JSON of the start-up canvases ("title" then
// "selected_object_types"), the identity of the canvases a layout was saved for.
std::string startup_canvases_text(std::span<const settings::StartupCanvas> canvases);

// ---- Layout files ("layout.json", "layout.canvases.json") ----

inline constexpr std::string_view kLayoutFile = "layout.json";
inline constexpr std::string_view kCanvasesFile = "layout.canvases.json";
inline constexpr auto kSaveInterval = std::chrono::seconds(2);

// The folder the layout files live in; none when it cannot be found or made.
using DirFn = std::optional<std::filesystem::path> (*)();

struct LayoutPersistence {
  std::optional<std::string> last_written;
  std::chrono::steady_clock::time_point last_check = std::chrono::steady_clock::now();
  bool enabled = true;
};

// Rewrites every "x"/"y" member whose value is null as 0.0, at any depth.
void zero_null_coordinates(nlohmann::json& value);
// The layout file's text for a dock: none when no tab with an id remains.
std::optional<std::string> layout_text(const dock::DockState& dock);

// The save step, called every frame: at most once every two seconds, and
// only when the text changed, writes layout.json and then layout.canvases.json.
void save_layout_if_changed(
    LayoutPersistence& persistence, const dock::DockState& dock, std::string_view canvases_text,
    const std::optional<std::filesystem::path>& dir,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The start-up read: the saved dock when the canvases it was saved for are
// the given ones (or unknown) and it reads back with at least one tab.
std::optional<dock::DockState> load_saved_layout(std::string_view canvases_text,
                                                 const std::optional<std::filesystem::path>& dir);
void remove_layout_files(const std::optional<std::filesystem::path>& dir);

// A saved dock is repaired, not trusted: a tab held twice keeps its first
// place only, and Canvas(n) tabs numbered at or beyond `seed_count` are
// renumbered to follow the known canvases (seed_count, seed_count + 1, ...
// in dock order), so a damaged or foreign file can never make the canvas
// list grow without bound. Returns whether anything changed.
bool repair_saved_dock(dock::DockState& dock, std::size_t seed_count);

}  // namespace quillfen::layout
