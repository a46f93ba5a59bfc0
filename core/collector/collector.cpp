// The in-app history collector's loop, its pass and one context's sampling.
#include "core/collector/collector.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/cluster/client.hpp"
#include "core/cluster/read.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/collector/pass_rows.hpp"
#include "core/collector/workload_reads.hpp"
#include "core/diag/reads.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/async.hpp"
#include "core/history_store/query.hpp"
#include "core/history_store/store.hpp"
#include "core/log.hpp"
#include "core/thread_names.hpp"
#include "core/settings/settings.hpp"
#include "core/usage/live_read.hpp"

namespace asio = boost::asio;

namespace quillfen::collector {

namespace {

constexpr std::string_view kTarget = "quillfen_core::collector";

// Only Warning events make rows: the API server is asked for those alone
// (a third of a busy cluster's events, and a third of the answer to read).
constexpr const char* kWarningEvents = "type=Warning";

// What a pass holds before it stages its rows (a test sets another bound).
std::atomic<std::size_t> g_hold_limit{PassRows::kHoldLimit};

// A context's usage samples go to the pass this many at a time, not made
// all at once (100,000 of them at 100,000 pods).
constexpr std::size_t kSampleRun = 4096;

// One start of the loop. The loop runs on its strand and touches its
// sleep's timer only there; `stopped` is set under the provider's lock.
struct Run {
  explicit Run(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}
  asio::strand<asio::any_io_executor> strand;
  bool stopped = false;
  asio::steady_timer* sleep = nullptr;
};

// Each part of the shared state has a lock of its own, held only to copy
// or replace its value.
struct Shared {
  std::mutex provider_mutex;
  SettingsProvider provider;
  std::shared_ptr<Run> run;  // under provider_mutex

  std::mutex error_mutex;  // A
  std::optional<std::string> last_error;
  std::optional<std::string> write_error;
  std::mutex interval_mutex;  // B
  std::uint64_t interval_ms = 30000;
  std::mutex success_mutex;  // C
  std::optional<std::int64_t> last_success;
  std::atomic<bool> started{false};
  std::atomic<bool> enabled{true};
  std::mutex shown_mutex;  // D
  history_query::CollectionScope shown;  // what the window shows
};

Shared& shared() {
  static Shared s;
  return s;
}

void set_last_error(std::optional<std::string> e) {
  std::lock_guard lock(shared().error_mutex);
  shared().last_error = std::move(e);
}

// After a pass's write: its failure, or nothing once a write went through.
void set_write_error(std::optional<std::string> e) {
  std::lock_guard lock(shared().error_mutex);
  shared().write_error = std::move(e);
}

void set_interval(std::uint64_t ms) {
  std::lock_guard lock(shared().interval_mutex);
  shared().interval_ms = ms;
}

// The hash of a dedup key's text, worked out once for both the written rows
// and the pass's count of keys.
std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// What one page of pods made, kept from the pass that stored it: a later
// pass that reads the page's items unchanged makes the same rows from them,
// whose observations the store then holds as they are (only their keys are
// kept, to be counted in that pass) and whose pods' states are these, at
// that pass's time.
//
// The states are kept in one block, their texts each after its length:
// kept from one pass to the next, a state's strings each an allocation of
// their own, made among the pass's garbage, held pages of the heap that the
// pass had freed (at 10,000 pods some 30 MiB stayed resident for 2 MiB of
// states).
template <class Sample>
auto state_fields(Sample& s) {
  return std::array{&s.context, &s.namespace_, &s.pod, &s.state, &s.reason};
}
class PackedStates {
 public:
  PackedStates() = default;
  explicit PackedStates(const std::vector<PodStateSample>& states) {
    std::size_t size = 0;
    for (const auto& s : states)
      for (const std::string* f : state_fields(s)) size += sizeof(std::uint32_t) + f->size();
    text_.reserve(size);
    for (const auto& s : states)
      for (const std::string* f : state_fields(s)) put(*f);
    count_ = states.size();
  }
  // The states, read at `at`.
  std::vector<PodStateSample> at(std::int64_t at) const {
    std::vector<PodStateSample> out(count_);
    std::size_t i = 0;
    for (auto& s : out) {
      for (std::string* f : state_fields(s)) take(i, *f);
      s.at = at;
    }
    return out;
  }

