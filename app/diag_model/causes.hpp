#pragma once
// The problem list of the diagnostics views: one translated entry per
// failing object of a diagnostics report (faulty nodes, failed Jobs and
// CronJob runs, stuck rollouts, Services without ready pods, pending claims,
// problem pods), each saying why it fails, what it followed and what to open.
// Pure computation over the report the engine gathered; no ImGui, no I/O.
//
// `diag_logic` (causes): the problem list: the records (`ProblemClass` with fixed values 0..10,
// `CauseEntry`, `CauseRow`, `CauseQuote`, `CauseTarget` = Pod / Node / `ObjectKey`,
// `CauseInputs` holding views of the report, `CauseContext` with the pod index), the pod
// analysis (`container_problem_kind`, `pod_cause_analysis`: OOM, crash loop, image, config,
// unschedulable, readiness branches in that priority; exit codes, scheduler and config messages
// read by lower-cased substrings), Services with their label near misses, claims and nodes,
// change causes (a rollout or a ConfigMap/Secret change at most 30 min before the first
// Warning), jobs, CronJob runs and stuck rollouts, and `object_causes` (stable order: red first,
// then age, then name). Pure, UI-thread, no ImGui. Named `CauseEntry` (not `DiagCause`) with
// `headline`, `detail`, `rows`, `quote`, `change`, `target`.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/i18n.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diag_logic {

using diag_causes::CauseData;
using diag_causes::ClaimCauseData;
using diag_causes::ContainerCauseData;
using diag_causes::JobSummary;
using diag_causes::PodCauseData;
using diag_causes::ReplicaSetSummary;
using diag_causes::RolloutSummary;
using diag_causes::ServiceCauseData;
using diag_causes::TerminationInfo;
using diagnostics::DiagEventRow;
using diagnostics::DiagNodeRow;
using diagnostics::DiagPodRow;

// The class of a problem. The values are fixed: the views index their class
// labels by them.
enum class ProblemClass : std::uint8_t {
  Crashloop = 0,
  Imagepull = 1,
  Oomkilled = 2,
  Config = 3,
  Unschedulable = 4,
  Notready = 5,
  Traffic = 6,
  Rollout = 7,
  Job = 8,
  Storage = 9,
  Nodes = 10,
};
// The text key of a class's label ("diagClassCrashloop", ...).
std::string_view problem_class_key(ProblemClass c);

struct CauseQuote {
  std::string label;
  std::vector<std::string> lines;
  bool operator==(const CauseQuote&) const = default;
};

struct ObjectKey {
  std::string context;
  std::string namespace_;
  std::string kind;
  std::string name;
  bool operator==(const ObjectKey&) const = default;
};
struct PodTarget {
  std::string context;
  std::string namespace_;
  std::string name;
  bool operator==(const PodTarget&) const = default;
};
struct NodeTarget {
  std::string context;
  std::string name;
  bool operator==(const NodeTarget&) const = default;
};
// What opening an entry or a row opens.
using CauseTarget = std::variant<PodTarget, NodeTarget, ObjectKey>;

struct CauseRow {
  std::string label;
  std::string detail;
  CauseTarget target;
  bool operator==(const CauseRow&) const = default;
};

struct CauseEntry {
  std::vector<ProblemClass> classes;
  std::string context;
  std::string name;
  std::string headline;
  std::string detail;
  std::vector<CauseRow> rows;
  std::optional<std::string> namespace_;  // none for nodes
  std::optional<CauseQuote> quote;
  std::optional<std::string> change;  // the recent change the problem followed
  CauseTarget target;
  std::int64_t age_seconds = 0;
  bool warning = false;     // amber: will break; red (false): broken now
  bool raw_detail = false;  // the detail is the scheduler's message as written
  bool operator==(const CauseEntry&) const = default;
};

// (context, namespace, pod name).
struct PodKey {
  std::string context;
  std::string namespace_;
  std::string name;
  auto operator<=>(const PodKey&) const = default;
  bool operator==(const PodKey&) const = default;
};
struct PodKeyHash {
  std::size_t operator()(const PodKey& k) const;
};

