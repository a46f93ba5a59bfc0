#pragma once
// The Warning events of one namespace, indexed by the object they concern:
// the newest three per object, found by the object's uid where the event
// names one (a re-created object does not inherit its predecessor's
// warnings), else by kind, namespace and name.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_types.hpp"
#include "core/graph/records.hpp"

namespace quillfen::core_graph {

inline constexpr std::size_t kWarningsPerObject = 3;

// The newest few warnings of one key, in no particular order.
struct NewestWarnings {
  struct Entry {
    std::size_t sequence = 0;              // list position: later counts as newer on equal times
    const WarningRecord* event = nullptr;  // into the namespace's warning records
  };
  std::array<Entry, kWarningsPerObject> entries{};
  std::size_t size = 0;
  void offer(Entry entry);
};

// Kind, namespace and name of an object, viewing texts of the records.
struct ObjectName {
  std::string_view kind;
  std::string_view ns;
  std::string_view name;
  bool operator==(const ObjectName&) const = default;
};
struct ObjectNameHash {
  std::size_t operator()(const ObjectName& n) const noexcept;
};

// Keys view the texts of the records, as the entries point into them.
struct WarningIndex {
  std::unordered_map<std::string_view, NewestWarnings> by_uid;
  std::unordered_map<ObjectName, NewestWarnings, ObjectNameHash>
      by_name;  // events that name no uid
};

// The index points into `events`, which must outlive it.
WarningIndex attach_warning_events(const std::vector<WarningRecord>& events);
WarningIndex attach_warning_events(std::vector<WarningRecord>&& events) = delete;

// The newest three warnings of the object, newest first: those whose event
// names the object's uid, and those whose event names no uid but the
// object's kind, namespace and name.
std::vector<NodeWarning> warnings_for(const WarningIndex& index, std::string_view kind,
                                      std::string_view ns, std::string_view name,
                                      std::optional<std::string_view> uid);

std::vector<std::string> warning_reasons(const std::vector<NodeWarning>& warnings);

}  // namespace quillfen::core_graph