 private:
  void put(std::string_view v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    text_.append(reinterpret_cast<const char*>(&n), sizeof n);
    text_.append(v);
  }
  void take(std::size_t& i, std::string& v) const {
    std::uint32_t n = 0;
    std::memcpy(&n, text_.data() + i, sizeof n);
    i += sizeof n;
    v.assign(text_.data() + i, n);
    i += n;
  }
  std::string text_;
  std::size_t count_ = 0;
};

struct PageMemo {
  std::uint64_t items_hash = 0;
  std::vector<std::size_t> keys;  // the hashes of its observations' dedup keys
  PackedStates states;
};
// One context's pages of pods and of Warning events by (part, page) of
// their reads, and the namespaces the parts stand for.
using PageKey = std::pair<std::size_t, std::size_t>;
using PageMemos = std::map<PageKey, PageMemo>;
struct ContextPages {
  std::vector<std::string> namespaces;
  // The retention window's start the pages' rows were made for: a pass
  // whose window starts earlier keeps rows they left out.
  std::int64_t kept_since = std::numeric_limits<std::int64_t>::min();
  PageMemos pods;
  PageMemos events;
};
using KnownPages = std::unordered_map<std::string, ContextPages>;  // by context

// The observations the store holds as this process last wrote them: the
// hash of each row's fields by the hash of its dedup key. On a 10,000-pod
// cluster a pass makes some 50,000 observations, nearly all the same facts
// as the pass before, and their upserts were most of the pass's write. With
// them the pages of pods whose rows are all among them; both are forgotten
// together.
//
// Kept by the keys' hashes, not their texts: at 100,000 pods the 550,000
// keys' texts and map nodes held some 80 MiB for as long as the process
// ran. A row is taken for written only when both its key's hash and its
// fields' hash (two 64-bit hashes) are those of a row written: another
// key's row passing for it would need both to meet.
class WrittenObservations {
 public:
  // Of a stored row, the upsert changes only the detail, the severity and
  // the count: a row that differs from the one written only in its other
  // fields (a rollout's time, which is the pass's own for most workloads)
  // changes nothing there, so only those three are compared. The key
  // decides the rest.
  static std::size_t row_hash(const Observation& o) {
    std::size_t h = std::hash<std::string>{}(o.detail);
    auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(o.severity));
    mix(std::hash<std::int64_t>{}(o.count));
    return h;
  }
  // Under the lock (`mutex()`).
  bool holds(std::size_t key, const Observation& o) const {
    auto it = written_.find(key);
    return it != written_.end() && it->second == row_hash(o);
  }
  void keep(std::size_t key, const Observation& o) { written_.insert_or_assign(key, row_hash(o)); }
  void drop(std::size_t key) { written_.erase(key); }
  std::mutex& mutex() { return mutex_; }

  void forget() {
    std::lock_guard lock(mutex_);
    written_.clear();
    drop_pages();
  }

  // A pass takes the known pages for its own (a pass beside it finds none)
  // and hands back those its write leaves true, unless what was written was
  // forgotten meanwhile.
  std::pair<KnownPages, std::uint64_t> take_pages() {
    std::lock_guard lock(mutex_);
    return {std::exchange(pages_, {}), generation_};
  }
  void put_pages(KnownPages pages, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) pages_ = std::move(pages);
  }
  void forget_pages() {
    std::lock_guard lock(mutex_);
    drop_pages();
  }

 private:
  // Under the lock: the pages go, and a pass's pages taken before cannot
  // come back.
  void drop_pages() {
    KnownPages().swap(pages_);
    ++generation_;
  }
  std::mutex mutex_;
  boost::unordered_flat_map<std::size_t, std::size_t> written_;  // row hash by key hash
  KnownPages pages_;
  std::uint64_t generation_ = 0;
};

WrittenObservations& written_observations() {
  static WrittenObservations w;
  return w;
}

// One pass's view of what is written: each list of rows, as it is made,
// loses those the store holds as they are, so a pass over an unchanged
// cluster neither holds nor hands over its rows. A key the pass meets again
// is always kept then (the store keeps the last one's detail, which an
// earlier one sent may have changed) and not remembered after the write.
// Keys are counted by a hash of their text: two keys of one hash only make
// rows be sent that needed not be.
class PassFilter {
 public:
  // From any thread (two namespaces' pages may be made at once).
  void keep_unwritten(std::vector<Observation>& rows) {
    auto& written = written_observations();
    std::lock_guard lock(mutex_);
    std::lock_guard held(written.mutex());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Observation& o = rows[i];
      const std::size_t key = key_hash(o.dedup_key);
      if (count(key) && written.holds(key, o)) continue;
      if (kept != i) rows[kept] = std::move(o);
      ++kept;
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    if (kept < rows.capacity() / 2) rows.shrink_to_fit();
  }
  // Counts the keys of a page read unchanged, whose rows the store holds:
  // false, counting none, when one was met already in the pass (the page
  // is then read, its rows the later ones).
  bool count_held(const std::vector<std::size_t>& keys) {
    std::lock_guard lock(mutex_);
    for (std::size_t k : keys)
      if (seen_.contains(k)) return false;
    seen_.insert(keys.begin(), keys.end());
    return true;
  }
  // Whether a page's rows are all held as written once the pass is stored:
  // none of its keys was met twice (such a key is not remembered).
  bool all_remembered(const PageMemo& page) {
    std::lock_guard lock(mutex_);
    if (again_.empty()) return true;
    for (std::size_t k : page.keys)
      if (again_.contains(k)) return false;
    return true;
  }
  // Once `rows` (what was kept of the pass) are stored.
  void remember(std::span<const Observation> rows) {
    auto& written = written_observations();
    std::lock_guard lock(mutex_);
    std::lock_guard held(written.mutex());
    for (const auto& o : rows) {
      const std::size_t key = key_hash(o.dedup_key);
      if (again_.contains(key))
        written.drop(key);
      else
        written.keep(key, o);
    }
  }