// The same three texts as views into the run's inputs, for the lookups of
// one run (no copies of the report's names).
struct ViewKey {
  std::string_view context;
  std::string_view namespace_;
  std::string_view name;
  bool operator==(const ViewKey&) const = default;
};
struct ViewKeyHash {
  std::size_t operator()(const ViewKey& k) const;
};

// The stored last log lines of a pod's failed container.
using LastLogs = std::map<PodKey, std::vector<std::string>>;

// What one run reads; the views over the report stay the caller's.
struct CauseInputs {
  std::span<const DiagPodRow> pods;
  std::span<const DiagNodeRow> nodes;
  std::span<const DiagEventRow> events;
  const CauseData* data = nullptr;
  const LastLogs* last_logs = nullptr;
  std::int64_t now_ms = 0;
};

// Handed to every cause function of one run.
struct CauseContext {
  const CauseInputs& inputs;
  std::unordered_map<ViewKey, const PodCauseData*, ViewKeyHash> pod_index;
  // Lookups that keep one problem pod's work independent of the cluster's
  // size: report rows by pod, event rows by (context, namespace, object) in
  // list order, pod records by their ReplicaSet owner.
  std::unordered_map<ViewKey, const DiagPodRow*, ViewKeyHash> row_index;
  std::unordered_map<ViewKey, std::vector<const DiagEventRow*>, ViewKeyHash> event_index;
  std::unordered_map<ViewKey, std::vector<const PodCauseData*>, ViewKeyHash> owner_index;
  i18n::Language language;

  CauseContext(const CauseInputs& in, i18n::Language lang);
  const CauseData& data() const;
  const PodCauseData* pod(std::string_view context, std::string_view ns,
                          std::string_view name) const;
  const DiagPodRow* row(std::string_view context, std::string_view ns,
                        std::string_view name) const;
  std::span<const DiagEventRow* const> events_of(std::string_view context, std::string_view ns,
                                                 std::string_view object) const;
  std::span<const PodCauseData* const> pods_owned_by(std::string_view context, std::string_view ns,
                                                     std::string_view owner) const;
};

ObjectKey object_key(std::string_view context, std::string_view ns, std::string_view kind,
                     std::string_view name);
CauseTarget pod_target(std::string_view context, std::string_view ns, std::string_view name);

// ---- Pod analysis ----

struct PodCause {
  std::string headline;
  std::string detail;
  std::optional<CauseQuote> quote;
  bool warning = false;
  bool raw_detail = false;
  bool operator==(const PodCause&) const = default;
};

// The classes of a pod row, in the order Crashloop, Imagepull, Oomkilled,
// Config, Unschedulable, then Notready only when nothing else applies.
std::vector<ProblemClass> container_problem_kind(const DiagPodRow& row);
// The container of a crash-looping pod that keeps failing: the first that
// restarted, is not ready, and whose last (else current) termination was
// not an OOM kill, with that termination; none when no container fits.
struct CrashingContainer {
  const ContainerCauseData* container = nullptr;
  const TerminationInfo* termination = nullptr;
};
std::optional<CrashingContainer> crashing_container(const PodCauseData& pod);
PodCause pod_cause_analysis(const CauseContext& ctx, const DiagPodRow& row,
                            const PodCauseData* pod, std::span<const ProblemClass> classes);
std::optional<std::string> exit_code_text(i18n::Language language,
                                          std::optional<std::int32_t> code,
                                          const std::optional<std::string>& reason);
std::optional<std::string> waiting_reason_text(i18n::Language language, std::string_view status);
// The quoted name of a missing ConfigMap or Secret in a Kubernetes message.
std::optional<std::string> missing_object_name(std::string_view message, std::string_view prefix);
CauseQuote kube_message_cause(i18n::Language language, std::string message);
std::string phase_restart_text(const std::optional<std::string>& exit_text, const DiagPodRow& row,
                               i18n::Language language);
