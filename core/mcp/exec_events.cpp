// Kubernetes events for a client: those of one object (a Deployment's
// widened to its related events, a Node's from every namespace), or every
// event of a namespace or of the cluster; newest first, at most `limit`.
#include <fmt/format.h>

#include <algorithm>

#include "core/cluster/client.hpp"
#include "core/diag/event_records.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/format.hpp"
#include "core/redact/redact.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

// Each message is cut on its own, whatever the size of the whole answer; that total is held to
// kAnswerChars later, by fit_rows.
constexpr std::size_t kMessageChars = 500;
// Rows asked for per request, not rows answered: list_scope reads on until the server hands out no
// more tokens, whatever the client's limit, because the newest events may be on any page.
constexpr std::int64_t kEventsPage = 500;

// Scrubbing goes before the cut. The other way round, a sensitive value lying across character 500
// would be halved first, and its remaining half might no longer be recognised.
std::string message_text(std::string_view message, bool scrub) {
  if (!scrub) return std::string(mcp_format::first_chars(message, kMessageChars));
  return std::string(mcp_format::first_chars(redact::scrub_text(message), kMessageChars));
}

// The sort key of a row. A missing time stays nullopt instead of becoming 0, so the sorts can tell
// "no time" from 1970 and put such rows last.
std::optional<std::int64_t> nanoseconds(const std::optional<k8s_time::Instant>& t) {
  if (!t) return std::nullopt;
  return t->time_since_epoch().count();
}

// Every key is there; what the event lacks is null.
EventRow listing_row(const diag_records::EventRecord& e, bool scrub) {
  json row = json::object();
  const auto at = e.instant();
  // An event without a time gets an empty string here, not null, so last_seen is a string in both
  // kinds of row.
  row["last_seen"] = at ? k8s_time::format_rfc3339(*at) : std::string();
  row["type"] = e.type ? json(*e.type) : json(nullptr);
  row["reason"] = e.reason ? json(*e.reason) : json(nullptr);
  // An absent kind and an empty one are treated alike, and object is always a string: a record
  // naming only web-0 gives "?/web-0", one naming nothing gives "?/?".
  const std::string kind = e.involved_kind && !e.involved_kind->empty() ? *e.involved_kind : "?";
  const std::string name = e.involved_name.empty() ? "?" : e.involved_name;
  row["object"] = kind + "/" + name;
  row["namespace"] = e.namespace_.empty() ? json(nullptr) : json(e.namespace_);
  // The event's own count wins whenever it is present, even at 0, since presence is tested and not
  // the value. With no count and a series count of 12 the row says 12; with neither it says null.
  row["count"] = e.count ? json(*e.count) : e.series_count ? json(*e.series_count) : json(nullptr);
  row["message"] = e.message ? json(message_text(*e.message, scrub)) : json(nullptr);
  return EventRow{std::move(row), nanoseconds(at)};
}

// Rows for one object leave out object and namespace, which listing_row writes. The sort key is
// read back from the last_seen text, as the summary is only asked for that here; text that gives
// no instant leaves the row undated, and so last.
EventRow record_row(const k8s_events::EventSummary& r, bool scrub) {
  json row{{"count", r.count},
           {"first_seen", r.first_seen ? json(*r.first_seen) : json(nullptr)},
           {"last_seen", r.last_seen},
           {"message", message_text(r.message, scrub)},
           {"reason", r.reason},
           {"type", r.type}};
  return EventRow{std::move(row), nanoseconds(k8s_time::parse_rfc3339(r.last_seen))};
}