 private:
  // Counts a key's hash: true the first time. The hashes are kept in flat
  // sets (open addressing): a pass meets some 50,000 keys at 10,000 pods,
  // and a node of a map for each was most of the cost of counting them.
  bool count(std::size_t key_hash) {
    if (seen_.insert(key_hash).second) return true;
    again_.insert(key_hash);
    return false;
  }

  std::mutex mutex_;
  boost::unordered_flat_set<std::size_t> seen_;   // the keys' hashes met in the pass
  boost::unordered_flat_set<std::size_t> again_;  // those met more than once
};

std::string failure_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown failure";
}

// The settings for one more step of `run`, or none once it is stopped. The
// provider is called under its lock, so a stop waits for a call under way
// and no call of a stopped loop follows it.
std::optional<CollectorSettings> settings_for(const Run& run) {
  std::lock_guard lock(shared().provider_mutex);
  if (run.stopped) return std::nullopt;
  if (!shared().provider) return CollectorSettings{};
  return shared().provider();
}

bool stopped(const Run& run) {
  std::lock_guard lock(shared().provider_mutex);
  return run.stopped;
}

asio::awaitable<void> run_collector(std::shared_ptr<Run> run) {
  log::info(kTarget, "History collector started");
  std::optional<std::chrono::steady_clock::time_point> pruned;
  for (;;) {
    const auto read = settings_for(*run);
    if (!read) break;
    const CollectorSettings& settings = *read;
    const std::uint64_t interval = clamp_interval(settings.sample_interval_ms);
    set_interval(interval);
    const auto now = std::chrono::steady_clock::now();
    if (!pruned || now - *pruned >= std::chrono::hours(1)) {
      auto prune_op = run_prune(settings.retention_days);
      co_await std::move(prune_op);
      pruned = std::chrono::steady_clock::now();
    }
    if (stopped(*run)) break;
    if (collection_enabled()) {
      auto [contexts, namespaces] = sampling_scope(settings);
      if (!contexts.empty()) {
        auto pass_op = run_pass(std::move(contexts), std::move(namespaces), store::now_seconds(),
                                interval, settings.retention_days);
        co_await std::move(pass_op);
        // A pass over a large cluster frees hundreds of MiB (its pages, rows
        // and usage read) into the arenas of the threads that read them,
        // which keep it: handed back now, it does not stay resident until
        // the next pass.
        malloc_trim(0);
      }
    }
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(interval));
    {
      std::lock_guard lock(shared().provider_mutex);
      if (run->stopped) break;
      run->sleep = &timer;
    }
    // A stop cancels the wait on this strand.
    auto wait_op = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait_op);
    run->sleep = nullptr;
  }
  log::info(kTarget, "History collector stopped");
}

}  // namespace

CollectorSettings settings_from(const settings::AppSettings& s) {
  CollectorSettings out;
  out.contexts = s.default_contexts;
  std::set<std::string> seen;
  for (const auto& entry : s.default_namespaces) {
    std::string ns = entry.substr(0, entry.find("@@"));
    if (!ns.empty() && seen.insert(ns).second) out.namespaces.push_back(std::move(ns));
  }
  out.sample_interval_ms = s.history_sample_interval_ms;
  out.retention_days = s.history_retention_days;
  out.collection_enabled = s.history_collection_enabled;
  return out;
}

std::uint64_t clamp_interval(std::uint64_t ms) {
  return std::clamp<std::uint64_t>(ms, 5000, 3'600'000);
}

std::int64_t retention_cutoff(std::int64_t now, std::uint32_t retention_days) {
  return now - static_cast<std::int64_t>(std::max<std::uint32_t>(retention_days, 1)) * 86'400;
}

std::int64_t gap_seconds(std::uint64_t interval_ms) {
  const auto gap = static_cast<std::int64_t>(3 * (interval_ms / 1000));
  return gap < 16 ? 15 : gap;
}

CollectorSettings current_settings() {
  std::lock_guard lock(shared().provider_mutex);
  if (!shared().provider) return CollectorSettings{};
  return shared().provider();
}

