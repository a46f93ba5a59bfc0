#pragma once
// The object details window: a modal over the object list with the kind
// facts, the pod's timeline, recent events, basic information, labels (which
// toggle the list's label filters) and the API identity.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/tab_request.hpp"
#include "app/events/events_state.hpp"
#include "app/i18n.hpp"
#include "core/object_summary.hpp"
#include "core/resources/types.hpp"

namespace quillfen::objects {

using RecordedMoments = std::expected<std::vector<PodMoment>, std::string>;
// Reads a pod's recorded moments (from the history kept on this machine).
using MomentsLoader = std::function<bg::Receiver<RecordedMoments>(const ObjectTarget&)>;
MomentsLoader history_moments_loader();

struct ObjectDetailsState {
  ObjectSummary object;
  objects_events::EventsLoad events = objects_events::EventsLoading{};
  std::vector<PodMoment> recorded_moments;
  std::uint64_t request_id = 0;
  std::optional<objects_events::PendingEvents> pending_events;
  std::optional<bg::Receiver<RecordedMoments>> pending_moments;
};

struct DetailsOutcome {
  std::optional<std::pair<tab_request::ObjectTabRequest, ObjectTarget>> tab_request;
  std::optional<std::string> toggle_label;
  bool close = false;
  bool view_events = false;
};

ObjectTarget target_of_summary(const ObjectSummary& object);

// Fills the slot for `object` and starts its reads under `request_id`.
ObjectDetailsState open_details(const ObjectSummary& object, std::uint64_t request_id,
                                const objects_events::EventsLoader& events,
                                const MomentsLoader& moments);
// Takes the answers of the slot's reads (an overdue events read fails).
void poll_details(ObjectDetailsState& details, std::chrono::steady_clock::time_point now,
                  std::chrono::milliseconds timeout = objects_events::kEventsAnswerTimeout);

// Which action buttons a pod's status enables: (logs, terminal).
std::pair<bool, bool> pod_actions_enabled(const std::optional<std::string>& status);

// Which tabs this build can open; the action bar leaves the others out.
using TabAvailable = std::function<bool(tab_request::ObjectTabRequest)>;

DetailsOutcome object_details_window(i18n::Language language, ObjectDetailsState& details,
                                     const std::vector<std::string>& label_filters,
                                     const TabAvailable& available = {});

}  // namespace quillfen::objects
