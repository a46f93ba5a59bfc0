/*
 * Files each Warning event under one key, keeps a few of the newest per key, and merges the two
 * possible keys when an object is looked up. Attaching fills the index through offer, which leaves
 * its entries unsorted; warnings_for does the ordering. Entries and keys refer to the event
 * records, so these must stay in place while the index is used.
 */
#include "core/graph/warnings.hpp"

#include <algorithm>

namespace quillfen::core_graph {

namespace {

using Entry = NewestWarnings::Entry;

// List position breaks ties, so two different events never compare equal and the result does not
// depend on the order they are offered in.
bool newer(const Entry& a, const Entry& b) {
  if (a.event->time_ns != b.event->time_ns) return a.event->time_ns > b.event->time_ns;
  return a.sequence > b.sequence;
}

std::size_t mix(std::size_t seed, std::string_view text) {
  return seed ^
         (std::hash<std::string_view>{}(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t ObjectNameHash::operator()(const ObjectName& n) const noexcept {
  return mix(mix(std::hash<std::string_view>{}(n.kind), n.ns), n.name);
}

void NewestWarnings::offer(Entry entry) {
  if (size < entries.size()) {
    entries[size++] = entry;
    return;
  }
  // The swapped arguments make "less" mean "older", so min_element finds the entry to give up.
  // With times 10, 30 and 20 held, an offered 25 replaces 10, while an offered 5 is dropped.
  auto oldest = std::min_element(entries.begin(), entries.end(),
                                 [](const Entry& a, const Entry& b) { return newer(b, a); });
  if (newer(entry, *oldest)) *oldest = entry;
}

WarningIndex attach_warning_events(const std::vector<WarningRecord>& events) {
  WarningIndex index;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const WarningRecord& event = events[i];
    const Entry entry{i, &event};
    if (!event.uid.empty())
      index.by_uid[event.uid].offer(entry);
    else
      index.by_name[ObjectName{event.kind, event.ns, event.name}].offer(entry);
  }
  return index;
}

std::vector<NodeWarning> warnings_for(const WarningIndex& index, std::string_view kind,
                                      std::string_view ns, std::string_view name,
                                      std::optional<std::string_view> uid) {
  // Room for a full set from each of the two keys, 2 * 3 = 6, so take cannot write past the end.
  std::array<const Entry*, 2 * kWarningsPerObject> found{};
  std::size_t count = 0;
  auto take = [&](const NewestWarnings& w) {
    for (std::size_t i = 0; i < w.size; ++i) found[count++] = &w.entries[i];
  };
  if (uid && !uid->empty() && !index.by_uid.empty()) {
    if (auto it = index.by_uid.find(*uid); it != index.by_uid.end()) take(it->second);
  }
  if (!index.by_name.empty()) {
    if (auto it = index.by_name.find(ObjectName{kind, ns, name}); it != index.by_name.end())
      take(it->second);
  }
  std::vector<NodeWarning> out;
  if (count == 0) return out;
  // Newest first; at most six, so an insertion sort.
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t j = i; j > 0 && newer(*found[j], *found[j - 1]); --j)
      std::swap(found[j], found[j - 1]);
  // Cutting comes after sorting because either key may hold the newer events: times 9, 5, 1 by uid
  // and 8, 7, 2 by name give 9, 8, 7.
  count = std::min(count, kWarningsPerObject);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(NodeWarning{found[i]->event->reason, found[i]->event->message, "Warning"});
  return out;
}

std::vector<std::string> warning_reasons(const std::vector<NodeWarning>& warnings) {
  std::vector<std::string> reasons;
  reasons.reserve(warnings.size());
  for (const auto& w : warnings) reasons.push_back(w.reason);
  return reasons;
}

}  // namespace quillfen::core_graph