bool collection_enabled() { return shared().enabled.load(); }

CollectorStatus collection_status() {
  CollectorStatus s;
  {
    std::lock_guard c(shared().success_mutex);
    s.last_success_at = shared().last_success;
  }
  {
    std::lock_guard a(shared().error_mutex);
    s.last_error = shared().last_error;
    s.write_error = shared().write_error;
  }
  s.contexts = history_query::collection_scope().contexts;
  {
    std::lock_guard b(shared().interval_mutex);
    s.interval_ms = shared().interval_ms;
  }
  s.started = shared().started.load();
  s.enabled = shared().enabled.load();
  return s;
}

CollectionStatus collection_status_for_reads() {
  const auto s = collection_status();
  return CollectionStatus{static_cast<std::int64_t>(s.interval_ms), s.started, s.enabled};
}

void show_scope(std::vector<std::string> contexts, std::vector<std::string> namespaces) {
  auto& s = shared();
  {
    std::lock_guard lock(s.shown_mutex);
    if (s.shown.contexts == contexts && s.shown.namespaces == namespaces) return;
    s.shown.contexts = contexts;
    s.shown.namespaces = namespaces;
  }
  // The window now shows other clusters: they are what the user looks at,
  // as a local history read's are, and the last of the two wins. Else one
  // read of the diagnostics for another context kept the one shown
  // unrecorded until the next read.
  history_query::owned_scope(contexts, namespaces);
}

std::pair<std::vector<std::string>, std::vector<std::string>> sampling_scope(
    const CollectorSettings& settings) {
  auto remembered = history_query::collection_scope();
  if (!remembered.contexts.empty())
    return {std::move(remembered.contexts), std::move(remembered.namespaces)};
  if (!settings.contexts.empty()) return {settings.contexts, settings.namespaces};
  // A fresh profile names nothing: the views promise to record the clusters
  // shown, so those are sampled.
  std::lock_guard lock(shared().shown_mutex);
  return {shared().shown.contexts, shared().shown.namespaces};
}

void start_collector(asio::any_io_executor executor, SettingsProvider provider) {
  bool expected = false;
  if (!shared().started.compare_exchange_strong(expected, true)) return;
  const CollectorSettings settings = provider ? provider() : CollectorSettings{};
  auto run = std::make_shared<Run>(std::move(executor));
  {
    std::lock_guard lock(shared().provider_mutex);
    shared().provider = std::move(provider);
    shared().run = run;
  }
  shared().enabled = settings.collection_enabled;
  set_interval(clamp_interval(settings.sample_interval_ms));
  auto strand = run->strand;
  asio::co_spawn(strand, run_collector(std::move(run)), [](std::exception_ptr e) {
    if (e) log::warn(kTarget, "History collector stopped: {}", failure_text(e));
  });
}

void stop_collector() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(shared().provider_mutex);
    run = std::move(shared().run);
    shared().provider = nullptr;
    if (!run) return;
    run->stopped = true;
  }
  // A loop asleep wakes now rather than at its next pass.
  asio::post(run->strand, [run] {
    if (run->sleep) run->sleep->cancel();
  });
}

namespace {

// What one pass knows of one context's pages of pods and of Warning
// events: those the last pass left (each taken as it is used), those this
// pass leaves, and how many it did not read again.
struct PagesOfPass {
  ContextPages last;
  ContextPages next;
  std::uint64_t pods_skipped = 0;
  std::uint64_t events_skipped = 0;
};

// One list's pages in one context's pass, under the pass's lock. A page
// whose items hash as the last pass's page in its place made the same
// rows: its observations are held as they are, once its keys are counted.
// Any other page is read, and what it makes is kept for the next pass.
struct ListPages {
  PageMemos* last = nullptr;
  PageMemos* next = nullptr;
  std::map<std::size_t, std::pair<std::size_t, std::optional<std::uint64_t>>> asked;  // by part