// The newest records of a listing, holding at most twice what it keeps.
class NewestRecords {
 public:
  explicit NewestRecords(std::size_t keep) : keep_(keep) {}
  // Takes the record over. It is counted before any trimming, so matched() covers the dropped
  // records too, and its time is read before the move empties it.
  void offer(diag_records::EventRecord record) {
    ++matched_;
    auto at = nanoseconds(record.instant());
    held_.push_back(Held{std::move(record), at, arrival_++});
    // With keep_ at 50 the list grows to 100, is sorted and falls back to 50, so a sort is paid
    // for once per 50 records instead of at each one. Halving the size avoids doubling keep_,
    // which could overflow. A keep_ of 0 trims at each offer and holds nothing.
    if (held_.size() / 2 >= keep_) trim();
  }
  // Called before a listing starts over; without the reset of matched_ the events of the first
  // attempt would be counted twice. arrival_ may run on, as only the order of its values matters.
  void clear() {
    held_.clear();
    matched_ = 0;
  }
  std::size_t matched() const { return matched_; }
  // Moves the records out, newest first, so it is to be called once, after the last offer. The
  // final trim is needed because up to twice keep_ less one may still be held, unsorted.
  std::vector<diag_records::EventRecord> finish() {
    trim();
    std::vector<diag_records::EventRecord> out;
    out.reserve(held_.size());
    for (auto& h : held_) out.push_back(std::move(h.record));
    return out;
  }

 private:
  struct Held {
    diag_records::EventRecord record;
    std::optional<std::int64_t> at;
    std::size_t arrival;
  };
  // Dated records come before undated ones, then newer before older, then earlier arrivals first.
  // Arrival numbers are unique, so no two records tie: the unstable std::sort gives one fixed
  // order, and trimming in steps keeps the same records as a single sort at the end would.
  void trim() {
    std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) {
      if (a.at.has_value() != b.at.has_value()) return a.at.has_value();
      if (a.at && *a.at != *b.at) return *a.at > *b.at;
      return a.arrival < b.arrival;
    });
    if (held_.size() > keep_) held_.resize(keep_);
  }
  std::size_t keep_;
  std::vector<Held> held_;
  std::size_t arrival_ = 0;
  std::size_t matched_ = 0;
};

// Every event of the scope, page by page, read straight into records; a
// list whose continue token expired is read again from its start, once.
kube::Task<std::expected<void, std::string>> list_scope(kube::Client client,
                                                        std::optional<std::string> ns,
                                                        bool warnings_only, NewestRecords& kept) {
  kube::ListParams params;
  params.limit = kEventsPage;
  // The server leaves the others out: the same rows as filtering here.
  if (warnings_only) params.field_selector = "type=Warning";
  bool listed_again = false;
  for (;;) {
    auto list_op = client.list_text(kube::resources::events(), ns, params);
    auto text = co_await std::move(list_op);
    if (!text) {
      // 410 is Kubernetes' answer to an expired continue token. It is worth a retry only if a
      // token was sent; a 410 on a first page, or a second expiry, ends the read with the error.
      // What was kept so far is cleared because the new listing brings those events again.
      if (text.error().code() == 410 && !params.continue_token.empty() && !listed_again) {
        listed_again = true;
        params.continue_token.clear();
        kept.clear();
        continue;
      }
      co_return std::unexpected(mcp_format::error_text(text.error()));
    }
    auto page = diag_records::event_page_from_text(std::move(*text));
    if (!page) co_return std::unexpected(mcp_format::error_text(page.error()));
    // The type is checked here as well as in the selector, so matched() counts only warnings
    // whatever the server sent.
    for (auto& record : page->records)
      if (!warnings_only || record.warning()) kept.offer(std::move(record));
    if (page->continue_token.empty()) co_return std::expected<void, std::string>{};
    params.continue_token = std::move(page->continue_token);
  }
}

