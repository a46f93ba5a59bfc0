// The entry of a problem pod and the change it followed: its Deployment's
// rollout to the pod's revision, or a modified ConfigMap or Secret it uses,
// each at most 30 minutes before the problem started.
#include <map>

#include "app/diag_model/causes.hpp"
#include "app/ui/diag_text.hpp"

namespace quillfen::diag_logic {

namespace {

constexpr std::int64_t kChangeWindowMs = 1'800'000;

// Both ends count: a change at the reference itself (gap 0) or exactly 1,800,000 ms before it is
// inside, and one made 1 ms after it is outside, since a later change cannot have led to the
// problem. The 128-bit subtraction keeps two far-apart stamps from overflowing.
bool in_window(std::int64_t reference, std::int64_t at) {
  const __int128 gap = static_cast<__int128>(reference) - at;
  return gap >= 0 && gap <= kChangeWindowMs;
}

// Integer division drops the part below a second, so a gap of 90,500 ms is shown as 90 seconds.
// The subtraction stays in 64 bits, which is why callers come here only after in_window has
// bounded the gap.
std::string gap_text(i18n::Language l, std::int64_t reference, std::int64_t at) {
  return diag_text::duration_text(l, static_cast<double>((reference - at) / 1000));
}

// Fixes the time the problem started, tries the rollout first, then lets a config change take over
// only if it is later. The result is a single line for the latest change in the window, or none.
std::optional<std::string> change_line(const CauseContext& ctx, const PodCauseData& pod) {
  const auto l = ctx.language;
  const std::string object = "Pod/" + pod.name;
  std::optional<std::int64_t> reference;
  for (const auto* ep : ctx.events_of(pod.context, pod.namespace_, object)) {
    const auto& e = *ep;
    if (e.type != "Warning") continue;
    // The earliest Warning with a readable time becomes the reference. Repeats of the same problem
    // come later and would make an old change look further away than it was when the trouble
    // began.
    if (auto t = event_time_ms(e))
      if (!reference || *t < *reference) reference = t;
  }
  // Without a timed Warning the pod's creation stands in. With neither there is nothing to measure
  // a gap from, so no change is reported.
  if (!reference && pod.created) reference = diag_text::stamp_ms(*pod.created);
  if (!reference) return std::nullopt;
  const std::int64_t t = *reference;

  std::optional<std::string> text;
  std::optional<std::int64_t> at;
  if (pod.owner_name) {
    const RolloutSummary* rollout = nullptr;
    std::size_t index = 0;
    for (const auto& r : ctx.data().rollouts) {
      // Replica set names are unique only within a namespace of one cluster, so both must match
      // before names are compared.
      if (r.context != pod.context || r.namespace_ != pod.namespace_) continue;
      for (std::size_t i = 0; i < r.replica_sets.size(); ++i)
        if (r.replica_sets[i].name == *pod.owner_name) {
          // The position is kept along with the rollout because the set's neighbour is needed
          // below for the diff. The break leaves the inner loop only; the check after it ends the
          // outer one.
          rollout = &r;
          index = i;
          break;
        }
      if (rollout != nullptr) break;
    }
    if (rollout != nullptr) {
      const auto& rs = rollout->replica_sets[index];
      const auto created = rs.created ? diag_text::stamp_ms(*rs.created) : std::nullopt;
      // A first revision replaced nothing, so it is no change to blame. The order of the tests
      // matters too: the stamp is read only once it is known to exist.
      if (rs.revision >= 2 && created && in_window(t, *created)) {
        std::string line = i18n::tr_args(l, "diagChangeRollout",
                                         {{"gap", gap_text(l, t, *created)},
                                          {"deploy", rollout->name},
                                          {"revision", detail::decimal(rs.revision)}});
        // The next element is taken as the previous revision, so the sets must be ordered newest
        // first. The last set has no predecessor and keeps the plain line without a diff.
        if (index + 1 < rollout->replica_sets.size()) {
          const auto changes = container_changes(l, rs, rollout->replica_sets[index + 1]);
          if (!changes.empty())
            line = i18n::tr_args(l, "diagChangeWithDiff",
                                 {{"change", line}, {"changes", detail::join(changes, ", ")}});
        }
        text = std::move(line);
        at = created;
      }
    }
  }
  for (const auto& [kind, name] : pod.config_refs) {
    const diag_causes::ConfigChange* change = nullptr;
    for (const auto& c : ctx.data().config_changes)
      if (c.context == pod.context && c.namespace_ == pod.namespace_ && c.kind == kind &&
          c.name == name) {
        change = &c;
        break;
      }
    if (change == nullptr) continue;
    const auto when = diag_text::stamp_ms(change->changed_at);
    // The time must be readable, in the window and strictly later than the change held so far.
    // With a rollout 10 minutes before the problem and a ConfigMap change 4 minutes before it, the
    // ConfigMap wins; at equal times the earlier candidate stays.
    if (!when || !in_window(t, *when) || (at && !(*at < *when))) continue;
    text = i18n::tr_args(l, "diagChangeConfig",
                         {{"gap", gap_text(l, t, *when)}, {"kind", change->kind}, {"name", change->name}});
    at = when;
  }
  return text;
}

}  // namespace

// Compares what both revisions share: containers whose image differs, then labels that are new or
// have another value. A container or label found on one side only gives no line, except a label
// added by the newer set. Equal revisions give an empty list, and the caller then keeps its line
// without a diff.
std::vector<std::string> container_changes(i18n::Language l, const ReplicaSetSummary& newer,
                                           const ReplicaSetSummary& older) {
  std::vector<std::string> out;
  std::map<std::string_view, std::string_view> before;
  for (const auto& text : older.images) {
    auto [name, image] = split_key_value(text);
    // A name listed twice keeps its last image.
    before[name] = image;
  }
  for (const auto& text : newer.images) {
    auto [name, image] = split_key_value(text);
    auto it = before.find(name);
    if (it != before.end() && it->second != image)
      out.push_back(i18n::tr_args(l, "diagChangeImage", {{"container", name},
                                                         {"image", image},
                                                         {"previous", it->second}}));
  }
  for (const auto& [key, value] : newer.template_labels) {
    auto it = older.template_labels.find(key);
    if (it == older.template_labels.end())
      out.push_back(i18n::tr_args(l, "diagChangeLabelAdded", {{"label", key}, {"value", value}}));
    else if (it->second != value)
      out.push_back(i18n::tr_args(l, "diagChangeLabel",
                                  {{"label", key}, {"value", value}, {"previous", it->second}}));
  }
  return out;
}

std::optional<CauseEntry> change_causes(const CauseContext& ctx, const DiagPodRow& row) {
  auto classes = container_problem_kind(row);
  if (classes.empty()) return std::nullopt;
  // The pod may be missing from the cause data. The analysis is still asked with a null pointer,
  // and only the change line is left out.
  const PodCauseData* pod = ctx.pod(row.context, row.namespace_, row.name);
  auto cause = pod_cause_analysis(ctx, row, pod, classes);
  CauseEntry e;
  // Moved only now, because the analysis above still reads the classes.
  e.classes = std::move(classes);
  e.context = row.context;
  e.name = row.name;
  e.namespace_ = row.namespace_;
  e.headline = std::move(cause.headline);
  e.detail = std::move(cause.detail);
  e.quote = std::move(cause.quote);
  e.warning = cause.warning;
  e.raw_detail = cause.raw_detail;
  if (pod != nullptr) e.change = change_line(ctx, *pod);
  e.target = pod_target(row.context, row.namespace_, row.name);
  e.age_seconds = row.age_seconds.value_or(0);
  return e;
}

}  // namespace quillfen::diag_logic
