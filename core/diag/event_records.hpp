#pragma once
// Events as the diagnostics report, the live timeline and the history
// collector read them: the few fields their rules use, read once per event.
// A list of 100,000 events is tens of megabytes of text; held as parsed
// values it took hundreds of MiB to keep a handful of strings of each, so
// the list texts are read straight into these records.
//
// Light header: no JSON library, no Asio.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_records {

struct EventRecord {
  std::string namespace_;  // metadata.namespace, "" when absent
  std::string uid;         // metadata.uid, "" when absent
  // Present when the member is a string (the empty string included).
  std::optional<std::string> type;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> involved_kind;
  std::string involved_name;
  // The time members that parse as RFC 3339; absent otherwise.
  std::optional<k8s_time::Instant> first_timestamp;
  std::optional<k8s_time::Instant> last_timestamp;
  std::optional<k8s_time::Instant> event_time;
  // A JSON integer; one beyond the signed 64-bit range is held at its top.
  std::optional<std::int64_t> count;
  // series.count, read the same way (events.k8s.io events count there).
  std::optional<std::int64_t> series_count;

  bool warning() const { return type && *type == "Warning"; }
  // The event's time: its last timestamp, else its event time, else its
  // first timestamp.
  std::optional<k8s_time::Instant> instant() const {
    if (last_timestamp) return last_timestamp;
    if (event_time) return event_time;
    return first_timestamp;
  }
  bool operator==(const EventRecord&) const = default;
};

using EventRecords = std::vector<EventRecord>;
using ListedEvents = std::expected<EventRecords, std::string>;

// One event from its parsed value; a member of another type reads as absent.
EventRecord event_record(const nlohmann::json& event);
EventRecords event_records(const std::vector<nlohmann::json>& events);

// An events list answer's text read straight into records: the same
// records as decoding the list and reading each item, and the same errors
// for text that is no list.
std::expected<EventRecords, kube::Error> event_records_from_text(std::string body);

// One page of a list read into records: its records and the token of the
// next page ("" on the last).
template <class Record>
struct RecordPage {
  std::vector<Record> records;
  std::string continue_token;
};
using EventPage = RecordPage<EventRecord>;
std::expected<EventPage, kube::Error> event_page_from_text(std::string body);

}  // namespace quillfen::diag_records
