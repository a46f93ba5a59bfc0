#pragma once
// What the object details window shows, as data: the per-kind blocks with
// their rows, the pod's merged moments with the timeline's cells, and the
// container lines. The window draws these; tests read them.
//
// `objects` (details): the details window's data (`kind_detail_blocks`, `container_line`,
// `merge_pod_moments`, `pod_timeline_rows`), `ObjectDetailsState`/`open_details`/`poll_details`
// (events and recorded pod moments read in the background), `object_details_window` returning a
// `DetailsOutcome`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/objects/objects_model.hpp"
#include "core/object_summary.hpp"

namespace quillfen::objects {

struct DetailRow {
  std::string key;  // text key of the label
  std::optional<std::string> value;
};

struct DetailBlock {
  std::optional<std::string> title_key;  // config map and secret blocks have none
  std::string grid_id;
  std::vector<DetailRow> rows;
};

// The blocks of the kind facts the object carries, in drawing order.
std::vector<DetailBlock> kind_detail_blocks(i18n::Language language, const ObjectSummary& object,
                                            std::int64_t now);

// One line of a pod's container list.
struct ContainerLine {
  HealthClass health = HealthClass::Neutral;
  std::string name;
  std::string state;                    // the reason when present, else the state
  std::optional<std::string> restarts;  // "2 restarts" from one restart on
};
ContainerLine container_line(i18n::Language language, const ContainerSummary& container);

// The pod's own moments and the recorded ones, without repeats (same time,
// kind and container) and without the recorded ones from before the pod's own
// creation (an earlier pod of its name), ordered by time text and then kind.
std::vector<PodMoment> merge_pod_moments(const std::vector<PodMoment>& own,
                                         const std::vector<PodMoment>& recorded);

struct TimelineLabel {
  std::string text;
  HealthClass health = HealthClass::Neutral;
};
TimelineLabel pod_timeline_label(i18n::Language language, const PodMoment& moment);

struct TimelineRow {
  std::string time;    // the date is left out when it repeats the previous row's
  std::string offset;  // "+90s" after the first moment; empty for the first
  TimelineLabel label;
  std::string detail;  // reason and message joined by ": "
  std::string hover;   // the message
  std::string stamp;   // the moment's time as recorded: the hover text of `time`
};
std::vector<TimelineRow> pod_timeline_rows(i18n::Language language,
                                           const std::vector<PodMoment>& moments);

}  // namespace quillfen::objects