  // The last pass's memo of the page, kept for the next, when it stands for
  // the page; else nothing, and the page is read.
  PageMemo* reuse(std::size_t part, std::size_t page, std::optional<std::uint64_t> items_hash,
                  PassFilter& filter) {
    asked[part] = {page, items_hash};
    if (!items_hash) return nullptr;
    auto memo = last->find({part, page});
    if (memo == last->end() || memo->second.items_hash != *items_hash ||
        !filter.count_held(memo->second.keys))
      return nullptr;
    PageMemo& kept = (*next)[memo->first] = std::move(memo->second);
    last->erase(memo);
    return &kept;
  }
  // A memo for the page of `part` last asked about, when its hash is known.
  std::optional<std::pair<PageKey, PageMemo>> memo_for(std::size_t part) {
    const auto [page, items_hash] = asked[part];
    if (!items_hash) return std::nullopt;
    return std::pair{PageKey{part, page}, PageMemo{*items_hash, {}, {}}};
  }
  // A part that failed after some pages leaves no rows: nor pages to keep.
  void keep_only(const std::vector<std::size_t>& parts) {
    std::erase_if(*next, [&](const auto& page) {
      return std::find(parts.begin(), parts.end(), page.first.first) == parts.end();
    });
  }
};

void add_keys(PageMemo& memo, const std::vector<Observation>& rows) {
  memo.keys.reserve(memo.keys.size() + rows.size());
  for (const auto& o : rows) memo.keys.push_back(key_hash(o.dedup_key));
}

// Observations older than the retention window are left out of a pass:
// the prune deletes them, and a pass writing them again (the cluster still
// lists those events and pods) brought them back at every start.
void drop_older(std::vector<Observation>& rows, std::optional<std::int64_t> since) {
  if (!since) return;
  std::erase_if(rows, [&](const Observation& o) { return o.at < *since; });
}

// One context's rows into `rows`, at the context's place `at`; with
// `filter`, only those the store does not hold as they are; with `known`
// too, the pages of pods and events read as the last pass read them stand
// for what they make. A context that cannot be sampled leaves no rows there
// and answers why.
asio::awaitable<std::expected<void, std::string>> sample_rows(
    std::string context, std::vector<std::string> namespaces, std::int64_t pass_at, PassRows& rows,
    std::size_t at, std::optional<std::int64_t> kept_since, PassFilter* filter,
    PagesOfPass* known = nullptr) {
  using namespace asio::experimental::awaitable_operators;
  namespace kinds = k8s_read::kinds;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());

