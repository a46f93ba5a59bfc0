#include "core/cluster/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::k8s_events {

namespace {

constexpr const char* kTarget = "quillfen_core::k8s_events";
using nlohmann::json;

const kube::Resource& events_resource() {
  static const kube::Resource r{"", "v1", "events", "Event", true};
  return r;
}

const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

const json* text_member(const json& o, const char* key) {
  const json* v = member(o, key);
  return v && v->is_string() ? v : nullptr;
}

// Seconds-precision UTC text, so that every row compares in one form; a
// stamp that does not parse is kept as written.
std::string time_text(const std::string& raw) {
  auto t = k8s_time::parse_rfc3339(raw);
  if (!t) return raw;
  return k8s_time::format_rfc3339(std::chrono::floor<std::chrono::seconds>(*t));
}

std::string time_text_micro(const std::string& raw) {
  auto t = k8s_time::parse_rfc3339(raw);
  if (!t) return raw;
  auto us = std::chrono::floor<std::chrono::microseconds>(*t);
  auto secs = std::chrono::floor<std::chrono::seconds>(us);
  auto text = k8s_time::format_rfc3339(secs);  // ...SSZ
  text.pop_back();
  return fmt::format("{}.{:06}Z", text, (us - secs).count());
}

std::optional<std::string> first_time(const json& e, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (const json* v = text_member(e, k); v && !v->get_ref<const std::string&>().empty())
      return v->get<std::string>();
  }
  return std::nullopt;
}

std::string take_text(const json& e, const char* key, const char* fallback) {
  const json* v = text_member(e, key);
  return v ? v->get<std::string>() : std::string(fallback);
}

std::vector<EventSummary> summarize(std::vector<json>& items) {
  std::vector<EventSummary> rows;
  rows.reserve(items.size());
  for (auto& e : items) rows.push_back(event_summary(std::move(e)));
  sort_newest_first(rows);
  return rows;
}

}  // namespace

EventSummary event_summary(const json& event) {
  EventSummary s;
  auto last = first_time(event, {"lastTimestamp", "eventTime", "firstTimestamp"});
  s.last_seen = last ? time_text(*last) : "Unknown";
  if (auto first = first_time(event, {"firstTimestamp", "eventTime", "lastTimestamp"}))
    s.first_seen = time_text_micro(*first);
  s.type = take_text(event, "type", "Normal");
  s.reason = take_text(event, "reason", "Unknown");
  s.message = take_text(event, "message", "No message");
  if (const json* c = member(event, "count"); c && c->is_number_integer()) {
    auto n = c->get<std::int64_t>();
    s.count = static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
  }
  return s;
}

EventSummary event_summary(json&& event) {
  return event_summary(static_cast<const json&>(event));
}

bool is_related_event(const json& event, const std::string& deployment) {
  if (const json* m = text_member(event, "message");
      m && m->get_ref<const std::string&>().find(deployment) != std::string::npos)
    return true;
  const json* io = member(event, "involvedObject");
  if (!io) return false;
  const json* kind = text_member(*io, "kind");
  const json* name = text_member(*io, "name");
  return kind && name && kind->get_ref<const std::string&>() == "ReplicaSet" &&
         name->get_ref<const std::string&>().starts_with(deployment);
}

void sort_newest_first(std::vector<EventSummary>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const EventSummary& a, const EventSummary& b) {
    return a.last_seen > b.last_seen;
  });
}

kube::Task<std::expected<std::vector<EventSummary>, std::string>> fetch_object_events(
    std::string context, std::optional<std::string> ns, std::string kind, std::string name) {
  if (ns && ns->empty()) ns.reset();
  log::info(kTarget, "Fetching events for {} '{}' in context '{}'", kind, name, context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));

  kube::ListParams params;
  params.field_selector = fmt::format("involvedObject.name={},involvedObject.kind={}", name, kind);
  auto list_op = client->list(events_resource(), ns, params);
  auto direct = co_await std::move(list_op);
  if (!direct) {
    auto text = direct.error().to_string();
    log::error(kTarget, "Failed to list events for {} '{}': {}", kind, name, text);
    co_return std::unexpected(fmt::format("Failed to list events: {}", text));
  }
  log::info(kTarget, "Found {} direct events for {} '{}'", direct->items.size(), kind, name);
  std::vector<json> items = std::move(direct->items);

  if (kind == "Deployment" && ns) {
    log::info(kTarget, "Fetching additional events for Deployment in namespace");
    auto all_op = client->list(events_resource(), ns, kube::ListParams{});
    auto all = co_await std::move(all_op);
    if (!all) {
      auto text = all.error().to_string();
      log::error(kTarget, "Failed to list namespace events: {}", text);
      co_return std::unexpected(fmt::format("Failed to list namespace events: {}", text));
    }
    std::size_t kept = 0;
    for (auto& e : all->items) {
      if (!is_related_event(e, name)) continue;
      items.push_back(std::move(e));
      ++kept;
    }
    log::info(kTarget, "Found {} related events for Deployment '{}'", kept, name);
  }
  auto rows = summarize(items);
  log::info(kTarget, "Found {} events for {} '{}'", rows.size(), kind, name);
  co_return rows;
}

kube::Task<std::expected<std::vector<EventSummary>, std::string>> node_events(std::string context,
                                                                              std::string node) {
  log::info(kTarget, "Fetching events for Node '{}' in context '{}'", node, context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  kube::ListParams params;
  params.field_selector = fmt::format("involvedObject.name={},involvedObject.kind=Node", node);
  auto list_op = client->list(events_resource(), std::nullopt, params);
  auto list = co_await std::move(list_op);
  if (!list) {
    auto text = list.error().to_string();
    log::error(kTarget, "Failed to list events for Node '{}': {}", node, text);
    co_return std::unexpected(fmt::format("Failed to list events: {}", text));
  }
  auto rows = summarize(list->items);
  log::info(kTarget, "Found {} events for Node '{}'", rows.size(), node);
  co_return rows;
}

}  // namespace quillfen::k8s_events
