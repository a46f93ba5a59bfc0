#include "core/diag/event_records.hpp"

#include <limits>

#include "core/resources/json_node.hpp"
#include "core/resources/summary_rules.hpp"
#include "core/resources/text_node.hpp"

namespace quillfen::diag_records {

namespace {

using resources::rules::text;

template <class N>
std::optional<k8s_time::Instant> instant_of(N v) {
  if (!v || !v.is_string()) return std::nullopt;
  return k8s_time::parse_rfc3339(v.str());
}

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
  if (const N count = e["count"]; count && count.is_integer())
    r.count = count.int64().value_or(std::numeric_limits<std::int64_t>::max());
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
  auto list = resources::ListText::parse(std::move(body));
  if (!list) return std::unexpected(std::move(list.error()));
  EventPage page;
  page.continue_token = std::move(list->continue_token);
  resources::for_each_item(
      *list, [&](resources::rules::TextNode item) { page.records.push_back(read_event(item)); },
      [&](nlohmann::json&& item) { page.records.push_back(event_record(item)); });
  return page;
}

std::expected<EventRecords, kube::Error> event_records_from_text(std::string body) {
  auto page = event_page_from_text(std::move(body));
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->records);
}

}  // namespace quillfen::diag_records
