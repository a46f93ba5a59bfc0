/*
 * Lists events page by page through the API client, turns each into a row at once and keeps only
 * the newest rows a query asks for. A read checks the values for its field selector, gets the
 * context's client, then runs the paged lister with two callbacks: one feeds a bounded collector,
 * the other empties it when the list starts over. Reading a Deployment in a namespace adds a
 * second pass over that namespace, which leaves out uids seen in the first, and merges both
 * results. The callbacks refer to locals of the awaiting coroutine, so the lister must be awaited
 * before those go away.
 */
#include "core/cluster/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/bounded_text.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::k8s_events {

namespace {

constexpr const char* kTarget = "quillfen_core::k8s_events";
constexpr std::int64_t kEventPage = 500;
using nlohmann::json;

const kube::Resource& events_resource() {
  static const kube::Resource r{"", "v1", "events", "Event", true};
  return r;
}

// The instant a row sorts by: its last_seen as a time; none for "Unknown".
std::optional<k8s_time::Instant> sort_instant(const EventSummary& row) {
  return k8s_time::parse_rfc3339(row.last_seen);
}

// Newest first, rows without a time last, arrival order between equals.
struct Held {
  // `at` is parsed once here so that sorting does not parse text at each comparison. `arrival`
  // differs for each row of a collection, which makes the result of std::sort fully determined
  // although that sort is not stable.
  EventSummary row;
  std::optional<k8s_time::Instant> at;
  std::size_t arrival = 0;
};
// Rows arriving as 10:05, no time, 10:07, 10:05 sort to 10:07, the first 10:05, the second 10:05,
// no time.
bool newer(const Held& a, const Held& b) {
  if (a.at.has_value() != b.at.has_value()) return a.at.has_value();
  if (a.at && *a.at != *b.at) return *a.at > *b.at;
  return a.arrival < b.arrival;
}

// The newest rows of a read, holding never more than twice what it keeps.
class NewestRows {
 public:
  explicit NewestRows(EventQuery query) : query_(query) {}
  void offer(EventSummary row) {
    if (query_.warnings_only && row.type != "Warning") return;
    ++matched_;
    // With `keep` at 0 the read only counts: the row is in `matched_` but is never stored.
    if (query_.keep == 0) return;
    // The time must be taken before the row is moved into `held_` on the next line.
    auto at = sort_instant(row);
    held_.push_back(Held{std::move(row), at, arrival_++});
    // Trimming at twice `keep` spares a sort for each row: with `keep` 3, the sixth held row
    // triggers a cut back to 3. A row cut here has `keep` newer ones ahead of it, so later rows
    // could not bring it back. Halving the size avoids doubling `keep`, which would overflow for
    // the default, the largest size_t.
    if (held_.size() / 2 >= query_.keep) trim();
  }
  // `arrival_` runs on, since only the relative order of arrivals matters.
  void clear() {
    held_.clear();
    matched_ = 0;
  }
  // Trims even when few rows are held, because that is also what sorts them. The rows are moved
  // out, so call this once, after the last offer. `matched` can be larger than the number of rows.
  EventRows finish() {
    trim();
    EventRows out;
    out.matched = matched_;
    out.rows.reserve(held_.size());
    for (auto& h : held_) out.rows.push_back(std::move(h.row));
    return out;
  }

 private:
  void trim() {
    std::sort(held_.begin(), held_.end(), newer);
    if (held_.size() > query_.keep) held_.resize(query_.keep);
  }
  EventQuery query_;
  std::vector<Held> held_;
  std::size_t arrival_ = 0;
  std::size_t matched_ = 0;
};

// A name or kind that a field selector can hold as one value: a ',' would
// add a clause, '=' or '!' change one.
bool selector_value(std::string_view v) {
  // Only these ASCII characters pass: "web-1" is accepted, "a,b" and an empty value are not.
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
  });
}

