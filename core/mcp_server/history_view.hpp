#pragma once
// The compact JSON views of the history tool's answers: pod states (which
// pods were not ready, for how long and when), recorded events, and the
// metric samples of one object; with the coverage note and the time text they
// share. Pure functions: they read their inputs, build a new value and never
// fail. Object members are ordered by key (nlohmann::json's default map).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/history_types/types.hpp"

namespace quillfen::mcp_history_view {

// One run of one pod in one state, as the history tool hands it over.
struct PodStateRunRow {
  std::string context;
  std::string namespace_;
  std::string pod;
  std::string state;  // "Ready", "NotReady", "Pending", ...
  std::string reason;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

inline constexpr std::size_t kManyRuns = 20'000;
inline constexpr std::size_t kMaxPoints = 120;
inline constexpr std::size_t kMaxDetailChars = 300;

// RFC 3339 in UTC ("1970-01-01T00:00:00Z") from -377,705,023,201 to
// 253,402,207,200 inclusive; the decimal number outside that range.
std::string timestamp_text(std::int64_t seconds);

// Where the record of the scope starts, against the window's start.
std::string coverage_note(std::optional<std::int64_t> first_recorded, std::int64_t window_start);

// Pods with time not ready inside [window_start, window_end], most first,
// at most `limit` of them; `pod` keeps only runs of pods of that exact name
// (and lists them even with no time not ready).
nlohmann::json pod_states_view(const std::vector<PodStateRunRow>& runs,
                               const std::optional<std::string>& pod, std::int64_t window_start,
                               std::int64_t window_end, std::size_t limit,
                               std::optional<std::int64_t> first_recorded,
                               std::int64_t window_hours);

nlohmann::json events_view(const std::vector<Observation>& entries,
                           std::optional<std::int64_t> first_recorded, std::int64_t window_start,
                           std::int64_t window_hours);

// `samples` are of one object, oldest first.
nlohmann::json metrics_view(const std::vector<MetricSample>& samples,
                            const std::string& namespace_, const std::string& name,
                            std::optional<std::int64_t> first_recorded, std::int64_t window_start,
                            std::int64_t window_hours);

}  // namespace quillfen::mcp_history_view
