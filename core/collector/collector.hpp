#pragma once
// The in-app history collector: one background task per process that, every
// few seconds, rereads its settings, prunes the local history once an hour,
// samples every context of its scope at one moment and writes the pass in
// one store transaction; plus the small status the history views read.
//
// `collector`: the in-app history collector: `start_collector` (once per process) and its loop
// on a strand of the given executor (settings every pass, hourly prune, interval 5 s .. 1 h),
// `stop_collector` (once it returns the settings provider is never called again, a call under
// way having returned; the loop ends at its next step, a sleeping one at once;
// `collector::testing::reset` stops it first), `run_pass` (contexts sampled together, one
// store transaction per pass (`store::record_pass`, or for a pass whose rows would hold more
// than 8 MiB `store::record_staged_pass` over the pieces `PassRows` staged as they came),
// failed contexts named "{context}: {error}", observations older than the retention window
// left out; a pass hands the store only the observations new or changed since this
// process last wrote them, by a hash of the fields its upsert changes (detail, severity, count)
// under its dedup key, each list dropping those as it is made (a page of pods' rows as the page
// is read), a key met again in one pass always sent and then not remembered; forgotten on a
// failed write and after every prune; `write_pass` does the same to lists made whole; with what
// was written, each page of pods stored whole (its place, the hash of its items, its rows' keys
// and its pods' states): a later pass that reads a page's items unchanged does not read it into
// records, counts its keys and stamps its states with the pass's time, unless one of those keys
// was met already in the pass; the Warning events' pages the same way (`fold_events`); the pages
// are forgotten with what was written, after a pass for the contexts it did not store, and after
// `write_pass`),
// `sample_context`
// (six reads at once on the read road; the pods read straight into `diag_records::PodRecord`s in
// pages of 1,000 by `diag_records::fold_pods`, each page made into its rows as it is read and its
// records dropped, the events the same way by `fold_events`, asked for with the field selector
// `type=Warning`, the only ones that make rows), the status parts each behind its own lock; the
// row rules (pod states, restarts, Warning events, pod moments, rollouts, usage samples) as pure
// functions, the pod rules over pod records (`pod_is_ready` of a parsed pod is the record's
// rule, for the bridge). `diag_data::open_history_db` (called by the window's creator) makes the
// history runtime (two threads), sets the store path and starts the collector with a provider
// that reads settings.json afresh.
//
// Threads: History runtime (`diag_data::open_history_db`): two threads, made once by the
// window's creator; the in-app collector's loop runs there for the life of the process, its
// store work on the store's blocking pool, one task at a time (a large pass's staging tasks
// and then its write on one strand of that pool, in the order they were posted). Both stop (the
// task under way finishing) when the main thread exits, through a thread-local guard whose
// destructor runs before any static object is destroyed: an atexit handler would run only after the
// statics made later (the store's connection, the network stack's error categories) were gone, with
// a pass still using them. The bridge cache and the denial marks are process-wide maps behind their
// own locks, held only for one lookup, store or removal.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/history_store/access.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::settings {
struct AppSettings;
}