  usage::UsageOptions usage_options;
  usage_options.nodes = true;
  usage_options.pods = true;
  usage_options.pod_kubelet = true;  // the network rates come from the kubelets
  // Each page of pods is made into its rows as it is read and its records
  // dropped: at 100,000 pods every pod's record held at once was a third of
  // a pass's memory. Its rows go to the pass's rows under their page's place
  // (the namespaces' reads may run two at once, each in its own order); the
  // events' the same way.
  std::mutex pages_mutex;
  std::map<std::size_t, std::size_t> pod_pages, event_pages;  // pages met so far, by part
  const bool remembering = known && filter;
  ListPages pod_list, event_list;
  if (remembering) {
    const std::int64_t since = kept_since.value_or(std::numeric_limits<std::int64_t>::min());
    if (known->last.namespaces != namespaces || known->last.kept_since > since)
      known->last = ContextPages{};
    known->next.namespaces = namespaces;
    known->next.kept_since = since;
    pod_list = ListPages{&known->last.pods, &known->next.pods, {}};
    event_list = ListPages{&known->last.events, &known->next.events, {}};
  }
  const auto place = [at](RowGroup group, std::size_t part, std::size_t page) {
    return PiecePlace{at, group, part, page};
  };
  diag_records::PageSkip skip_pods, skip_events;
  if (remembering) {
    // A known page's pods are in the states it holds, at this pass's time.
    skip_pods = [&](std::size_t part, std::size_t page, std::optional<std::uint64_t> items_hash) {
      std::lock_guard lock(pages_mutex);
      PageMemo* memo = pod_list.reuse(part, page, items_hash, *filter);
      if (!memo) return false;
      rows.add(place(RowGroup::States, part, pod_pages[part]++), memo->states.at(pass_at));
      ++known->pods_skipped;
      return true;
    };
    skip_events = [&](std::size_t part, std::size_t page, std::optional<std::uint64_t> items_hash) {
      std::lock_guard lock(pages_mutex);
      if (!event_list.reuse(part, page, items_hash, *filter)) return false;
      ++event_pages[part];
      ++known->events_skipped;
      return true;
    };
  }
  const auto pod_page = [&](std::size_t part, diag_records::PodRecords&& pods) {
    std::vector<Observation> restarts = restart_observations(context, pods);
    std::vector<Observation> moments = pod_moment_observations(context, pods);
    std::vector<PodStateSample> states = pod_state_samples(context, pods, pass_at);
    diag_records::PodRecords().swap(pods);
    drop_older(restarts, kept_since);
    drop_older(moments, kept_since);
    std::optional<std::pair<PageKey, PageMemo>> memo;
    if (remembering) {
      {
        std::lock_guard lock(pages_mutex);
        memo = pod_list.memo_for(part);
      }
      if (memo) {
        add_keys(memo->second, restarts);
        add_keys(memo->second, moments);
        memo->second.states = PackedStates(states);
      }
    }
    if (filter) {
      filter->keep_unwritten(restarts);
      filter->keep_unwritten(moments);
    }
    std::size_t page = 0;
    {
      std::lock_guard lock(pages_mutex);
      page = pod_pages[part]++;
      if (memo) known->next.pods.insert_or_assign(memo->first, std::move(memo->second));
    }
    rows.add(place(RowGroup::Restarts, part, page), std::move(restarts));
    rows.add(place(RowGroup::Moments, part, page), std::move(moments));
    rows.add(place(RowGroup::States, part, page), std::move(states));
  };
  const auto event_page = [&](std::size_t part, diag_records::EventRecords&& events) {
    std::vector<Observation> made = event_observations(context, events);
    diag_records::EventRecords().swap(events);
    drop_older(made, kept_since);
    std::optional<std::pair<PageKey, PageMemo>> memo;
    if (remembering) {
      {
        std::lock_guard lock(pages_mutex);
        memo = event_list.memo_for(part);
      }
      if (memo) add_keys(memo->second, made);
    }
    if (filter) filter->keep_unwritten(made);
    std::size_t page = 0;
    {
      std::lock_guard lock(pages_mutex);
      page = event_pages[part]++;
      if (memo) known->next.events.insert_or_assign(memo->first, std::move(memo->second));
    }
    rows.add(place(RowGroup::Events, part, page), std::move(made));
  };
  auto reads = (diag_records::fold_pods(*client, namespaces, pod_page, skip_pods) &&
                diag_records::fold_events(*client, namespaces, kWarningEvents, event_page,
                                          skip_events) &&
                read_workloads(*client, k8s_read::resource_of<kinds::Deployment>(), namespaces) &&
                read_workloads(*client, k8s_read::resource_of<kinds::StatefulSet>(), namespaces) &&
                read_workloads(*client, k8s_read::resource_of<kinds::DaemonSet>(), namespaces) &&
                usage::fetch_usage(*client, usage_options));
  auto [pods, events, deployments, statefulsets, daemonsets, usage] = co_await std::move(reads);
  if (!pods) {
    rows.drop_context(at);
    co_return std::unexpected(std::move(pods.error()));
  }
  // A part that failed after some pages leaves no rows (nor pages to keep);
  // events not read (refused, or a later page lost) make none.
  const std::vector<std::size_t> event_parts = events ? *events : std::vector<std::size_t>{};
  for (RowGroup group : {RowGroup::Restarts, RowGroup::Moments, RowGroup::States})
    rows.keep_parts(at, group, *pods);
  rows.keep_parts(at, RowGroup::Events, event_parts);
  if (remembering) {
    pod_list.keep_only(*pods);
    event_list.keep_only(event_parts);
  }
  std::size_t run = 0;
  metric_sample_runs(context, namespaces, usage, pass_at, kSampleRun,
                     [&](std::vector<MetricSample>&& samples) {
                       rows.add(place(RowGroup::Samples, 0, run++), std::move(samples));
                     });
  usage.pods.clear();  // its pods' readings are samples now
  auto or_empty = [](auto& read) { return read ? std::move(*read) : std::vector<Workload>{}; };
  std::vector<Observation> rollouts = workload_revisions(
      context, or_empty(deployments), or_empty(statefulsets), or_empty(daemonsets), pass_at);
  drop_older(rollouts, kept_since);
  if (filter) filter->keep_unwritten(rollouts);
  rows.add(place(RowGroup::Rollouts, 0, 0), std::move(rollouts));
  co_return std::expected<void, std::string>{};
}

// Stores one pass's rows, of which `filter` kept the observations, and
// remembers them once stored.
std::expected<store::RecordPassResult, std::string> write_kept(
    std::vector<MetricSample> samples, std::vector<Observation> observations,
    std::vector<PodStateSample> pod_states, std::int64_t max_gap, PassFilter& filter) {
  // One transaction for the whole pass: it is stored whole or not at all.
  // The rows stay here until remembered: a copy for the store would hold
  // a first pass's rows twice.
  auto result = store::with_history_db(
      [&](store::Connection& c) -> std::expected<store::RecordPassResult, std::string> {
        auto counts = store::record_pass(c, samples, observations, pod_states, max_gap);
        if (!counts) return std::unexpected(counts.error());
        return store::RecordPassResult{counts->samples_written, counts->new_observations};
      });
  if (result)
    filter.remember(observations);
  else
    written_observations().forget();  // what the store holds is not known now
  return result;
}

// The same for a pass whose rows were staged: they are remembered as they
// are written, and all forgotten should the pass not be stored after all.
std::expected<store::RecordPassResult, std::string> write_staged(PassRows& rows,
                                                                 std::int64_t max_gap,
                                                                 PassFilter& filter) {
  auto counts = rows.write_staged(
      max_gap, [&](std::span<const Observation> written) { filter.remember(written); });
  if (!counts) {
    written_observations().forget();
    return std::unexpected(counts.error());
  }
  return store::RecordPassResult{counts->samples_written, counts->new_observations};
}

}  // namespace

