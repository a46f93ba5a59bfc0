#pragma once
// The pod metrics tab's state and the rules that refresh it: which pod is
// shown, when the next reading starts, how readings become a time series
// and how the stored history joins the live samples. The loads run on the
// pod tools' runtime and answer through the state's mailbox, which the
// per-frame poll drains; a new pod selection drops the mailbox, so answers
// of the previous pod have nowhere to go, and a generation number tags
// every answer besides.
//
// `pod_metrics`: the Pod Metrics tab: `PodMetricsState` (selection by generation, a mailbox the
// poll drains, readings every polling interval from the start of the last, 17,280 samples,
// stored history joined with live samples), the three loads on the pod tools' runtime (requests
// and limits, stored history of the local store and the collector, one reading), the charts on
// the plot layer (runs of at most 1,500 points keeping each run's peak, view and grid from the
// limit), the failure notices (metrics-server missing offers the assistant) and the container
// table.
//
// Threads: Pod metrics and start-up tabs (UI thread): their loads are fire-and-forget coroutines
// on the pod tools' runtime; the metrics loads answer into a mailbox the state owns (a load
// holds it weakly, so a new selection, which replaces the mailbox, leaves an old load nowhere to
// answer), the start-up load through a one-value receiver that a new load drops. Both are polled
// every frame, shown or not.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/repaint.hpp"
#include "core/history_types/types.hpp"
#include "core/usage/pod_reading.hpp"

namespace quillfen::pod_metrics {

using usage::MetricsError;
using usage::MetricsErrorKind;
using usage::PodMetricsReading;
using usage::PodResources;
using usage::ReadFailure;

inline constexpr std::size_t kMaxSamples = 17'280;  // 72 h at 15 s
inline constexpr std::uint64_t kDefaultPollMs = 15'000;

struct PodRef {
  std::string context, namespace_, name;
  bool operator==(const PodRef&) const = default;
};

enum class ClusterHistoryKind : std::uint8_t { NotIncluded, Included, ClusterUnavailable };
struct ClusterHistory {
  ClusterHistoryKind kind = ClusterHistoryKind::NotIncluded;
  std::string reason;  // for ClusterUnavailable
  bool operator==(const ClusterHistory&) const = default;
};

enum class HistoryState : std::uint8_t { NotLoaded, NoStoredHistory, Loaded };

struct ResourcesUpdate {
  std::expected<PodResources, std::string> result;
  bool pod_gone = false;  // the pod's read answered 404: it was deleted
};
struct HistoryUpdate {
  std::optional<std::vector<UsagePoint>> points;  // none: no stored history at all
  ClusterHistory cluster;
};
struct SampleUpdate {
  std::expected<PodMetricsReading, ReadFailure> reading;
  std::int64_t at_ms = 0;  // when the answer arrived, not the API's time stamp
};
struct PodMetricsMessage {
  std::uint64_t generation = 0;
  std::variant<ResourcesUpdate, HistoryUpdate, SampleUpdate> update;
};

// An unbounded mailbox: sends never wait, the UI thread takes what is there.
class Mailbox {
 public:
  void send(PodMetricsMessage message);
  std::vector<PodMetricsMessage> take_all();

 private:
  std::mutex mutex_;
  std::vector<PodMetricsMessage> messages_;
};

// What a load is given: where to answer (a mailbox gone by the time it
// answers takes nothing), the pod and the generation.
struct LoadTicket {
  std::weak_ptr<Mailbox> mailbox;
  PodRef pod;
  std::uint64_t generation = 0;
  // The tab's: an answer wakes the window only while the tab is on screen.
  std::shared_ptr<const ui::ShownMark> shown;
};

// The three loads; tests put their own in place of the real ones.
struct Loads {
  std::function<void(LoadTicket)> resources;
  std::function<void(LoadTicket, std::uint64_t window_secs)> history;
  std::function<void(LoadTicket)> metrics;
};
// The real loads, on the pod tools' runtime (pod_metrics_loads.cpp).
std::shared_ptr<const Loads> default_loads();

struct PodMetricsState {
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::shared_ptr<const Loads> loads;
  // Marked by each frame that draws the tab: a tab behind another asks for
  // no frame, neither for its next reading nor for an answer; a frame that
  // comes for anything else still takes them in.
  std::shared_ptr<ui::ShownMark> shown = std::make_shared<ui::ShownMark>();
  std::optional<PodResources> resources;
  std::vector<UsagePoint> history_points;  // in time order
  std::deque<UsagePoint> samples;          // oldest first, at most kMaxSamples
  std::optional<PodRef> pod;
  std::optional<PodMetricsReading> latest;
  std::optional<std::string> last_update;                          // local "%H:%M:%S"
  std::optional<std::pair<std::string, std::string>> capture_pod;  // (namespace, pod)
  ClusterHistory cluster_history;
  std::optional<MetricsError> metrics_error;
  std::chrono::milliseconds poll_interval{kDefaultPollMs};
  std::optional<std::chrono::steady_clock::time_point> last_fetch;
  std::uint64_t generation = 0;
  std::uint64_t history_window_secs = 3600;
  bool loading = true;
  bool history_loading = false;
  bool fetch_in_flight = false;
  // The pod was deleted: its readings stop (the metrics API's "no metrics
  // for this pod" asks the pod itself once per failed reading).
  bool pod_gone = false;
  HistoryState history_state = HistoryState::NotLoaded;
};

// A fresh state: the polling interval from the settings on disk (0 means
// 15 s), the capture pod from QUILLFEN_POD, the real loads unless given.
PodMetricsState new_pod_metrics_state(std::shared_ptr<const Loads> loads = nullptr);

using Clock = std::chrono::steady_clock;

void select_pod(PodMetricsState& state, std::string context, std::string ns, std::string pod,
                Clock::time_point now = Clock::now());
// The per-frame step: capture pod, drain the mailbox, schedule the next
// reading (or a repaint when it is due).
void poll_pod_metrics(PodMetricsState& state, const std::optional<std::string>& context,
                      Clock::time_point now = Clock::now());
void fetch_pod_metrics(PodMetricsState& state, Clock::time_point now = Clock::now());
void load_history(PodMetricsState& state);

// Applies one message of the current generation (the poll's step 2).
void apply_message(PodMetricsState& state, PodMetricsMessage message);

// The stored history's answer as the tab's update: the local series with
// the collector's merged in, points sorted by time (stable), and whether
// the cluster's own history is in it.
HistoryUpdate history_update(std::expected<std::vector<MetricSeries>, std::string> local,
                             std::vector<MetricSeries> bridge_series,
                             const std::vector<std::string>& bridge_errors);

// The points the charts draw: the stored points, then the live samples
// after the last stored one, within the window before `now_ms`.
std::vector<UsagePoint> chart_points(const PodMetricsState& state, std::int64_t now_ms);

std::int64_t wall_clock_ms();

}  // namespace quillfen::pod_metrics
