#include "core/about_feed/live_feed.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/net/kept_runtime.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::about_feed {

namespace {

using nlohmann::json;

const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json& j, std::string_view key) {
  const json* m = member(j, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::int64_t> integer_of(const json& j, std::string_view key) {
  const json* m = member(j, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  return m->get<std::int64_t>();
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 1, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stable order by time; events whose time does not parse are left out.
std::vector<std::pair<std::int64_t, const LiveEvent*>> timed(const std::vector<LiveEvent>& events) {
  std::vector<std::pair<std::int64_t, const LiveEvent*>> out;
  for (const auto& e : events)
    if (auto t = event_seconds(e)) out.emplace_back(*t, &e);
  return out;
}

// The kinds an event's kind is matched against, in the map's spelling.
constexpr std::string_view kKindTable[] = {
    "Pod",       "Deployment", "ReplicaSet", "StatefulSet",          "DaemonSet", "Job",
    "CronJob",   "Service",    "Ingress",    "ConfigMap",            "Secret",
    "PersistentVolumeClaim",   "Node",       "Namespace",            "PersistentVolume",
    "Endpoints"};

bool equal_nocase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

}  // namespace

bool same_event(const LiveEvent& a, const LiveEvent& b) {
  return a.reason == b.reason && a.kind == b.kind && a.name == b.name && a.namespace_ == b.namespace_;
}

std::optional<LiveEvent> to_live_event(const json& event) {
  const json* involved = member(event, "involvedObject");
  if (!involved) return std::nullopt;
  LiveEvent out;
  out.kind = text_of(*involved, "kind").value_or("");
  out.name = text_of(*involved, "name").value_or("");
  if (out.kind.empty() || out.name.empty()) return std::nullopt;
  std::optional<std::string> time = text_of(event, "lastTimestamp");
  if (!time) time = text_of(event, "eventTime");
  const json* series = member(event, "series");
  if (!time && series) time = text_of(*series, "lastObservedTime");
  if (!time) time = text_of(event, "firstTimestamp");
  if (const json* meta = member(event, "metadata"); !time && meta) time = text_of(*meta, "creationTimestamp");
  if (!time) return std::nullopt;
  // Written again as UTC text when it reads; kept as it came otherwise (it
  // then takes part in no selection).
  if (auto t = k8s_time::parse_rfc3339(*time))
    out.time = k8s_time::format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(*t));
  else
    out.time = *time;
  out.warning = text_of(event, "type") == std::optional<std::string>("Warning");
  out.reason = text_of(event, "reason").value_or("");
  out.message = text_of(event, "message").value_or("");
  if (auto ns = text_of(*involved, "namespace"); ns && !ns->empty()) out.namespace_ = std::move(ns);
  if (auto c = integer_of(event, "count")) {
    out.count = clamp32(*c);
  } else if (series) {
    if (auto sc = integer_of(*series, "count"); sc && *sc > 1) out.count = clamp32(*sc);
  }
  return out;
}

std::optional<std::int64_t> event_seconds(const LiveEvent& event) {
  auto t = k8s_time::parse_rfc3339(event.time);
  if (!t) return std::nullopt;
  return k8s_time::epoch_seconds(*t);
}

std::vector<LiveEvent> first_selection(const std::vector<LiveEvent>& events, std::int64_t now) {
  auto list = timed(events);
  std::erase_if(list, [&](const auto& p) { return p.first < now - 900 || p.first > now + 60; });
  std::ranges::stable_sort(list, std::greater<>(), &std::pair<std::int64_t, const LiveEvent*>::first);
  if (list.size() > 3) list.resize(3);
  std::vector<LiveEvent> out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(*it->second);
  return out;
}

std::vector<LiveEvent> relist_selection(const std::vector<LiveEvent>& events, std::int64_t last_seen) {
  auto list = timed(events);
  std::erase_if(list, [&](const auto& p) { return p.first <= last_seen; });
  std::ranges::stable_sort(list, std::less<>(), &std::pair<std::int64_t, const LiveEvent*>::first);
  std::vector<LiveEvent> out;
  for (const auto& p : list) out.push_back(*p.second);
  return out;
}

void LiveEventQueue::push(LiveEvent event, double now) {
  if (current && same_event(*current, event)) {
    *current = std::move(event);
    return;
  }
  for (auto& p : pending)
    if (same_event(p, event)) {
      p = std::move(event);
      return;
    }
  std::erase_if(recent, [&](const auto& r) { return now - r.second >= 120; });
  for (const auto& r : recent)
    if (same_event(r.first, event)) return;
  pending.push_back(std::move(event));
  if (pending.size() > 8) {
    auto it = std::ranges::find_if(pending, [](const LiveEvent& e) { return !e.warning; });
    pending.erase(it == pending.end() ? pending.begin() : it);
  }
}

std::vector<NodeCandidate> node_candidates(const LiveEvent& event) {
  std::string kind = event.kind;
  for (auto k : kKindTable)
    if (equal_nocase(k, event.kind)) kind = std::string(k);
  const bool cluster_wide = kind == "Namespace" || kind == "Node";
  const std::optional<std::string> ns = cluster_wide ? std::nullopt : event.namespace_;
  std::vector<NodeCandidate> out{{kind, event.name, ns}};
  const auto dash = event.name.rfind('-');
  if (dash == std::string::npos || dash == 0) return out;
  const std::string_view stem = std::string_view(event.name).substr(0, dash);
  const std::string_view tail = std::string_view(event.name).substr(dash + 1);
  auto all = [&](auto pred) { return std::ranges::all_of(tail, pred); };
  if (event.kind == "Job") {
    if (tail.size() > 7 && all([](char c) { return c >= '0' && c <= '9'; }))
      out.push_back({"CronJob", std::string(stem), ns});
  } else if (event.kind == "ReplicaSet") {
    if (tail.size() >= 5 && tail.size() <= 10 &&
        all([](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
      out.push_back({"Deployment", std::string(stem), ns});
  }
  return out;
}

// ---- the feed ----

struct FeedChannel {
  std::mutex mutex;
  std::deque<FeedMessage> queue;
  bool receiver_gone = false;
  boost::asio::io_context* io = nullptr;  // while the thread runs it
  std::atomic<bool> stop{false};
  std::function<void()> repaint;

  // False once the receiver is gone: the feed then ends.
  bool send(FeedMessage m) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return false;
      queue.push_back(std::move(m));
    }
    if (repaint) repaint();
    return true;
  }
};

LiveFeed::LiveFeed(std::shared_ptr<FeedChannel> channel, std::string context)
    : channel_(std::move(channel)), context_(std::move(context)) {}

LiveFeed::~LiveFeed() {
  channel_->stop = true;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->queue.clear();
  if (channel_->io) channel_->io->stop();
}

std::vector<FeedMessage> LiveFeed::drain() {
  std::lock_guard lock(channel_->mutex);
  std::vector<FeedMessage> out(std::make_move_iterator(channel_->queue.begin()),
                               std::make_move_iterator(channel_->queue.end()));
  channel_->queue.clear();
  return out;
}

namespace {

namespace asio = boost::asio;

// Waits `seconds` in one-second steps; true when told to stop meanwhile.
asio::awaitable<bool> wait_or_stop(std::shared_ptr<FeedChannel> ch, int seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < seconds; ++i) {
    if (ch->stop) co_return true;
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return ch->stop.load();
}

// Keeps at most `cap` events, dropping the oldest (among equal times the
// later in list order), so a long list holds few of its items at a time.
void keep_newest(std::vector<LiveEvent>& kept, std::size_t cap) {
  while (kept.size() > cap) {
    std::size_t drop = 0;
    std::optional<std::int64_t> oldest;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const auto t = event_seconds(kept[i]).value_or(0);
      if (!oldest || t <= *oldest) {
        oldest = t;
        drop = i;
      }
    }
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

// A relist sends at most this many events (the screen keeps eight).
constexpr std::size_t kRelistCap = 64;

asio::awaitable<void> watch_events(std::shared_ptr<FeedChannel> ch, std::string context) {
  std::optional<kube::Client> client;
  while (!client) {
    auto c = co_await k8s_client::client_for_context(context);
    if (c) {
      client = std::move(*c);
      break;
    }
    if (!ch->send({c.error()})) co_return;
    if (co_await wait_or_stop(ch, 15)) co_return;
  }
  std::optional<std::int64_t> last_seen;
  while (true) {
    // The list, page by page, keeping only what a selection can choose.
    if (ch->stop) co_return;
    const std::int64_t now = now_seconds();
    std::vector<LiveEvent> kept;
    std::optional<std::int64_t> newest;
    std::string version, token;
    std::optional<std::string> failure;
    do {
      kube::ListParams params;
      params.limit = kFeedPage;
      params.continue_token = token;
      auto page = co_await client->list(kube::resources::events(), std::nullopt, params);
      if (!page) {
        failure = page.error().to_string();
        break;
      }
      for (const auto& item : page->items) {
        auto e = to_live_event(item);
        if (!e) continue;
        const auto t = event_seconds(*e);
        if (!t) continue;
        newest = std::max(newest.value_or(*t), *t);
        const bool wanted = last_seen ? *t > *last_seen : (*t >= now - 900 && *t <= now + 60);
        if (wanted) kept.push_back(std::move(*e));
      }
      keep_newest(kept, last_seen ? kRelistCap : 3);
      token = page->continue_token;
      version = page->resource_version;
    } while (!token.empty() && !ch->stop);
    if (ch->stop) co_return;
    if (failure) {
      if (!ch->send({*failure})) co_return;
      if (co_await wait_or_stop(ch, 15)) co_return;
      continue;
    }
    const auto chosen = last_seen ? relist_selection(kept, *last_seen) : first_selection(kept, now);
    last_seen = std::max(last_seen.value_or(std::numeric_limits<std::int64_t>::min()), newest.value_or(now));
    for (const auto& e : chosen)
      if (!ch->send({e})) co_return;

    // The watch, opened again at once whenever the server ends it.
    bool relist = false;
    while (!relist) {
      kube::WatchParams wp;
      wp.resource_version = version;
      wp.timeout_seconds = 240;
      wp.bookmarks = true;
      auto stream = co_await client->watch(kube::resources::events(), std::nullopt, wp);
      if (!stream) {
        if (co_await wait_or_stop(ch, 2)) co_return;
        break;
      }
      while (true) {
        if (ch->stop) co_return;
        auto next = co_await stream->next();
        if (!next || (*next && (*next)->type == kube::WatchEventType::Error)) {
          if (co_await wait_or_stop(ch, 2)) co_return;
          relist = true;
          break;
        }
        if (!*next) break;  // ended by the server: watch again
        const auto& ev = **next;
        if (const json* meta = member(ev.object, "metadata"))
          if (auto rv = text_of(*meta, "resourceVersion")) version = *rv;
        if (ev.type != kube::WatchEventType::Added && ev.type != kube::WatchEventType::Modified) continue;
        auto e = to_live_event(ev.object);
        if (!e) continue;
        const auto t = event_seconds(*e);
        if (!t || now_seconds() - *t > 300) continue;
        last_seen = std::max(last_seen.value_or(*t), *t);
        if (!ch->send(FeedMessage{std::move(*e)})) co_return;
      }
    }
  }
}

}  // namespace

std::unique_ptr<LiveFeed> start_feed(std::string context, std::function<void()> repaint) {
  auto ch = std::make_shared<FeedChannel>();
  ch->repaint = std::move(repaint);
  auto feed = std::make_unique<LiveFeed>(ch, context);
  try {
    std::thread([ch, context = std::move(context)]() mutable {
      auto io = std::make_unique<asio::io_context>();
      {
        std::lock_guard lock(ch->mutex);
        if (ch->receiver_gone) return;
        ch->io = io.get();
      }
      asio::co_spawn(*io, watch_events(ch, std::move(context)), [](std::exception_ptr) {});
      io->run();
      std::lock_guard lock(ch->mutex);
      ch->io = nullptr;
      // Stopped from outside: operations of the client's pools may still
      // post to this runtime, so it is kept, never destroyed.
      if (ch->stop) net::keep_for_process(std::move(io));
    }).detach();
  } catch (const std::system_error& e) {
    ch->send({std::string("The event feed could not start: ") + e.what()});
  }
  return feed;
}

}  // namespace quillfen::about_feed