asio::awaitable<ContextResult> sample_context(std::string context,
                                              std::vector<std::string> namespaces,
                                              std::int64_t pass_at) {
  // Held whole, as the caller takes them.
  PassRows rows(std::numeric_limits<std::size_t>::max(), history::detail::blocking_executor());
  auto op = sample_rows(context, std::move(namespaces), pass_at, rows, 0, std::nullopt, nullptr);
  auto done = co_await std::move(op);
  if (!done) co_return ContextResult{std::move(context), std::unexpected(std::move(done.error()))};
  PassLists lists = rows.take();
  co_return ContextResult{std::move(context),
                          ContextRows{std::move(lists.samples), std::move(lists.observations),
                                      std::move(lists.pod_states)}};
}

asio::awaitable<PassReport> run_pass(std::vector<std::string> contexts,
                                     std::vector<std::string> namespaces, std::int64_t pass_at,
                                     std::uint64_t interval_ms, std::uint32_t retention_days) {
  PassReport report;
  const std::int64_t kept_since = retention_cutoff(pass_at, retention_days);
  auto filter = std::make_shared<PassFilter>();
  auto rows = std::make_shared<PassRows>(g_hold_limit.load(), history::detail::blocking_executor());
  // The pages the last pass left, each context's its own; those this pass
  // leaves are kept once its write has stored them.
  auto [last_pages, generation] = written_observations().take_pages();
  std::vector<PagesOfPass> known(contexts.size());
  for (std::size_t i = 0; i < contexts.size(); ++i)
    if (auto it = last_pages.find(contexts[i]); it != last_pages.end()) {
      known[i].last = std::move(it->second);
      last_pages.erase(it);
    }
  auto next_pages = std::make_shared<KnownPages>();
  if (!contexts.empty()) {
    auto ex = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(
        ex, sample_rows(contexts[0], namespaces, pass_at, *rows, 0, kept_since, filter.get()),
        asio::deferred));
    std::vector<Op> ops;
    ops.reserve(contexts.size());
    for (std::size_t i = 0; i < contexts.size(); ++i)
      ops.push_back(asio::co_spawn(ex,
                                   sample_rows(contexts[i], namespaces, pass_at, *rows, i,
                                               kept_since, filter.get(), &known[i]),
                                   asio::deferred));
    auto [order, failures, results] =
        co_await asio::experimental::make_parallel_group(std::move(ops))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      std::string error;
      if (failures[i])
        error = failure_text(failures[i]);
      else if (!results[i])
        error = results[i].error();
      if (failures[i] || !results[i]) {
        rows->drop_context(i);
        log::warn(kTarget, "History sampling failed for context '{}': {}", contexts[i], error);
        report.errors.push_back(fmt::format("{}: {}", contexts[i], error));
        continue;
      }
      report.pod_pages_skipped += known[i].pods_skipped;
      report.event_pages_skipped += known[i].events_skipped;
      (*next_pages)[contexts[i]] = std::move(known[i].next);
    }
  }
  known.clear();
  // The reads are done: what they freed (the usage read's texts and maps
  // above all, in the arenas of the threads that read them) goes back now,
  // not after the write, which the pass's rows and the store's pages carry
  // to the pass's highest mark.
  malloc_trim(0);
  std::optional<std::string> first_error;
  if (!report.errors.empty()) first_error = report.errors.front();
  if (rows->empty()) {
    // Staged rows of contexts that failed go with them.
    if (rows->staged())
      co_await history::run_store_task_on(rows->strand(), [] {
        return store::with_history_db([](store::Connection& c) { return store::clear_staged(c); });
      });
    set_last_error(first_error);
    co_return report;
  }
  const std::int64_t gap = gap_seconds(interval_ms);
  // Once stored, the pages the pass leaves are kept for the next.
  auto keep_pages = [filter, next_pages, generation] {
    // A page with a key met twice in the pass has a row not remembered.
    const auto not_remembered = [&](const auto& page) {
      return !filter->all_remembered(page.second);
    };
    for (auto& [context, pages] : *next_pages) {
      std::erase_if(pages.pods, not_remembered);
      std::erase_if(pages.events, not_remembered);
    }
    written_observations().put_pages(std::move(*next_pages), generation);
  };
  std::expected<store::RecordPassResult, std::string> written;
  report.staged = rows->staged();
  if (report.staged) {
    // After the staging tasks, on their strand.
    auto task = [rows, gap, filter, keep_pages] {
      auto stored = write_staged(*rows, gap, *filter);
      if (stored) keep_pages();
      return stored;
    };
    written = co_await history::run_store_task_on(rows->strand(), std::move(task));
  } else {
    auto task = [lists = rows->take(), gap, filter, keep_pages]() mutable {
      auto stored = write_kept(std::move(lists.samples), std::move(lists.observations),
                               std::move(lists.pod_states), gap, *filter);
      if (stored) keep_pages();
      return stored;
    };
    written = co_await history::run_store_task(std::move(task));
  }
  if (!written) {
    log::warn(kTarget, "History write failed: {}", written.error());
    set_last_error(written.error());
    set_write_error(written.error());
    report.write_error = written.error();
    co_return report;
  }
  {
    std::lock_guard lock(shared().success_mutex);
    shared().last_success = pass_at;
  }
  set_last_error(first_error);
  set_write_error(std::nullopt);
  report.wrote = true;
  report.samples_written = static_cast<std::uint64_t>(written->samples_written);
  report.new_observations = static_cast<std::uint64_t>(written->new_observations);
  if (report.new_observations > 0)
    log::info(kTarget, "History: stored {} sample(s) and {} new observation(s)",
              report.samples_written, report.new_observations);
  co_return report;
}

