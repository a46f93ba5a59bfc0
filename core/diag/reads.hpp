#pragma once
// The diagnostics engine's reads: a diagnostics run over contexts and
// namespaces, the cause material of one context, the live timeline, both
// from one set of reads, and the log tail of one container. The reads of
// a context run together inside the caller's task; a context that does not
// answer within its time limit is reported as failed and the others stand.
//
// Include from .cpp files (it names Asio's awaitable through the client).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/diag/assemble.hpp"
#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diagnostics {

// A context's reads are given this long, then the context is reported as
// failed: one hanging cluster must not hold back the others' report.
inline constexpr std::chrono::milliseconds kContextTimeLimit{30000};
// Cause lists of one context in flight at once.
inline constexpr std::size_t kCauseReadsInFlight = 4;

struct RunLimits {
  std::chrono::milliseconds per_context = kContextTimeLimit;
};

// The report of the contexts (in request order, a name given twice read
// twice) limited to the namespaces (empty: all; a context whose user may not
// list its pods across the cluster has the namespaces it may read read
// instead, as the object list and the map read them, and the report names
// them in `read_instead`). Never fails: failures are lines of `errors`.
kube::Task<DiagnosticsReport> collect_diagnostics(std::vector<std::string> contexts,
                                                  std::vector<std::string> namespaces,
                                                  RunLimits limits);
inline kube::Task<DiagnosticsReport> collect_diagnostics(std::vector<std::string> contexts,
                                                         std::vector<std::string> namespaces) {
  return collect_diagnostics(std::move(contexts), std::move(namespaces), RunLimits{});
}

using ContextOutcome = std::pair<std::string, std::expected<ContextDiagnostics, std::string>>;
kube::Task<ContextOutcome> gather_context(std::string context, std::vector<std::string> namespaces,
                                          RunLimits limits);

// Every list of one context, read together. With `revisions` the
// ControllerRevisions are read too (for the timeline).
kube::Task<ContextLists> join_context_reads(kube::Client client, std::string context,
                                            std::vector<std::string> namespaces, bool revisions);

// The cluster-wide pod list for node load, when namespaces were requested;
// nothing when none were (the pod list is cluster-wide then) or the list
// failed.
kube::Task<std::optional<diag_records::PodLoadRecords>> read_cluster_pods(
    kube::Client client, std::vector<std::string> namespaces);

// The report and the timeline from one set of reads: each kind is listed
// once per context.
struct ReportWithTimeline {
  DiagnosticsReport report;
  timeline::TimelineReport timeline;
};
kube::Task<ReportWithTimeline> collect_with_timeline(std::vector<std::string> contexts,
                                                     std::vector<std::string> namespaces,
                                                     std::int64_t window_seconds,
                                                     RunLimits limits);

}  // namespace quillfen::diagnostics

namespace quillfen::diag_records {

// Every event of the namespaces (all when empty), the list texts read
// straight into records: one list across the cluster, or one per namespace
// (a name given twice read once, a few at a time). While one namespace
// answered, the others' failures are logged at Warn; when every one failed,
// the last one's text.
kube::Task<std::expected<EventRecords, std::string>> list_events(kube::Client client,
                                                                 std::vector<std::string> namespaces);
// The same, only the events a field selector of the API picks (such as
// "type=Warning"): the server leaves the others out of its answers.
kube::Task<std::expected<EventRecords, std::string>> list_events(
    kube::Client client, std::vector<std::string> namespaces, std::string field_selector);

// Every pod of the namespaces (all when empty), read the same way as the
// events: the list texts straight into records, in pages of 5,000; a lost
// later page fails the read as "page N: ...".
kube::Task<ListedPods> list_pods(kube::Client client, std::vector<std::string> namespaces);

// The same pods handed over a page at a time as they are read, instead of
// gathered: `sink(part, records)` gets each page's records in list order,
// `part` 0 for the read across the cluster, else the place of the page's
// namespace among the distinct namespaces given (a read's pages come on
// its own thread, two namespaces' pages maybe at once). The result names
// the parts that are the read's (list_pods' items are theirs, in part
// order): a namespace that failed after some pages is not one of them.
// The error as list_pods gives it. A pass that needs only what each pod
// makes holds one page of records at a time instead of every pod's.
//
// `skip`, when given, is asked of each page before it is read: its part, its
// place in its part's read (from 0) and the hash of its items
// (`resources::page_digest`; nothing for a text the digest does not take).
// A page it says true of (with a hash) is not read into records and not
// handed to the sink; its list goes on. Within a part the pages are asked
// about in order, each before its sink call: a folder that keeps what a
// page made need not read it again while it comes unchanged.
using PodPageSink = std::function<void(std::size_t part, PodRecords&& records)>;
using PageSkip = std::function<bool(std::size_t part, std::size_t page,
                                    std::optional<std::uint64_t> items_hash)>;
kube::Task<std::expected<std::vector<std::size_t>, std::string>> fold_pods(
    kube::Client client, std::vector<std::string> namespaces, PodPageSink sink,
    PageSkip skip = {});

// The events `list_events` reads with the field selector, handed over and
// asked about a page at a time as fold_pods does with pods (pages of 5,000).
using EventPageSink = std::function<void(std::size_t part, EventRecords&& records)>;
kube::Task<std::expected<std::vector<std::size_t>, std::string>> fold_events(
    kube::Client client, std::vector<std::string> namespaces, std::string field_selector,
    EventPageSink sink, PageSkip skip = {});

}  // namespace quillfen::diag_records

namespace quillfen::diag_causes {

// The cause material of one context (pod_causes empty) with the lines of
// the reads that failed.
kube::Task<GatheredCauses> gather_config_and_services(kube::Client client, std::string context,
                                                      std::vector<std::string> namespaces);

// The metadata of every object of the kind (each item holds only its
// "metadata"): one list across the cluster, or one per namespace (a name
// given twice read once). Fails only when every list failed, with the last
// one's text.
kube::Task<diagnostics::Listed> list_metadata_of_kind(kube::Client client, kube::Resource resource,
                                                      std::vector<std::string> namespaces);

// The last lines of one container's log, within 3 seconds.
kube::Task<LogTailResult> gather_for_object(LogTarget request);

}  // namespace quillfen::diag_causes

namespace quillfen::timeline {

// The timeline of the contexts over the window that ends now.
kube::Task<TimelineReport> build_timeline(std::vector<std::string> contexts,
                                          std::vector<std::string> namespaces,
                                          std::int64_t window_seconds,
                                          diagnostics::RunLimits limits);
inline kube::Task<TimelineReport> build_timeline(std::vector<std::string> contexts,
                                                 std::vector<std::string> namespaces,
                                                 std::int64_t window_seconds) {
  return build_timeline(std::move(contexts), std::move(namespaces), window_seconds,
                        diagnostics::RunLimits{});
}

}  // namespace quillfen::timeline