namespace quillfen::collector {

struct CollectorSettings {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;  // empty: every namespace
  std::uint64_t sample_interval_ms = 30000;
  std::uint32_t retention_days = 7;
  bool collection_enabled = true;
  bool operator==(const CollectorSettings&) const = default;
};

using SettingsProvider = std::function<CollectorSettings()>;

struct CollectorStatus {
  std::optional<std::int64_t> last_success_at;
  std::vector<std::string> contexts;
  std::optional<std::string> last_error;
  // The store's answer when the last pass that had rows could not write
  // them: nothing is being recorded, and this says why. A context that
  // could not be sampled is told by `last_error` alone.
  std::optional<std::string> write_error;
  std::uint64_t interval_ms = 30000;
  bool started = false;
  bool enabled = true;
  bool operator==(const CollectorStatus&) const = default;
};

// The collector's settings from the user's settings. The stored default
// namespaces name their context ("namespace@@context"): the collector
// samples the namespace names, each once.
CollectorSettings settings_from(const settings::AppSettings& s);

// Starts the collector on `executor` (the history runtime) with `provider`;
// only the first call in a process does anything.
void start_collector(boost::asio::any_io_executor executor, SettingsProvider provider);
// Ends the started loop for good: once this returns the provider is not
// called again (a call under way has returned), and the loop ends at its
// next step, a sleeping one at once; a pass under way still finishes. The
// executor must outlive the loop's last step.
void stop_collector();
CollectorStatus collection_status();
// The status in the form the local pod-state read takes.
CollectionStatus collection_status_for_reads();
bool collection_enabled();
CollectorSettings current_settings();
// What the window shows: the contexts of its scope and their namespaces
// (empty: every namespace). Cheap when nothing changed: called every frame.
// A change is recorded as the collection scope, as a local history read's
// scope is (the last one wins; an empty context list records nothing).
void show_scope(std::vector<std::string> contexts, std::vector<std::string> namespaces);
// The remembered scope (of the local history reads and the window's
// changes), else the settings' own, else what the window shows.
std::pair<std::vector<std::string>, std::vector<std::string>> sampling_scope(
    const CollectorSettings& settings);
std::uint64_t clamp_interval(std::uint64_t ms);
// How far apart two readings of one pod may be and still form one span.
std::int64_t gap_seconds(std::uint64_t interval_ms);
// The oldest time the store keeps at `now`: the retention days (at least
// one) before it. The prune deletes what is older, and a pass leaves out
// the observations older.
std::int64_t retention_cutoff(std::int64_t now, std::uint32_t retention_days);

// One context's rows, or the reason it could not be sampled.
struct ContextRows {
  std::vector<MetricSample> samples;
  std::vector<Observation> observations;
  std::vector<PodStateSample> pod_states;
};
using ContextResult = std::pair<std::string, std::expected<ContextRows, std::string>>;
boost::asio::awaitable<ContextResult> sample_context(std::string context,
                                                     std::vector<std::string> namespaces,
                                                     std::int64_t pass_at);

// What one sampling pass did.
struct PassReport {
  std::vector<std::string> errors;  // "{context}: {error}" in scope order
  std::optional<std::string> write_error;
  std::uint64_t samples_written = 0;
  std::uint64_t new_observations = 0;
  // Pages of pods and of Warning events read as the last pass read them:
  // what they made was not made again.
  std::uint64_t pod_pages_skipped = 0;
  std::uint64_t event_pages_skipped = 0;
  bool wrote = false;
  // Its rows waited for the write in the store's staging, not in memory.
  bool staged = false;
};
// Writes one pass's rows in one store transaction (blocking: for the
// store's pool). An observation this process wrote before and that is
// unchanged since is not handed over again: its upsert would change
// nothing. What is remembered is forgotten when a write fails and at every
// prune.
std::expected<store::RecordPassResult, std::string> write_pass(
    std::vector<MetricSample> samples, std::vector<Observation> observations,
    std::vector<PodStateSample> pod_states, std::int64_t max_gap);

// Samples the contexts at `pass_at`, writes the rows in one store task and
// updates the status (last success, last error) as a pass of the loop does;
// observations older than the retention window at `pass_at` are left out.
// One pass at a time (its staging is the store's one).
boost::asio::awaitable<PassReport> run_pass(std::vector<std::string> contexts,
                                            std::vector<std::string> namespaces,
                                            std::int64_t pass_at, std::uint64_t interval_ms,
                                            std::uint32_t retention_days = 7);
// The hourly retention step: prunes rows older than the retention period.
boost::asio::awaitable<void> run_prune(std::uint32_t retention_days);

namespace testing {
// Stops the collector and puts the process-wide state back as it is
// before the first start.
void reset();
// The bytes of rows a pass holds before it stages them in the store (0:
// from the first piece on); reset() puts back the default.
void hold_rows_up_to(std::size_t bytes);
}  // namespace testing

}  // namespace quillfen::collector

namespace quillfen::diag_data {

// At start-up: builds the history runtime (two threads), sets the local
// history path ($QUILLFEN_HISTORY_DB, else the default) so the store
// records from the first pass on, and starts the collector with a provider
// that reads settings.json afresh on every call. Once per process. When the
// thread that called it first is the main thread, the collector and the
// store's work stop as that thread exits, before any static object of the
// process is destroyed (else from an atexit handler), and the store is
// closed with its log written into history.sqlite.
void open_history_db();

// Stops the collector and the store's work as the exit would (the pass
// under way is written first) and closes the store, for a program that
// ends without destroying its statics. Nothing when the history was never
// opened; once only.
void close_history_db();

}  // namespace quillfen::diag_data