std::expected<store::RecordPassResult, std::string> write_pass(
    std::vector<MetricSample> samples, std::vector<Observation> observations,
    std::vector<PodStateSample> pod_states, std::int64_t max_gap) {
  // Rows written apart from a pass may be rows of a known page: the pages
  // are not trusted after it.
  written_observations().forget_pages();
  PassFilter filter;
  filter.keep_unwritten(observations);
  return write_kept(std::move(samples), std::move(observations), std::move(pod_states), max_gap,
                    filter);
}

asio::awaitable<void> run_prune(std::uint32_t retention_days) {
  const std::int64_t cutoff = retention_cutoff(store::now_seconds(), retention_days);
  auto report = co_await history::run_store_task([cutoff] { return store::task_prune(cutoff); });
  // What the store holds of what was written is not known now.
  written_observations().forget();
  if (!report) {
    log::warn(kTarget, "History retention failed: {}", report.error());
    co_return;
  }
  if (report->samples_removed > 0 || report->observations_removed > 0)
    log::info(kTarget,
              "History retention: removed {} sample(s), {} observation(s), {} series (size cap "
              "hit: {})",
              report->samples_removed, report->observations_removed, report->series_removed,
              report->size_cap_hit);
}

namespace testing {
void reset() {
  auto& s = shared();
  stop_collector();
  written_observations().forget();
  set_last_error(std::nullopt);
  set_write_error(std::nullopt);
  set_interval(30000);
  {
    std::lock_guard lock(s.success_mutex);
    s.last_success.reset();
  }
  s.started = false;
  s.enabled = true;
  show_scope({}, {});
  hold_rows_up_to(PassRows::kHoldLimit);
}

void hold_rows_up_to(std::size_t bytes) {
  g_hold_limit = bytes;
}
}  // namespace testing

}  // namespace quillfen::collector

namespace quillfen::diag_data {

namespace {
// The history runtime's stop, once that runtime exists.
std::atomic<void (*)()> g_stop_history{nullptr};
}  // namespace

void open_history_db() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The history runtime: two threads for the collector and its awaits;
    // the store's blocking work runs on the store's own pool.
    static auto* runtime = new asio::thread_pool(2);
    thread_names::name_pool_threads(*runtime, 2, "quillfen-hist");
    // At exit the collector's threads, and the store work they started,
    // stop before the objects they use are destroyed: a sampling pass still
    // running while the process tore down its statics crashed it at its very
    // end. The pool itself stays, so a read completing late only queues onto
    // a stopped pool.
    static auto stop = [] {
      static std::once_flag stopped;
      std::call_once(stopped, [] {
        collector::stop_collector();
        runtime->stop();
        runtime->join();
        history::end_store_work();
      });
    };
    // An atexit handler runs only after every static object made later than
    // it was registered is destroyed: the store's connection and pool, the
    // network stack's error categories, all made by the collector's first
    // passes. The thread-local objects of the thread that calls exit go
    // before any static one, so a guard on the main thread (which ends the
    // program) stops the collector first. The handler stays for an exit
    // from another thread.
    struct StopAtExit {
      ~StopAtExit() { stop(); }
    };
    if (::gettid() == ::getpid()) {
      thread_local StopAtExit guard;
      (void)guard;
    }
    std::atexit([] { stop(); });
    g_stop_history.store([] { stop(); });
    if (auto path = store::default_history_db_path())
      store::set_history_db_path(*path);
    else
      log::warn("quillfen_core::collector",
                "No folder for the local history: nothing will be recorded");
    collector::start_collector(runtime->get_executor(),
                               [] { return collector::settings_from(settings::load_settings()); });
  });
}

void close_history_db() {
  if (auto stop = g_stop_history.load()) stop();
}

}  // namespace quillfen::diag_data
