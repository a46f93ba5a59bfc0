#pragma once
// The command palette: a keyboard-first modal list of actions, tabs and
// contexts, filtered as the user types. It only picks an entry; the update
// carries the entry out.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/dock_tab.hpp"

namespace quillfen::window {

struct CommandPaletteState {
  std::string query;
  std::string last_query;
  std::size_t selected = 0;
  bool open = false;
};

struct PaletteItem {
  std::string id;
  std::string group;
  std::string title;
  std::optional<std::string> hint;
  bool current = false;
  bool keep_open = false;
};

struct PaletteTexts {
  std::string placeholder, no_result, footer;
};

inline constexpr std::size_t kPaletteLimit = 60;

// The lower-case form of a text, character by character.
std::string lower_text(std::string_view text);
// The query's characters occur in "title group", in order (case-insensitive);
// an empty query matches everything.
bool entry_matches(std::string_view query, const PaletteItem& item);
// The title begins with the query (case-insensitive).
bool title_starts_with(std::string_view query, const PaletteItem& item);
// The matching entries, at most `limit`: those whose title starts with the
// query first, then the others, each in the entries' order.
std::vector<std::size_t> matching_entries(const std::vector<PaletteItem>& items,
                                          std::string_view query, std::size_t limit);

void open_with_query(CommandPaletteState& state, std::string_view text);
// Command+K: closes an open palette; opens a closed one with an empty query.
void toggle_palette(CommandPaletteState& state);

// One frame of the palette; returns the entry chosen in it.
std::optional<PaletteItem> command_palette(CommandPaletteState& state,
                                           const std::vector<PaletteItem>& items,
                                           const PaletteTexts& texts);

}  // namespace quillfen::window

namespace quillfen::palette {

// The palette's entries that open a panel, appended to `out` in input order:
// the panels (tab id, kind; the title by the kind), then the diagnostics
// views, then the pod tools, each titled in `language` under `group`.
void panel_entries(const std::vector<std::pair<std::string, dock_tab::TabKind>>& panels,
                   std::span<const dock_tab::DiagViewKind> diag_views,
                   std::span<const dock_tab::PodToolKind> pod_tools, const std::string& group,
                   i18n::Language language, std::vector<window::PaletteItem>& out);

}  // namespace quillfen::palette
