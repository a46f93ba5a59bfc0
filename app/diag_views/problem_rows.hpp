#pragma once
// The pieces the diagnostics rows are assembled from: the hover row frame
// (fill behind the content, pointing hand, clicks), the indented body, the
// problem headline and its lines, a problem's member rows, the header row
// of a collapsible section, and the row's click and menu handling.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/diag_model/causes.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/i18n.hpp"

namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}

namespace quillfen::diag_views {

struct RowResponse {
  bool clicked = false;  // primary button, this frame
  bool hovered = false;
};

// Frames one full-width row: 2 points above and below, a raised fill behind
// the content while hovered, and an item the size of the row for clicks and
// its context menu. Use through hover_row.
class RowFrame {
 public:
  explicit RowFrame(std::string_view id);
  RowResponse finish();
  RowFrame(const RowFrame&) = delete;
  RowFrame& operator=(const RowFrame&) = delete;

 private:
  ImDrawListSplitter splitter_;
  ImDrawList* list_ = nullptr;
  ImGuiID id_ = 0;
};

// 8 points of indent, then the content in a vertical group.
template <class F>
void indented_row_body(F&& content) {
  ImGui::Dummy(ImVec2(8, 0));
  ImGui::SameLine(0, 0);
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
}

// The content in a hover row that begins with the indented body. After it,
// the row's item is the last item (for its context menu).
template <class F>
RowResponse hover_row(std::string_view id, F&& content) {
  RowFrame frame(id);
  indented_row_body(content);
  return frame.finish();
}

// The width of an unwrapped text in a font.
float text_width(ImFont* font, std::string_view text);

// The embedded icon of a kind, fitted to size x size points (an empty spot
// of that size when no texture exists).
void kind_icon(std::string_view kind, float size);

// The first line of a problem row, wrapped: kind icon, strong name, the
// namespace (when present) and the context as small muted labels, then the
// headline in the row's colour.
void problem_headline(std::string_view kind, const diag_logic::CauseEntry& cause, ImU32 colour);
// The headline, then the detail, the quoted lines and the change that the
// problem followed.
void cause_row_body(const diag_logic::CauseEntry& cause, ImU32 colour);
// One member of a problem: kind icon (12 points), name and detail at 11.
void member_row_body(std::string_view kind, const diag_logic::CauseRow& member);

// The content of a section header: chevron, the kind's title strong at 15
// points, then the summary in muted 13 points on one line, cut with an
// ellipsis (the whole text as the hover text) when it does not fit.
void section_header_row(bool open, i18n::Language language, DiagViewKind kind,
                        std::string_view summary);
std::string_view section_title_key(DiagViewKind kind);

// After a row: a primary click queues opening the key; a secondary click
// opens the object's action menu (Open, View YAML, View Logs for a pod, and
// Ask AI for a row that tells a problem).
void open_or_menu(const RowResponse& row, i18n::Language language,
                  app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key,
                  bool ask_ai = false);
// The same for a row that tells a problem in `problem`: its menu offers
// Ask AI when the text is not empty.
void object_row_actions(const RowResponse& row, i18n::Language language, app_diagnostics::DiagnosticsState& state,
                        const DiagObjectKey& key, std::string_view problem);

}  // namespace quillfen::diag_views
