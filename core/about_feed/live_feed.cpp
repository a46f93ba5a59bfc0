/*
 * Runs the event feed on a detached thread and hands its messages to the screen through a shared
 * channel. The thread lists the cluster's events, sends a selection, then watches from the list's
 * version and lists again after an error. Each message is queued under the channel's mutex and
 * followed by a repaint call; the screen collects them with `drain`. Destroying the `LiveFeed`
 * ends the feed without waiting for the thread, so the channel is owned by both sides.
 */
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

namespace quillfen::about_feed {

namespace {

using nlohmann::json;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- the feed ----

struct FeedChannel {
  // Guards `queue`, `receiver_gone` and `io`. `stop` is atomic because the coroutine polls it
  // without the lock, and `repaint` is set before the thread starts.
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
    // Called after the lock is released: a callback that drains at once would otherwise lock the
    // same mutex twice.
    if (repaint) repaint();
    return true;
  }
};

LiveFeed::LiveFeed(std::shared_ptr<FeedChannel> channel, std::string context)
    : channel_(std::move(channel)), context_(std::move(context)) {}

// Doesn't join the thread. `stop` is set before the context is stopped, so the thread finds it set
// when `run` returns and keeps the context.
LiveFeed::~LiveFeed() {
  channel_->stop = true;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->queue.clear();
  // Wakes a thread that waits on the network, where `stop` isn't polled. The lock keeps the
  // context alive for this call, since the thread clears `io` under the same mutex before letting
  // go of it.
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
    // Checked before each step, so a stop is noticed within about a second, whatever the full
    // wait.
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
      // With `<=` the last of equal times is dropped: 50, 20, 20 at a cap of 2 loses the third.
      // `first_selection` also prefers the earlier of equals, so trimming by page doesn't change
      // its choice.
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

// Parameters are taken by value because the coroutine's frame must own them across its
// suspensions. It ends when told to stop or when `send` reports the receiver gone.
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
  // Empty until a list has succeeded, which is what tells the first selection from a relist.
  std::optional<std::int64_t> last_seen;
  while (true) {
    // The list, page by page, keeping only what a selection can choose.
    if (ch->stop) co_return;
    // Read once per list, so every page and `first_selection` use the same window.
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
        // Counted before the filter, so events too old to show still move the mark.
        newest = std::max(newest.value_or(*t), *t);
        const bool wanted = last_seen ? *t > *last_seen : (*t >= now - 900 && *t <= now + 60);
        if (wanted) kept.push_back(std::move(*e));
      }
      // Three is what `first_selection` returns at most. Trimming after each page bounds the
      // memory by the cap plus one page.
      keep_newest(kept, last_seen ? kRelistCap : 3);
      token = page->continue_token;
      version = page->resource_version;
    } while (!token.empty() && !ch->stop);
    if (ch->stop) co_return;
    // The pages already read are dropped and `last_seen` stays, so the next attempt starts from
    // the first page and misses nothing by it.
    if (failure) {
      if (!ch->send({*failure})) co_return;
      if (co_await wait_or_stop(ch, 15)) co_return;
      continue;
    }
    // Must come before `last_seen` moves: measured against the new mark, a relist would choose
    // nothing.
    const auto chosen = last_seen ? relist_selection(kept, *last_seen) : first_selection(kept, now);
    // An empty list sets the mark to `now`, and the mark never moves back.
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
        // Leaves the watch loop, so a watch that can't be opened leads to a new list.
        break;
      }
      while (true) {
        if (ch->stop) co_return;
        auto next = co_await stream->next();
        // An Error event, such as for a version the server no longer holds, can't be cured by
        // watching from the same version, hence the new list.
        if (!next || (*next && (*next)->type == kube::WatchEventType::Error)) {
          if (co_await wait_or_stop(ch, 2)) co_return;
          relist = true;
          break;
        }
        if (!*next) break;  // ended by the server: watch again
        const auto& ev = **next;
        // Done before the type is tested, so bookmarks and deletions move the version too and a
        // reopened watch resumes from there.
        if (const auto meta = ev.object.find("metadata"); meta != ev.object.end() && meta->is_object())
          if (const auto rv = meta->find("resourceVersion"); rv != meta->end() && rv->is_string())
            version = rv->get<std::string>();
        if (ev.type != kube::WatchEventType::Added && ev.type != kube::WatchEventType::Modified) continue;
        auto e = to_live_event(ev.object);
        if (!e) continue;
        const auto t = event_seconds(*e);
        // Events older than five minutes are not shown, and don't move the mark.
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
  // `context` is copied here because the thread's lambda moves it away below.
  auto feed = std::make_unique<LiveFeed>(ch, context);
  try {
    std::thread([ch, context = std::move(context)]() mutable {
      auto io = std::make_unique<asio::io_context>();
      {
        std::lock_guard lock(ch->mutex);
        // The feed may be destroyed before the thread gets this far. Testing and publishing `io`
        // under one lock leaves no gap in which the destructor finds no context to stop.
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
    // The thread couldn't be created. The message waits in the queue for the first `drain`, so the
    // caller still gets a feed.
    ch->send({std::string("The event feed could not start: ") + e.what()});
  }
  return feed;
}

}  // namespace quillfen::about_feed
