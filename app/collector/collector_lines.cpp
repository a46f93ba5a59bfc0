// The collector section's result lines and the removal review's lines.
#include "app/collector/collector_lines.hpp"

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

// A sort key, lower first. Every kind not named here shares rank 2, so the sort leaves those in
// the order they came.
int kind_rank(const std::string& kind) {
  if (kind == "PersistentVolumeClaim") return 0;
  if (kind == "RoleBinding") return 1;
  return 2;
}

}  // namespace

CollectorLineLook collector_line_look(i18n::Language language, const CollectorStatusLine& line) {
  using namespace collector_line;
  if (const auto* r = std::get_if<Ready>(&line)) {
    // "2/3" becomes the translated sentence in the normal colour even though a pod is missing; a
    // word such as "ImagePullBackOff" has no slash and is shown as it is, in amber.
    if (is_ready_count(r->ready))
      return {r->context + ": " + i18n::tr_args(language, "collectorReady", {{"ready", r->ready}}), LineColour::Text};
    return {r->context + ": " + r->ready, LineColour::Amber};
  }
  if (const auto* r = std::get_if<Absent>(&line))
    return {r->context + ": " + i18n::tr_owned(language, "collectorAbsent"), LineColour::Amber};
  if (const auto* r = std::get_if<Installed>(&line)) return {r->context + ": " + r->report, LineColour::Text};
  if (const auto* r = std::get_if<Removed>(&line)) {
    std::string text = r->context + ": " + i18n::tr_owned(language, "collectorRemoved") + " " + r->detail;
    // The sentence about the namespace is added only when something kept it; with an empty list it
    // would name nothing.
    if (!r->kept_by.empty()) text += ". " + namespace_kept_text(r->kept_by, language);
    return {std::move(text), LineColour::Text};
  }
  // The two leading spaces set the line under the one before it, and it carries no context name,
  // so it only makes sense directly after that line.
  if (const auto* r = std::get_if<Detail>(&line)) return {"  " + r->text, LineColour::Muted};
  // Several contexts run in one job: an error says which one failed.
  const auto& e = std::get<Error>(line);
  // Error is what remains once the other alternatives are ruled out. An alternative added to the
  // variant needs its branch above, or std::get throws std::bad_variant_access here.
  return {e.context + ": " + i18n::tr_owned(language, "error") + ": " + e.message, LineColour::Red};
}

void draw_collector_lines(i18n::Language language, const CollectorStatusLines& lines) {
  using palette::P;
  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kBody);
  for (const auto& line : lines) {
    const CollectorLineLook look = collector_line_look(language, line);
    // Red is the fall-through of this chain, so a new LineColour without a case of its own would
    // be drawn as an error.
    const palette::Color colour = look.colour == LineColour::Text    ? P().text
                                  : look.colour == LineColour::Muted ? P().muted
                                  : look.colour == LineColour::Amber ? P().amber
                                                                     : P().red;
    widgets::text(look.text, mono, colour.u32(), true);
  }
}

// The result points into `objects` and owns nothing: the vector must outlive it and must not be
// resized while it is in use. The stable sort keeps the plan's order inside a rank, so Deployment
// a, RoleBinding b, PersistentVolumeClaim c, Service d come out as c, b, a, d.
std::vector<const collector_install::RemovalItem*> review_order(const std::vector<collector_install::RemovalItem>& objects) {
  std::vector<const collector_install::RemovalItem*> out;
  out.reserve(objects.size());
  for (const auto& object : objects) out.push_back(&object);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return kind_rank(a->kind) < kind_rank(b->kind); });
  return out;
}

// `out` is appended to and never cleared, so a caller can gather several lists in one. The lines
// own their strings and do not depend on the objects afterwards.
void collector_removal_items(const std::vector<const collector_install::RemovalItem*>& objects, i18n::Language language,
                             std::vector<RemovalReviewLine>& out) {
  for (const auto* object : objects) {
    RemovalReviewLine line{object->kind + " " + object->name, std::nullopt};
    // The detail means something different for each kind: who loses access for a RoleBinding, the
    // size for a claim. A binding without a detail gets no note, while a claim always gets one,
    // falling back to the sentence without a size.
    if (object->kind == "RoleBinding" && !object->detail.empty())
      line.note = i18n::tr_args(language, "collectorRemoveAccess", {{"who", object->detail}});
    else if (object->kind == "PersistentVolumeClaim")
      line.note = object->detail.empty() ? i18n::tr_owned(language, "collectorRemoveHistory")
                                         : i18n::tr_args(language, "collectorRemoveVolume", {{"size", object->detail}});
    out.push_back(std::move(line));
  }
}

std::vector<RemovalReviewLine> collector_removal_review_lines(
    const std::vector<const collector_install::RemovalItem*>& objects, i18n::Language language) {
  std::vector<RemovalReviewLine> out;
  collector_removal_items(objects, language, out);
  return out;
}

// Joins the parts with ", " and puts them into one translated sentence. An empty list still yields
// the sentence, with nothing named, so callers check for that first, as collector_line_look does.
std::string namespace_kept_text(const std::vector<collector_install::ForeignObject>& kept_by, i18n::Language language) {
  std::string objects;
  for (const auto& kept : kept_by) {
    // An entry that was not checked has no object to name, so its part gives the kind and the
    // reason the check failed.
    const std::string part = kept.checked ? kept.kind + " " + kept.name
                                          : i18n::tr_args(language, "collectorRemoveUnchecked",
                                                          {{"kind", kept.kind}, {"error", kept.why}});
    objects += (objects.empty() ? "" : ", ") + part;
  }
  return i18n::tr_args(language, "collectorRemoveNamespaceKept", {{"objects", objects}});
}

// Looks at the plan's kept_by list alone, so whether the sentence applies is for the caller to
// decide.
std::string namespace_kept_text(const collector_install::RemovalPreview& plan, i18n::Language language) {
  return namespace_kept_text(plan.kept_by, language);
}

}  // namespace quillfen::settings
