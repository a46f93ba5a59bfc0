// The about screen's events: any JSON document (an Event, a list of them, a
// watch event) read by to_live_event. An event is made exactly when its
// object has a kind, a name and some time stamp; every text is the event's
// own, the count the event's held to 1..2^31-1, the time the stamp's instant
// cut to seconds; the map's candidates and the screen's queue take it.
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include "core/about_feed/live_feed.hpp"
#include "core/bounded_json.hpp"
#include "core/time_stamps.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using nlohmann::json;
namespace about_feed = quillfen::about_feed;
namespace k8s_time = quillfen::k8s_time;

// Returns a pointer into `o`, valid only as long as `o` lives and is not changed; a missing key, a
// value of another type or a non-object `o` gives null.
const json* object_at(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it != o.end() && it->is_object() ? &*it : nullptr;
}

// Accepts null so that it can be chained onto object_at. An empty string is still found: the
// result is null only when there is no string at all.
const std::string* text_at(const json* o, const char* key) {
  if (!o || !o->is_object()) return nullptr;
  const auto it = o->find(key);
  return it != o->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A missing count, 2.5 or "3" gives nothing, which lets the caller fall back to the series; an
// integer out of range is clamped instead.
std::optional<std::int32_t> count_at(const json* o) {
  if (!o || !o->is_object()) return std::nullopt;
  const auto it = o->find("count");
  if (it == o->end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such, because 2^63 taken as a signed number would turn negative
  // and clamp to 1 instead of 2147483647. A count of 0 becomes 1.
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>() > INT32_MAX
               ? INT32_MAX
               : std::max<std::int32_t>(1, static_cast<std::int32_t>(it->get<std::uint64_t>()));
  const auto n = it->get<std::int64_t>();
  return n > INT32_MAX ? INT32_MAX : n < 1 ? 1 : static_cast<std::int32_t>(n);
}

void check_event(const json& e, about_feed::LiveEventQueue& queue, double& now) {
  const auto got = about_feed::to_live_event(e);
  const json* io = object_at(e, "involvedObject");
  const std::string* kind = text_at(io, "kind");
  const std::string* name = text_at(io, "name");
  const json* series = object_at(e, "series");
  // The first of these that is a string wins, so a null lastTimestamp passes on to eventTime, but
  // an empty one is taken and ends the search.
  const std::string* raw = text_at(&e, "lastTimestamp");
  if (!raw) raw = text_at(&e, "eventTime");
  if (!raw) raw = text_at(series, "lastObservedTime");
  if (!raw) raw = text_at(&e, "firstTimestamp");
  if (!raw) raw = text_at(object_at(e, "metadata"), "creationTimestamp");
  // The kind and name must not be empty, while the stamp only has to be present; it need not
  // parse.
  const bool makes = kind && !kind->empty() && name && !name->empty() && raw;
  QUILLFEN_FUZZ_CHECK(got.has_value() == makes);
  // Past this point kind, name and raw are known to be non-null, which the dereferences below rely
  // on.
  if (!got) return;

  QUILLFEN_FUZZ_CHECK(got->kind == *kind && got->name == *name);
  const std::string* ns = text_at(io, "namespace");
  QUILLFEN_FUZZ_CHECK(got->namespace_ ==
                      (ns && !ns->empty() ? std::optional<std::string>(*ns) : std::nullopt));
  const std::string* reason = text_at(&e, "reason");
  const std::string* message = text_at(&e, "message");
  QUILLFEN_FUZZ_CHECK(got->reason == (reason ? *reason : ""));
  QUILLFEN_FUZZ_CHECK(got->message == (message ? *message : ""));
  const std::string* type = text_at(&e, "type");
  QUILLFEN_FUZZ_CHECK(got->warning == (type && *type == "Warning"));
  const auto count = count_at(&e);
  const auto series_count = count_at(series);
  // The event's own count wins even when clamped: count 0 beside series.count 7 gives 1, not 7.
  QUILLFEN_FUZZ_CHECK(got->count == (count ? *count : series_count ? *series_count : 1));

  if (const auto at = k8s_time::parse_rfc3339(*raw)) {
    const auto seconds = about_feed::event_seconds(*got);
    // Rounds down rather than towards zero: half a second before the epoch is second -1, not 0.
    const auto whole = std::chrono::floor<std::chrono::seconds>(*at);
    QUILLFEN_FUZZ_CHECK(seconds && *seconds == whole.time_since_epoch().count());
  } else {
    // A stamp that does not parse still makes an event and keeps its text unchanged.
    QUILLFEN_FUZZ_CHECK(got->time == *raw);
  }

  const auto candidates = about_feed::node_candidates(*got);
  QUILLFEN_FUZZ_CHECK(!candidates.empty() && candidates.size() <= 2 &&
                      candidates[0].name == got->name);
  QUILLFEN_FUZZ_CHECK(about_feed::same_event(*got, *got));
  // The clock is shared by all events of one document, so each push comes one unit later than the
  // last.
  now += 1;
  queue.push(*got, now);
  QUILLFEN_FUZZ_CHECK(queue.pending.size() <= 8);
}

}  // namespace

QUILLFEN_FUZZ_TARGET(live_event) {
  const auto doc = quillfen::bounded_json::parse(quillfen::fuzz::text_of(data, size));
  if (!doc) return 0;
  about_feed::LiveEventQueue queue;
  double now = 0;
  // The document itself is tried first, even when it is an array or a number, which must make no
  // event.
  check_event(*doc, queue, now);
  if (!doc->is_object()) return 0;
  if (const auto o = doc->find("object"); o != doc->end()) check_event(*o, queue, now);
  // The items go into the same queue, so a list of more than eight events puts its limit to the
  // test.
  if (const auto items = doc->find("items"); items != doc->end() && items->is_array())
    for (const auto& item : *items) check_event(item, queue, now);
  return 0;
}
