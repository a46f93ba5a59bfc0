#pragma once
// Draws the docking area: leaves as framed panes with a tab bar, splitters
// between them, tabs dragged to another pane, to a pane's edge (a new split)
// or along a tab bar. Tab bodies are child windows keyed by the tab's GUI id.
//
// `dock` (view): draws the docking area: panes, tab bars, splitters, dragging tabs to panes and
// edges.
#include <imgui.h>

#include <string>

#include "app/ui/dock.hpp"

namespace quillfen::dock {

class TabViewer {
 public:
  virtual ~TabViewer() = default;
  virtual std::string title(const DockTab& tab) = 0;
  virtual void ui(const DockTab& tab) = 0;
  // Tabs whose view this build lacks are kept in the layout but not drawn.
  virtual bool shown(const DockTab&) { return true; }
  virtual bool closeable(const DockTab&) { return true; }
  // Asked when the user closes a tab: false keeps it open (the view may ask
  // a question first and close the tab itself later).
  virtual bool may_close(const DockTab&) { return true; }
};

struct DockViewStyle {
  float rounding = 6;
  float gap = 6;
  float tab_height = 30;
};

// Draws the main surface of `dock` into the rectangle [min, max] of the
// current window. Changes made by the user (active tab, moved or closed
// tabs, splitter fractions) are applied after the drawing.
void show_dock(DockState& dock, TabViewer& viewer, ImVec2 min, ImVec2 max,
               const DockViewStyle& style = {});

// Whether a tab is being dragged (for the frame log and tests).
bool dragging_tab();

}  // namespace quillfen::dock
