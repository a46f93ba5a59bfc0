#include "core/graph/warnings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/graph/object_fields.hpp"
#include "core/k8s_time.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;
using Entry = NewestWarnings::Entry;

bool newer(const Entry& a, const Entry& b) {
  if (a.time_ns != b.time_ns) return a.time_ns > b.time_ns;
  return a.sequence > b.sequence;
}

// The moment the event last happened, as the API gives it in its several
// forms; 0 when none reads.
std::int64_t event_time_ns(const json& event) {
  for (const json* t :
       {fields::at(event, "lastTimestamp"), fields::at(event, "series", "lastObservedTime"),
        fields::at(event, "eventTime"), fields::at(event, "firstTimestamp"),
        fields::at(event, "metadata", "creationTimestamp")}) {
    auto text = fields::text(t);
    if (!text) continue;
    if (auto instant = k8s_time::parse_rfc3339(*text)) return instant->time_since_epoch().count();
  }
  return 0;
}

}  // namespace

void NewestWarnings::offer(Entry entry) {
  if (entries.size() < kWarningsPerObject) {
    entries.push_back(std::move(entry));
    return;
  }
  auto oldest = std::min_element(entries.begin(), entries.end(),
                                 [](const Entry& a, const Entry& b) { return newer(b, a); });
  if (newer(entry, *oldest)) *oldest = std::move(entry);
}

WarningIndex attach_warning_events(const std::vector<json>& events) {
  WarningIndex index;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json& event = events[i];
    if (fields::text(fields::at(event, "type")) != "Warning") continue;
    const json* involved = fields::at(event, "involvedObject");
    auto kind = fields::text(fields::at(involved, "kind"));
    auto name = fields::text(fields::at(involved, "name"));
    if (!kind || !name) continue;
    Entry entry{event_time_ns(event), i, &event};
    auto uid = fields::text(fields::at(involved, "uid"));
    if (uid && !uid->empty()) {
      index.by_uid[std::string(*uid)].offer(std::move(entry));
    } else {
      auto ns = fields::text(fields::at(involved, "namespace")).value_or("");
      index.by_name[fields::join_key(*kind, ns, *name)].offer(std::move(entry));
    }
  }
  return index;
}

std::vector<NodeWarning> warnings_for(const WarningIndex& index, std::string_view kind,
                                      std::string_view ns, std::string_view name,
                                      std::optional<std::string_view> uid) {
  std::vector<const Entry*> found;
  if (uid && !uid->empty() && !index.by_uid.empty()) {
    if (auto it = index.by_uid.find(std::string(*uid)); it != index.by_uid.end())
      for (const auto& e : it->second.entries) found.push_back(&e);
  }
  if (!index.by_name.empty()) {
    if (auto it = index.by_name.find(fields::join_key(kind, ns, name)); it != index.by_name.end())
      for (const auto& e : it->second.entries) found.push_back(&e);
  }
  std::sort(found.begin(), found.end(),
            [](const Entry* a, const Entry* b) { return newer(*a, *b); });
  if (found.size() > kWarningsPerObject) found.resize(kWarningsPerObject);
  std::vector<NodeWarning> out;
  out.reserve(found.size());
  for (const Entry* e : found)
    out.push_back(NodeWarning{fields::text_or(fields::at(*e->event, "reason"), "Unknown"),
                              fields::text_or(fields::at(*e->event, "message"), ""), "Warning"});
  return out;
}

std::vector<std::string> warning_reasons(const std::vector<NodeWarning>& warnings) {
  std::vector<std::string> reasons;
  reasons.reserve(warnings.size());
  for (const auto& w : warnings) reasons.push_back(w.reason);
  return reasons;
}

}  // namespace quillfen::core_graph