std::expected<std::string, std::string> events_answer(const std::string& context,
                                                      std::vector<EventRow> rows,
                                                      std::size_t matched, bool scrub) {
  std::vector<json> values;
  values.reserve(rows.size());
  for (auto& r : rows) values.push_back(std::move(r.row));
  // Written so that it can run again on the same answer with another number of rows: count is
  // overwritten, and an outdated "truncated" is erased when nothing is missing. With 1200 matched
  // and 50 shown, count is 50 and the text names both. Calling the shown rows the newest relies on
  // the rows arriving sorted.
  auto note = [matched](json& answer, std::size_t shown) {
    answer["count"] = shown;
    if (matched > shown)
      answer["truncated"] = fmt::format(
          "{} events matched; the newest {} are shown. Pass warnings_only or a namespace to "
          "narrow.",
          matched, shown);
    else
      answer.erase("truncated");
  };
  json answer{{"context", context}};
  note(answer, values.size());
  return fit_rows(std::move(answer), "events", std::move(values), note, kAnswerChars, scrub);
}

}  // namespace

// This row and event_record_row's are not scrubbed, only cut to kMessageChars; get_events calls
// the inner functions with its own flag instead.
EventRow event_listing_row(const json& event) {
  return listing_row(diag_records::event_record(event), false);
}

EventRow event_record_row(const k8s_events::EventSummary& record) {
  return record_row(record, false);
}

// Rows whose type is null, as listing_row writes it for an event without one, go as well. The
// is_string test keeps the comparison to text.
void keep_warning_rows(std::vector<EventRow>& rows) {
  std::erase_if(rows, [](const EventRow& r) {
    auto type = r.row.find("type");
    return type == r.row.end() || !type->is_string() || *type != "Warning";
  });
}

// Equal times and undated rows keep the order they came in, so rows already ordered by
// NewestRecords pass through unchanged. Past the first test both keys are present or both absent,
// which is why checking a alone is enough before reading b.
void sort_event_rows(std::vector<EventRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const EventRow& a, const EventRow& b) {
    if (a.sort_ns.has_value() != b.sort_ns.has_value()) return a.sort_ns.has_value();
    return a.sort_ns && *a.sort_ns > *b.sort_ns;
  });
}

kube::Task<ToolOutcome> get_events(mcp_tools::GetEvents args, std::string context,
                                   McpToolSettings settings) {
  const bool scrub = !settings.expose_secret_values;
  std::vector<EventRow> rows;
  std::size_t matched = 0;
  if (!args.object) {
    auto client_op = k8s_client::client_for_context(context);
    auto client = co_await std::move(client_op);
    if (!client) co_return std::unexpected(std::move(client.error()));
    NewestRecords kept(args.limit);
    // list_scope fills kept by reference, so kept must outlive the task; it lives in this
    // coroutine until the await below is over.
    auto list_op = list_scope(*client, args.namespace_, args.warnings_only, kept);
    auto listed = co_await std::move(list_op);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    matched = kept.matched();
    for (const auto& record : kept.finish()) rows.push_back(listing_row(record, scrub));
  } else {
    // The branch below tests the resolved kind, not the text the client sent.
    auto kind_op = resolve_kind_for_context(context, args.object->kind);
    auto kind = co_await std::move(kind_op);
    if (!kind) co_return std::unexpected(std::move(kind.error()));
    const k8s_events::EventQuery query{args.limit, args.warnings_only};
    std::expected<k8s_events::EventRows, std::string> read;
    if (kind->kind == "Node") {
      auto op = k8s_events::read_node_events(context, args.object->name, query);
      read = co_await std::move(op);
    } else {
      // A cluster-scoped kind is read without a namespace even if the client passed one.
      std::optional<std::string> ns = kind->namespaced ? args.namespace_ : std::nullopt;
      auto op = k8s_events::read_object_events(context, std::move(ns), kind->kind,
                                               args.object->name, query);
      read = co_await std::move(op);
    }
    if (!read) co_return std::unexpected(std::move(read.error()));
    matched = read->matched;
    for (const auto& record : read->rows) rows.push_back(record_row(record, scrub));
  }
  sort_event_rows(rows);
  co_return events_answer(context, std::move(rows), matched, scrub);
}

}  // namespace quillfen::mcp_exec
