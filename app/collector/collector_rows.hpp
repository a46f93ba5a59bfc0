#pragma once
// The collector section's result rows and its removal review: what a check,
// an install or a removal reported per context, and the lines that show a
// removal preview before anything is deleted. Texts come from the interface
// language; nothing here talks to a cluster (collector_jobs.hpp does).
//
// `settings` (collector rows): `CollectorRow` (Ready, Absent, Installed, Removed, Note, Error
// with its context), `CollectorRowLook` and `collector_row_look` (a state text under 8 bytes
// holding "/" reads as "{ready} pod(s) ready"; any other is shown as it is, amber and
// monospace), `draw_collector_rows`, `RemovalReviewLine`, `collector_removal_items`,
// `collector_removal_review_lines`, `RemovalReview` and `removal_review` (claims first, then
// RoleBindings, then the rest; the count, or "nothing"; what keeps the namespace).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/i18n.hpp"
#include "core/collector_install/removal.hpp"

namespace quillfen::settings {

namespace collector_row {
struct Ready {
  std::string context, ready;
  bool operator==(const Ready&) const = default;
};
struct Absent {
  std::string context;
  bool operator==(const Absent&) const = default;
};
struct Installed {
  std::string context, message;
  bool operator==(const Installed&) const = default;
};
struct Removed {
  std::string context, summary;
  bool operator==(const Removed&) const = default;
};
struct Note {
  std::string text;
  bool operator==(const Note&) const = default;
};
struct Error {
  std::string context, message;
  bool operator==(const Error&) const = default;
};
}  // namespace collector_row

using CollectorRow = std::variant<collector_row::Ready, collector_row::Absent, collector_row::Installed,
                                  collector_row::Removed, collector_row::Note, collector_row::Error>;

enum class RowColour : std::uint8_t { Text, Muted, Amber, Red };
struct CollectorRowLook {
  std::string text;
  RowColour colour = RowColour::Text;
  bool mono = false;
  bool operator==(const CollectorRowLook&) const = default;
};
CollectorRowLook collector_row_look(i18n::Language language, const CollectorRow& row);
// The rows one under the other, in their colours.
void draw_collector_rows(i18n::Language language, const std::vector<CollectorRow>& rows);

struct RemovalReviewLine {
  std::string head;                 // "{kind} {name}"
  std::optional<std::string> note;  // what deleting it means, where that needs saying
  bool operator==(const RemovalReviewLine&) const = default;
};
// Appends one line per item, in the order given.
void collector_removal_items(const std::vector<const collector_install::RemovalItem*>& items,
                             i18n::Language language, std::vector<RemovalReviewLine>& out);
std::vector<RemovalReviewLine> collector_removal_review_lines(
    const std::vector<const collector_install::RemovalItem*>& items, i18n::Language language);

// One context's review: the count above the lines, or "nothing" alone; the
// sentence on the kept namespace, naming what keeps it, below.
struct RemovalReview {
  std::string heading;
  std::vector<RemovalReviewLine> lines;
  std::optional<std::string> kept;
  bool operator==(const RemovalReview&) const = default;
};
RemovalReview removal_review(const collector_install::RemovalPreview& preview, i18n::Language language);

}  // namespace quillfen::settings
