// An object's events as rows: any JSON document (an Event, a list of them,
// a watch event) read by event_summary, is_related_event and event_uid.
// Every text of a row is the event's own or the fallback, the count the
// event's count held to 32 bits, the times the event's instants cut to
// seconds and to microseconds.
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "core/bounded_json.hpp"
#include "core/cluster/event_rows.hpp"
#include "core/time_stamps.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using nlohmann::json;
namespace k8s_events = quillfen::k8s_events;
namespace k8s_time = quillfen::k8s_time;

const std::string* text_at(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::int32_t expected_count(const json& e) {
  if (!e.is_object()) return 1;
  const auto it = e.find("count");
  if (it == e.end()) return 1;
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>() > INT32_MAX
               ? INT32_MAX
               : static_cast<std::int32_t>(it->get<std::uint64_t>());
  if (!it->is_number_integer()) return 1;
  const auto n = it->get<std::int64_t>();
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(n);
}

// The first stamp among `keys` that is a text with something in it.
const std::string* stamp(const json& e, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const std::string* s = text_at(e, k); s && !s->empty()) return s;
  return nullptr;
}

template <class Cut>
void check_time(const std::string* raw, const std::string& shown, Cut cut) {
  const auto at = k8s_time::parse_rfc3339(*raw);
  if (!at) {
    QUILLFEN_FUZZ_CHECK(shown == *raw);
    return;
  }
  const auto read = k8s_time::parse_rfc3339(shown);
  QUILLFEN_FUZZ_CHECK(read && *read == cut(*at));
}

void check_event(const json& e, std::size_t input_size) {
  const auto row = k8s_events::event_summary(e);
  json copy = e;
  QUILLFEN_FUZZ_CHECK(k8s_events::event_summary(std::move(copy)) == row);

  const auto own = [&](const char* key, const char* fallback) {
    const std::string* s = text_at(e, key);
    return s ? *s : std::string(fallback);
  };
  QUILLFEN_FUZZ_CHECK(row.type == own("type", "Normal"));
  QUILLFEN_FUZZ_CHECK(row.reason == own("reason", "Unknown"));
  QUILLFEN_FUZZ_CHECK(row.message == own("message", "No message"));
  QUILLFEN_FUZZ_CHECK(row.count == expected_count(e));

  const std::string* last = stamp(e, {"lastTimestamp", "eventTime", "firstTimestamp"});
  const std::string* first = stamp(e, {"firstTimestamp", "eventTime", "lastTimestamp"});
  QUILLFEN_FUZZ_CHECK((last == nullptr) == (first == nullptr));
  if (!last) {
    QUILLFEN_FUZZ_CHECK(row.last_seen == "Unknown" && !row.first_seen);
  } else {
    check_time(last, row.last_seen,
               [](k8s_time::Instant t) { return std::chrono::floor<std::chrono::seconds>(t); });
    QUILLFEN_FUZZ_CHECK(row.first_seen.has_value());
    check_time(first, *row.first_seen, [](k8s_time::Instant t) {
      return std::chrono::floor<std::chrono::microseconds>(t);
    });
  }

  // A message names itself; a ReplicaSet's name starts with itself; no
  // name longer than the whole input is in it.
  if (const std::string* m = text_at(e, "message"))
    QUILLFEN_FUZZ_CHECK(k8s_events::is_related_event(e, *m));
  if (e.is_object() && e.contains("involvedObject")) {
    const json& io = e["involvedObject"];
    const std::string* kind = text_at(io, "kind");
    const std::string* name = text_at(io, "name");
    if (kind && name && *kind == "ReplicaSet")
      QUILLFEN_FUZZ_CHECK(k8s_events::is_related_event(e, *name));
  }
  QUILLFEN_FUZZ_CHECK(!k8s_events::is_related_event(e, std::string(input_size + 1, 'x')));

  const std::string* uid = k8s_events::event_uid(e);
  const std::string* own_uid =
      e.is_object() && e.contains("metadata") ? text_at(e["metadata"], "uid") : nullptr;
  QUILLFEN_FUZZ_CHECK(uid == own_uid);
}

}  // namespace

QUILLFEN_FUZZ_TARGET(event_rows) {
  const auto doc = quillfen::bounded_json::parse(quillfen::fuzz::text_of(data, size));
  if (!doc) return 0;
  check_event(*doc, size);
  if (!doc->is_object()) return 0;
  if (const auto o = doc->find("object"); o != doc->end()) check_event(*o, size);
  if (const auto items = doc->find("items"); items != doc->end() && items->is_array())
    for (const auto& item : *items) check_event(item, size);
  return 0;
}
