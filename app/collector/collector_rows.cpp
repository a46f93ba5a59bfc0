// The collector section's rows and the removal review's lines.
#include "app/collector/collector_rows.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::settings {

namespace {

// A collector state text as the diagnostics notices read it: a short
// "ready/total" count is a sentence; anything else is the cluster's word.
bool is_ready_count(const std::string& text) { return text.size() < 8 && text.find('/') != std::string::npos; }

// Used as the sort key in removal_review: volume claims, whose deletion loses data, come before
// access, and access before the rest.
int kind_rank(const std::string& kind) {
  if (kind == "PersistentVolumeClaim") return 0;
  if (kind == "RoleBinding") return 1;
  return 2;
}

}  // namespace

// Tests the alternatives one by one and builds text and colour together, without drawing, so the
// wording can be checked without a window.
CollectorRowLook collector_row_look(i18n::Language language, const CollectorRow& row) {
  using namespace collector_row;
  if (const auto* r = std::get_if<Ready>(&row)) {
    if (is_ready_count(r->ready))
      return {r->context + ": " + i18n::tr_args(language, "collectorReady", {{"ready", r->ready}}), RowColour::Text};
    // The state is the cluster's own word here, and this is the only branch that sets the look's
    // third value.
    return {r->context + ": " + r->ready, RowColour::Amber, true};
  }
  if (const auto* r = std::get_if<Absent>(&row))
    return {r->context + ": " + i18n::tr_owned(language, "collectorAbsent"), RowColour::Amber};
  if (const auto* r = std::get_if<Installed>(&row)) return {r->context + ": " + r->message, RowColour::Text};
  if (const auto* r = std::get_if<Removed>(&row))
    return {r->context + ": " + i18n::tr_owned(language, "collectorRemoved") + " " + r->summary, RowColour::Text};
  if (const auto* r = std::get_if<Note>(&row)) return {"  " + r->text, RowColour::Muted};
  // Reached only when no branch above matched. std::get throws if the row holds anything but an
  // Error, so a new row type must be handled before this line.
  const auto& e = std::get<Error>(row);
  return {e.context + ": " + i18n::tr_owned(language, "error") + ": " + e.message, RowColour::Red};
}

void draw_collector_rows(i18n::Language language, const std::vector<CollectorRow>& rows) {
  using palette::P;
  for (const auto& row : rows) {
    const CollectorRowLook look = collector_row_look(language, row);
    // Colours are looked up through P() for each row on every draw, so a change of palette shows
    // at the next frame. Any colour not tested here ends up red.
    const palette::Color colour = look.colour == RowColour::Text    ? P().text
                                  : look.colour == RowColour::Muted ? P().muted
                                  : look.colour == RowColour::Amber ? P().amber
                                                                    : P().red;
    // The font is chosen row by row, so monospace and body text can stand in the same list.
    widgets::text(look.text, look.mono ? fonts::get(fonts::Face::Mono, fonts::kBody) : fonts::body(), colour.u32(), true);
  }
}

// Keeps the order of `items`, so sorting is left to the caller, and adds to whatever `out` already
// holds.
void collector_removal_items(const std::vector<const collector_install::RemovalItem*>& items, i18n::Language language,
                             std::vector<RemovalReviewLine>& out) {
  for (const auto* item : items) {
    RemovalReviewLine line{item->kind + " " + item->name, std::nullopt};
    // A binding is explained only when its detail names someone. A claim is explained in either
    // case, with its size when that is known.
    if (item->kind == "RoleBinding" && !item->detail.empty())
      line.note = i18n::tr_args(language, "collectorRemoveAccess", {{"who", item->detail}});
    else if (item->kind == "PersistentVolumeClaim")
      line.note = item->detail.empty() ? i18n::tr_owned(language, "collectorRemoveHistory")
                                       : i18n::tr_args(language, "collectorRemoveVolume", {{"size", item->detail}});
    out.push_back(std::move(line));
  }
}

std::vector<RemovalReviewLine> collector_removal_review_lines(
    const std::vector<const collector_install::RemovalItem*>& items, i18n::Language language) {
  std::vector<RemovalReviewLine> out;
  collector_removal_items(items, language, out);
  return out;
}

// Turns one preview into everything the review shows: a counted heading, the sorted lines and,
// where it applies, the sentence on the kept namespace. The result holds only its own strings, so
// the preview may go once this returns.
RemovalReview removal_review(const collector_install::RemovalPreview& preview, i18n::Language language) {
  RemovalReview review;
  // With nothing to delete the heading stands alone: the lines stay empty and the namespace is not
  // mentioned, whatever the preview says about it.
  if (preview.items.empty()) {
    review.heading = i18n::tr_owned(language, "collectorRemoveNothing");
    return review;
  }
  review.heading = i18n::tr_plural(language, "collectorRemoveCount", static_cast<std::int64_t>(preview.items.size()));
  std::vector<const collector_install::RemovalItem*> items;
  // Sorting pointers leaves the const preview untouched and copies no items. They point into
  // preview.items and are used only within this call.
  for (const auto& item : preview.items) items.push_back(&item);
  // Stability matters, as most kinds can share a rank: Service a, PersistentVolumeClaim b, Service
  // c become b, a, c, with the two services still in the preview's order.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto* a, const auto* b) { return kind_rank(a->kind) < kind_rank(b->kind); });
  review.lines = collector_removal_review_lines(items, language);
  // The flag decides, not the length of kept_by, so an empty list with the flag set still produces
  // the sentence.
  if (preview.namespace_kept) {
    std::string objects;
    for (const auto& kept : preview.kept_by) {
      const std::string part = kept.checked ? kept.kind + " " + kept.name
                                            : i18n::tr_args(language, "collectorRemoveUnchecked",
                                                            {{"kind", kept.kind}, {"error", kept.why}});
      // The separator goes before every part but the first: two parts give "A, B", one gives "A"
      // alone.
      objects += (objects.empty() ? "" : ", ") + part;
    }
    review.kept = i18n::tr_args(language, "collectorRemoveNamespaceKept", {{"objects", objects}});
  }
  return review;
}

}  // namespace quillfen::settings