std::optional<CauseQuote> last_logs_cause(const LastLogs* logs, i18n::Language language,
                                          const PodCauseData& pod);
std::vector<const DiagEventRow*> readiness_failure_events(std::span<const DiagEventRow> events,
                                                          const PodCauseData& pod);
std::vector<const DiagEventRow*> readiness_failure_events(std::span<const DiagEventRow* const> events,
                                                          const PodCauseData& pod);
std::vector<const ContainerCauseData*> unready_probed_containers(const PodCauseData& pod);
std::vector<std::string> pending_claim_texts(const CauseContext& ctx, const PodCauseData& pod);

// ---- Services, claims, nodes ----

bool nearly_equal(std::string_view a, std::string_view b);
bool selector_candidate(const ServiceCauseData& service, const PodCauseData& pod);
std::optional<CauseEntry> selector_causes(const CauseContext& ctx, const ServiceCauseData& service);
std::optional<CauseEntry> claim_causes(const CauseContext& ctx, const ClaimCauseData& claim);
struct ClaimExplanation {
  std::string detail;
  std::optional<CauseQuote> quote;
};
ClaimExplanation claim_pending_causes(const CauseContext& ctx, const ClaimCauseData& claim);
std::optional<CauseEntry> node_causes(i18n::Language language, const DiagNodeRow& node);

// ---- Changes ----

std::optional<CauseEntry> change_causes(const CauseContext& ctx, const DiagPodRow& row);
// What the newer revision changed against the older: images, then labels.
std::vector<std::string> container_changes(i18n::Language language, const ReplicaSetSummary& newer,
                                           const ReplicaSetSummary& older);
// (ok, ms) of an event's first-seen time, else its last-seen time.
std::optional<std::int64_t> event_time_ms(const DiagEventRow& event);
// Split at the first "="; no "=" gives an empty key and the whole text.
std::pair<std::string_view, std::string_view> split_key_value(std::string_view text);

// ---- Log targets ----

// The containers whose last lines explain a failure: the failed container
// of each reported job's newest pod, then the restarting container of each
// crash-looping pod; at most 8.
std::vector<diag_causes::LogTarget> log_targets(const diagnostics::DiagnosticsReport& report);

// ---- The list ----

std::vector<const JobSummary*> failed_jobs(std::span<const JobSummary> jobs);
std::vector<const JobSummary*> standalone_failed_jobs(std::span<const JobSummary> jobs);
std::vector<const PodCauseData*> job_pods(std::span<const PodCauseData> pods,
                                          const JobSummary& job);
// The sorted problem list: red before amber, then the most recent problem
// first, then by name; equal entries keep the order nodes, jobs, rollouts,
// services, claims, pods.
std::vector<CauseEntry> object_causes(i18n::Language language, const CauseInputs& inputs);

// The problem list kept between frames: rebuilt only when the language or
// the generation of the diagnostics data changes, shared read-only by the
// views that show it.
struct CausesCache {
  i18n::Language language = i18n::Language::En;
  std::uint64_t generation = 0;
  std::shared_ptr<const std::vector<CauseEntry>> list;
};
std::shared_ptr<const std::vector<CauseEntry>> cached_causes(CausesCache& cache,
                                                             i18n::Language language,
                                                             std::uint64_t generation,
                                                             const CauseInputs& inputs);

// Text helpers shared by the cause files.
namespace detail {
// Lower-cases for matching against ASCII patterns: ASCII letters, and the two
// characters whose Unicode lower case is ASCII (KELVIN SIGN to "k", the
// dotted capital I to "i" and a combining dot); other characters stay.
std::string lower(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view p);
std::string decimal(std::int64_t v);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Seconds from an RFC 3339 stamp to now, truncated; 0 when negative, absent
// or unparsable.
std::int64_t age_since(const std::optional<std::string>& stamp, std::int64_t now_ms);
}  // namespace detail

}  // namespace quillfen::diag_logic