std::string selector_refused(std::string_view what, std::string_view value) {
  return fmt::format("Failed to list events: the {} '{}' cannot be put into a field selector", what,
                     bounded_text::cut(value, 256));
}

}  // namespace

void sort_newest_first(std::vector<EventSummary>& rows) {
  std::vector<Held> held;
  held.reserve(rows.size());
  for (auto& r : rows) {
    // Read before the move below takes the text of `last_seen` out of `r`.
    auto at = sort_instant(r);
    held.push_back(Held{std::move(r), at, held.size()});
  }
  std::sort(held.begin(), held.end(), newer);
  for (std::size_t i = 0; i < held.size(); ++i) rows[i] = std::move(held[i].row);
}

kube::Task<std::expected<void, kube::Error>> list_events_paged(kube::Client client,
                                                               std::optional<std::string> ns,
                                                               std::string field_selector,
                                                               std::function<void(json&&)> take,
                                                               std::function<void()> restart) {
  kube::ListParams params;
  params.field_selector = std::move(field_selector);
  params.limit = kEventPage;
  bool listed_again = false;
  for (;;) {
    auto list_op = client.list(events_resource(), ns, params);
    auto page = co_await std::move(list_op);
    if (!page) {
      // The token of a long read expired: the list starts over, once.
      if (page.error().code() == 410 && !params.continue_token.empty() && !listed_again) {
        listed_again = true;
        params.continue_token.clear();
        restart();
        continue;
      }
      co_return std::unexpected(std::move(page.error()));
    }
    for (auto& e : page->items) take(std::move(e));
    // Only an empty token ends the list; a page without items but with a token goes on to the
    // next.
    if (page->continue_token.empty()) co_return std::expected<void, kube::Error>{};
    params.continue_token = std::move(page->continue_token);
  }
}

kube::Task<std::expected<EventRows, std::string>> read_object_events(std::string context,
                                                                     std::optional<std::string> ns,
                                                                     std::string kind,
                                                                     std::string name,
                                                                     EventQuery query) {
  // An empty namespace means every namespace, and so also skips the Deployment pass below.
  if (ns && ns->empty()) ns.reset();
  log::info(kTarget, "Fetching events for {} '{}' in context '{}'", kind, name, context);
  if (!selector_value(kind)) co_return std::unexpected(selector_refused("kind", kind));
  if (!selector_value(name)) co_return std::unexpected(selector_refused("name", name));
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));

  NewestRows rows(query);
  std::unordered_set<std::string> direct_uids;
  std::size_t direct = 0;
  auto take_direct = [&](json&& e) {
    // The uid is copied into the set before the event is handed on. `direct` counts each listed
    // event, while the collector's `matched` leaves out those the warnings filter drops.
    if (const std::string* uid = event_uid(e)) direct_uids.insert(*uid);
    ++direct;
    rows.offer(event_summary(std::move(e)));
  };
  // The uids go with the rows: one left from the abandoned list could hide a related event in the
  // second pass.
  auto restart_direct = [&] {
    rows.clear();
    direct_uids.clear();
    direct = 0;
  };
  auto direct_op = list_events_paged(
      *client, ns, fmt::format("involvedObject.name={},involvedObject.kind={}", name, kind),
      take_direct, restart_direct);
  auto listed = co_await std::move(direct_op);
  if (!listed) {
    auto text = listed.error().to_string();
    log::error(kTarget, "Failed to list events for {} '{}': {}", kind, name, text);
    co_return std::unexpected(fmt::format("Failed to list events: {}", text));
  }
  log::info(kTarget, "Found {} direct events for {} '{}'", direct, kind, name);

  if (kind == "Deployment" && ns) {
    log::info(kTarget, "Fetching additional events for Deployment in namespace");
    // The namespace's events are read after the direct ones: a related
    // event that is the Deployment's own is already among them.
    NewestRows related(query);
    std::size_t related_count = 0;
    auto take_related = [&](json&& e) {
      if (!is_related_event(e, name)) return;
      // With "a" among the direct uids, related events "a" and "b" give only "b". An event without
      // a uid cannot be compared and is taken.
      if (const std::string* uid = event_uid(e); uid && direct_uids.contains(*uid)) return;
      ++related_count;
      related.offer(event_summary(std::move(e)));
    };
    auto restart_related = [&] {
      related.clear();
      related_count = 0;
    };
    // The empty selector lists the whole namespace, because a field selector cannot test for part
    // of a message or the start of a name; `take_related` does that here.
    auto all_op = list_events_paged(*client, ns, std::string(), take_related, restart_related);
    auto all = co_await std::move(all_op);
    if (!all) {
      auto text = all.error().to_string();
      log::error(kTarget, "Failed to list namespace events: {}", text);
      co_return std::unexpected(fmt::format("Failed to list namespace events: {}", text));
    }
    log::info(kTarget, "Found {} related events for Deployment '{}'", related_count, name);
    // One list of both, newest first; between equal times the direct first.
    auto own = rows.finish();
    auto more = related.finish();
    // Both inputs are already filtered, so the merge filters nothing. The newest `keep` of each
    // side are enough: with `keep` 2, 10:05 and 10:01 merged with 10:04 and 10:03 give 10:05 and
    // 10:04. Offering the direct rows first gives them the lower arrival numbers that win ties.
    NewestRows both(EventQuery{query.keep, false});
    for (auto& r : own.rows) both.offer(std::move(r));
    for (auto& r : more.rows) both.offer(std::move(r));
    auto out = both.finish();
    // The merge counted only the rows it was offered. If 7 and 4 events matched with `keep` 2, it
    // saw 4, but the total is 11.
    out.matched = own.matched + more.matched;
    log::info(kTarget, "Found {} events for {} '{}'", out.matched, kind, name);
    co_return out;
  }
  auto out = rows.finish();
  log::info(kTarget, "Found {} events for {} '{}'", out.matched, kind, name);
  co_return out;
}

