/*
 * Reads Kubernetes events into compact records, from parsed JSON or directly from the text of a
 * list answer. Both paths end in read_event, a template over the node type, so a field is
 * interpreted alike whichever way it arrives. The text path works page by page through
 * page_from_text and hands back its error when the body cannot be read.
 */
#include "core/diag/event_records.hpp"

#include <limits>

#include "core/diag/record_pages.hpp"
#include "core/resources/json_node.hpp"
#include "core/resources/summary_rules.hpp"

namespace quillfen::diag_records {

namespace {

using resources::rules::text;


// The one reading rule, over parsed values and list texts alike.
template <class N>
EventRecord read_event(N e) {
  EventRecord r;
  const N meta = e["metadata"];
  r.namespace_ = text(meta["namespace"]).value_or(std::string());
  r.uid = text(meta["uid"]).value_or(std::string());
  r.type = text(e["type"]);
  r.reason = text(e["reason"]);
  r.message = text(e["message"]);
  const N involved = e["involvedObject"];
  r.involved_kind = text(involved["kind"]);
  r.involved_name = text(involved["name"]).value_or(std::string());
  r.first_timestamp = instant_of(e["firstTimestamp"]);
  r.last_timestamp = instant_of(e["lastTimestamp"]);
  r.event_time = instant_of(e["eventTime"]);
  // A number with a fraction part is no integer and leaves the count absent.
  if (const N count = e["count"]; count && count.is_integer())
    r.count = count.int64().value_or(std::numeric_limits<std::int64_t>::max());
  // Looks up "count" without first testing "series", so it relies on an absent node giving another
  // absent node when indexed.
  if (const N series = e["series"]["count"]; series && series.is_integer())
    r.series_count = series.int64().value_or(std::numeric_limits<std::int64_t>::max());
  return r;
}

}  // namespace

EventRecord event_record(const nlohmann::json& event) {
  return read_event(resources::rules::JsonNode(&event));
}

EventRecords event_records(const std::vector<nlohmann::json>& events) {
  EventRecords out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(event_record(e));
  return out;
}

std::expected<EventPage, kube::Error> event_page_from_text(std::string body) {
  return page_from_text<EventRecord>(std::move(body), [](auto item) { return read_event(item); });
}

// Keeps the records and drops the continue token, so a caller that lists in pages needs
// event_page_from_text to learn whether more follows.
std::expected<EventRecords, kube::Error> event_records_from_text(std::string body) {
  auto page = event_page_from_text(std::move(body));
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->records);
}

}  // namespace quillfen::diag_records
