#pragma once
// What the collector section shows of its jobs: the result lines of a check,
// an install or a removal, and the lines of a removal review, made from what
// a removal would delete in each context. Texts come from the interface
// language; nothing here talks to a cluster (collector_jobs.hpp does).
//
// `settings` (collector lines): `CollectorStatusLine` (Ready, Absent, Installed, Removed,
// Detail, Error), `CollectorLineLook` and `collector_line_look` (a state text under 8 bytes
// holding "/" reads as "{ready} pod(s) ready"; any other is the cluster's own word, in amber;
// an error names its context), `draw_collector_lines` (13-point monospace), `ContextRemovalPlan`,
// `RemovalReviewLine`, `review_order` (claims first, then RoleBindings, then the rest, each
// group in the plan's order), `collector_removal_items`, `collector_removal_review_lines`,
// `namespace_kept_text` (names what keeps the namespace).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/i18n.hpp"
#include "core/collector_install/removal.hpp"

namespace quillfen::settings {

namespace collector_line {
// The collector's pods in the context: "{ready}/{total}", or the state
// text the cluster gave (a waiting container's reason).
struct Ready {
  std::string context, ready;
  bool operator==(const Ready&) const = default;
};
struct Absent {
  std::string context;
  bool operator==(const Absent&) const = default;
};
struct Installed {
  std::string context, report;
  bool operator==(const Installed&) const = default;
};
struct Removed {
  std::string context, detail;
  std::vector<collector_install::ForeignObject> kept_by;  // what kept the namespace
  bool operator==(const Removed&) const = default;
};
// A line under the one before it (the ready count after an install).
struct Detail {
  std::string text;
  bool operator==(const Detail&) const = default;
};
struct Error {
  std::string context, message;
  bool operator==(const Error&) const = default;
};
}  // namespace collector_line

using CollectorStatusLine = std::variant<collector_line::Ready, collector_line::Absent, collector_line::Installed,
                                         collector_line::Removed, collector_line::Detail, collector_line::Error>;
using CollectorStatusLines = std::vector<CollectorStatusLine>;

enum class LineColour : std::uint8_t { Text, Muted, Amber, Red };
struct CollectorLineLook {
  std::string text;
  LineColour colour = LineColour::Text;
  bool operator==(const CollectorLineLook&) const = default;
};
CollectorLineLook collector_line_look(i18n::Language language, const CollectorStatusLine& line);
// The lines one under the other, in 13-point monospace and their colours.
void draw_collector_lines(i18n::Language language, const CollectorStatusLines& lines);

// What a removal would delete in one context, or why that could not be read.
struct ContextRemovalPlan {
  std::string context;
  std::expected<collector_install::RemovalPreview, std::string> outcome;
};

struct RemovalReviewLine {
  std::string text;                 // "{kind} {name}"
  std::optional<std::string> note;  // what deleting it means, where that needs saying
  bool operator==(const RemovalReviewLine&) const = default;
};

// The objects in the order the review shows them; the plan stays as it is.
std::vector<const collector_install::RemovalItem*> review_order(const std::vector<collector_install::RemovalItem>& objects);
// Appends one line per object, in the order given.
void collector_removal_items(const std::vector<const collector_install::RemovalItem*>& objects,
                             i18n::Language language, std::vector<RemovalReviewLine>& out);
std::vector<RemovalReviewLine> collector_removal_review_lines(
    const std::vector<const collector_install::RemovalItem*>& objects, i18n::Language language);
// The sentence on the kept namespace, naming what keeps it (an object, or a
// kind that could not be listed).
std::string namespace_kept_text(const std::vector<collector_install::ForeignObject>& kept_by, i18n::Language language);
std::string namespace_kept_text(const collector_install::RemovalPreview& plan, i18n::Language language);

}  // namespace quillfen::settings