// The default query keeps every row and filters none, so dropping `matched` loses nothing.
kube::Task<std::expected<std::vector<EventSummary>, std::string>> fetch_object_events(
    std::string context, std::optional<std::string> ns, std::string kind, std::string name) {
  auto op = read_object_events(std::move(context), std::move(ns), std::move(kind), std::move(name),
                               EventQuery{});
  auto read = co_await std::move(op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(read->rows);
}

kube::Task<std::expected<EventRows, std::string>> read_node_events(std::string context,
                                                                   std::string node,
                                                                   EventQuery query) {
  log::info(kTarget, "Fetching events for Node '{}' in context '{}'", node, context);
  if (!selector_value(node)) co_return std::unexpected(selector_refused("name", node));
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  NewestRows rows(query);
  // No namespace is passed, so events about the node are found in whichever namespace they were
  // recorded. The kind is fixed, which is why only the name was checked above.
  auto list_op = list_events_paged(
      *client, std::nullopt, fmt::format("involvedObject.name={},involvedObject.kind=Node", node),
      [&](json&& e) { rows.offer(event_summary(std::move(e))); }, [&] { rows.clear(); });
  auto listed = co_await std::move(list_op);
  if (!listed) {
    auto text = listed.error().to_string();
    log::error(kTarget, "Failed to list events for Node '{}': {}", node, text);
    co_return std::unexpected(fmt::format("Failed to list events: {}", text));
  }
  auto out = rows.finish();
  log::info(kTarget, "Found {} events for Node '{}'", out.matched, node);
  co_return out;
}

kube::Task<std::expected<std::vector<EventSummary>, std::string>> node_events(std::string context,
                                                                              std::string node) {
  auto op = read_node_events(std::move(context), std::move(node), EventQuery{});
  auto read = co_await std::move(op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(read->rows);
}

}  // namespace quillfen::k8s_events
