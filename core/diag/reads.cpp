// The engine's coroutines, kept in this one file: each only starts reads
// and hands the lists to the plain builders (assemble.cpp, sections.cpp,
// causes.cpp, timeline.cpp), so the heavy templates are compiled once.
#include "core/diag/reads.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <type_traits>

#include "core/cluster/client.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/cluster/join.hpp"
#include "core/cluster/read.hpp"
#include "core/diag/across_namespaces.hpp"
#include "core/diag/log_tail.hpp"
#include "core/diag/object_read.hpp"
#include "core/diag/timeline.hpp"
#include "core/log.hpp"
#include "core/resources/summary.hpp"
#include "core/usage/live_read.hpp"

namespace quillfen {

namespace {

namespace asio = boost::asio;
using diagnostics::Listed;
using diagnostics::Objects;

constexpr std::string_view kDiagTarget = "quillfen_core::diagnostics";
constexpr std::string_view kTimelineTarget = "quillfen_core::timeline";

// Races the operation against a timer; nothing when the timer won (the
// operation is then cancelled, which abandons its requests).
template <class T>
kube::Task<std::optional<T>> within(kube::Task<T> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Each step a statement of its own: g++ 12 destroys the temporaries of a
  // co_await expression twice.
  auto race = std::move(op) || std::move(wait);
  auto outcome = co_await std::move(race);
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(outcome)));
}

std::string no_answer_text(std::chrono::milliseconds limit) {
  return fmt::format("the cluster did not answer within {:g} s",
                     std::chrono::duration<double>(limit).count());
}

kube::Resource storage_classes() {
  return kube::Resource{"storage.k8s.io", "v1", "storageclasses", "StorageClass", false};
}
kube::Resource config_maps() { return kube::Resource{"", "v1", "configmaps", "ConfigMap", true}; }
kube::Resource secrets() { return kube::Resource{"", "v1", "secrets", "Secret", true}; }

kube::Task<Listed> list_cluster_wide(kube::Client client, kube::Resource resource) {
  auto op = client.list(std::move(resource), std::nullopt, kube::ListParams{});
  auto listed = co_await std::move(op);
  if (!listed) co_return std::unexpected(listed.error().shown_text());
  co_return std::move(listed->items);
}

// Each item's metadata alone. `kubectl apply` copies a whole Secret, its
// values included, into an annotation of its metadata: that one goes too.
Objects metadata_of(std::vector<nlohmann::json>& listed, bool secret) {
  Objects items;
  items.reserve(listed.size());
  for (auto& item : listed) {
    nlohmann::json only = nlohmann::json::object();
    if (item.is_object())
      if (auto meta = item.find("metadata"); meta != item.end()) only["metadata"] = std::move(*meta);
    if (secret)
      if (auto meta = only.find("metadata"); meta != only.end() && meta->is_object())
        if (auto notes = meta->find("annotations"); notes != meta->end() && notes->is_object())
          notes->erase("kubectl.kubernetes.io/last-applied-configuration");
    items.push_back(std::move(only));
  }
  return items;
}

// Only the metadata of each object is asked for and kept: a Secret's values
// stay on the server, and one that answers whole objects anyway has them
// dropped as soon as the list is read.
kube::Task<Listed> list_metadata_in(kube::Client client, kube::Resource resource,
                                    std::optional<std::string> ns) {
  kube::ListParams params;
  params.accept = kube::kMetadataListAccept;
  const bool secret = resource.kind == "Secret";
  auto op = client.list(std::move(resource), std::move(ns), std::move(params));
  auto listed = co_await std::move(op);
  if (!listed) co_return std::unexpected(listed.error().shown_text());
  co_return metadata_of(listed->items, secret);
}

template <class Kind>
kube::Task<Listed> list_of(kube::Client client, std::vector<std::string> namespaces) {
  return k8s_read::list_kind<Kind>(std::move(client), std::move(namespaces));
}

// Events and pods a page at a time: one answer of 100,000 events was tens
// of megabytes the server had to build and we had to hold, text and parsed
// form together, before the first record was read; pages of 500 cost a
// round trip each (against the fake, 100,000 events took 3.0 s whole, 3.1 s
// in pages of 500, 1.5 s in pages of 5,000).
inline constexpr std::int64_t kRecordPageLimit = 5000;
// Pods handed over a page at a time (fold_pods): a pod's record is several
// times an event's, whose pages stay at 5,000 when folded too (in pages of
// 1,000 the round trips of 30,000 events cost a fifth more of a pass's time).
inline constexpr std::int64_t kFoldedPodPageLimit = 1000;

// One of the two things done at once between pages: the next page's
// answer, or the current page read into records.
template <class Record>
struct PageStep {
  std::optional<kube::Result<std::string>> body;
  std::optional<std::expected<diag_records::RecordPage<Record>, kube::Error>> read;
};

template <class Record>
kube::Task<PageStep<Record>> fetch_page(kube::Client client, kube::Resource resource,
                                        std::optional<std::string> ns, kube::ListParams params) {
  auto op = client.list_text(std::move(resource), std::move(ns), std::move(params));
  PageStep<Record> step;
  step.body = co_await std::move(op);
  co_return step;
}

template <class Record, class ReadPage>
kube::Task<PageStep<Record>> read_page_step(ReadPage read_page, std::string body) {
  PageStep<Record> step;
  step.read = read_page(std::move(body));
  co_return step;
}

// With `sink`, each page's records go there as they are read, and the
// result holds none: the pages of pods are then smaller, since only one at
// a time is held (its parsed form takes several times its text).
// With `skip` too, each page is first asked about by its place (from 0)
// and the hash of its items; a page it takes is neither read nor handed to
// the sink, only its continue token followed.
template <class Record, class ReadPage>
kube::Task<std::expected<std::vector<Record>, std::string>> records_in(
    kube::Client client, kube::Resource resource, std::optional<std::string> ns,
    std::string field_selector, ReadPage read_page,
    std::function<void(std::vector<Record>&&)> sink,
    std::function<bool(std::size_t, std::optional<std::uint64_t>)> skip = {}) {
  std::vector<Record> records;
  kube::ListParams params;
  params.limit = sink && std::is_same_v<Record, diag_records::PodRecord> ? kFoldedPodPageLimit
                                                                        : kRecordPageLimit;
  params.field_selector = std::move(field_selector);
  auto first_op = client.list_text(resource, ns, params);
  kube::Result<std::string> body = co_await std::move(first_op);
  for (std::size_t page = 1;; ++page) {
    if (skip && body) {
      auto digest = resources::page_digest(*body);
      if (skip(page - 1, digest ? std::optional(digest->items_hash) : std::nullopt) && digest) {
        if (digest->continue_token.empty()) co_return records;
        params.continue_token = std::move(digest->continue_token);
        auto op = client.list_text(resource, ns, params);
        body = co_await std::move(op);
        continue;
      }
    }
    // Each continue token comes from the page before, so the pages go one
    // after another; but an API server writes a list's metadata, the token
    // in it, before its items: the next page is asked for as soon as the
    // token is seen, and this page is read while the server makes that one.
    const std::optional<std::string> early =
        body ? resources::leading_continue_token(*body) : std::nullopt;
    std::optional<kube::Result<std::string>> next;
    std::optional<std::expected<diag_records::RecordPage<Record>, kube::Error>> read;
    if (early && !early->empty()) {
      params.continue_token = *early;
      std::vector<kube::Task<PageStep<Record>>> steps;
      steps.push_back(fetch_page<Record>(client, resource, ns, params));
      steps.push_back(read_page_step<Record>(read_page, std::move(*body)));
      auto join = k8s_join::join_all(std::move(steps));
      auto done = co_await std::move(join);
      read = std::move(done[1].read);
      // The page's own reading decides; an answer asked for with another
      // token (a text whose metadata names it twice) is not used.
      if (*read && (*read)->continue_token == *early) next = std::move(done[0].body);
    } else {
      read = body ? read_page(std::move(*body)) : std::unexpected(std::move(body.error()));
    }
    auto& got = *read;
    // A lost later page leaves the list incomplete: the read fails, naming it.
    if (!got)
      co_return std::unexpected(page == 1 ? got.error().shown_text()
                                          : fmt::format("page {}: {}", page, got.error().shown_text()));
    if (sink)
      sink(std::move(got->records));
    else
      diag_read::append_moved(records, got->records);
    if (got->continue_token.empty()) co_return records;
    if (!next) {
      params.continue_token = std::move(got->continue_token);
      auto op = client.list_text(resource, ns, params);
      next = co_await std::move(op);
    }
    body = std::move(*next);
  }
}

kube::Task<diag_records::ListedEvents> event_records_in(
    kube::Client client, std::optional<std::string> ns, std::string field_selector,
    std::function<void(diag_records::EventRecords&&)> sink = {},
    std::function<bool(std::size_t, std::optional<std::uint64_t>)> skip = {}) {
  return records_in<diag_records::EventRecord>(std::move(client), kube::resources::events(),
                                               std::move(ns), std::move(field_selector),
                                               &diag_records::event_page_from_text,
                                               std::move(sink), std::move(skip));
}

// A folder's question about its part's pages, told the part.
std::function<bool(std::size_t, std::optional<std::uint64_t>)> asked_in(diag_records::PageSkip skip,
                                                                        std::size_t part) {
  if (!skip) return {};
  return [skip = std::move(skip), part](std::size_t page, std::optional<std::uint64_t> items_hash) {
    return skip(part, page, items_hash);
  };
}

kube::Task<diag_records::ListedPods> pod_records_in(
    kube::Client client, std::optional<std::string> ns,
    std::function<void(diag_records::PodRecords&&)> sink,
    std::function<bool(std::size_t, std::optional<std::uint64_t>)> skip = {}) {
  return records_in<diag_records::PodRecord>(std::move(client), kube::resources::pods(),
                                             std::move(ns), std::string(),
                                             &diag_records::pod_page_from_text, std::move(sink),
                                             std::move(skip));
}

}  // namespace

// ---- cause material -----------------------------------------------------

namespace diag_records {

kube::Task<std::expected<EventRecords, std::string>> list_events(
    kube::Client client, std::vector<std::string> namespaces) {
  return list_events(std::move(client), std::move(namespaces), std::string());
}

kube::Task<std::expected<EventRecords, std::string>> list_events(
    kube::Client client, std::vector<std::string> namespaces, std::string field_selector) {
  auto read = [client, field_selector](std::optional<std::string> ns, std::size_t) {
    return event_records_in(client, std::move(ns), field_selector);
  };
  auto op = diag_read::across_namespaces<EventRecord>(std::move(read), std::move(namespaces), "events",
                                                    kDiagTarget);
  co_return co_await std::move(op);
}

kube::Task<ListedPods> list_pods(kube::Client client, std::vector<std::string> namespaces) {
  auto read = [client](std::optional<std::string> ns, std::size_t) {
    return pod_records_in(client, std::move(ns), {});
  };
  auto op = diag_read::across_namespaces<PodRecord>(std::move(read), std::move(namespaces), "pods",
                                                  kDiagTarget);
  co_return co_await std::move(op);
}

namespace {

// The parts whose reads count, of a read of `plural` whose records went to
// a sink; its error as across_namespaces gives it.
template <class Record, class Read>
kube::Task<std::expected<std::vector<std::size_t>, std::string>> folded_parts(
    Read read, std::vector<std::string> namespaces, std::string plural) {
  std::vector<std::size_t> answered;
  auto op = diag_read::across_namespaces<Record>(std::move(read), std::move(namespaces),
                                                 std::move(plural), kDiagTarget, &answered);
  auto read_all = co_await std::move(op);
  if (!read_all) co_return std::unexpected(std::move(read_all.error()));
  co_return answered;
}

}  // namespace

kube::Task<std::expected<std::vector<std::size_t>, std::string>> fold_pods(
    kube::Client client, std::vector<std::string> namespaces, PodPageSink sink, PageSkip skip) {
  auto read = [client, sink, skip](std::optional<std::string> ns, std::size_t part) {
    return pod_records_in(client, std::move(ns),
                          [sink, part](PodRecords&& page) { sink(part, std::move(page)); },
                          asked_in(skip, part));
  };
  return folded_parts<PodRecord>(std::move(read), std::move(namespaces), "pods");
}

kube::Task<std::expected<std::vector<std::size_t>, std::string>> fold_events(
    kube::Client client, std::vector<std::string> namespaces, std::string field_selector,
    EventPageSink sink, PageSkip skip) {
  auto read = [client, field_selector, sink, skip](std::optional<std::string> ns,
                                                   std::size_t part) {
    return event_records_in(client, std::move(ns), field_selector,
                            [sink, part](EventRecords&& page) { sink(part, std::move(page)); },
                            asked_in(skip, part));
  };
  return folded_parts<EventRecord>(std::move(read), std::move(namespaces), "events");
}

}  // namespace diag_records

namespace diag_causes {

kube::Task<Listed> list_metadata_of_kind(kube::Client client, kube::Resource resource,
                                         std::vector<std::string> namespaces) {
  const std::string plural = resource.plural;
  auto read = [client, resource](std::optional<std::string> ns, std::size_t) {
    return list_metadata_in(client, resource, std::move(ns));
  };
  auto op = diag_read::across_namespaces<nlohmann::json>(std::move(read), std::move(namespaces), plural,
                                                       kDiagTarget);
  co_return co_await std::move(op);
}

namespace {

kube::Task<diagnostics::CauseLists> read_cause_lists(kube::Client client,
                                                     std::vector<std::string> ns) {
  using namespace k8s_read::kinds;
  // Ten lists, a few at a time: with many namespaces each of them is one
  // request per namespace, and a context's reads should not flood its
  // API server.
  std::vector<kube::Task<Listed>> reads;
  reads.push_back(list_of<Deployment>(client, ns));
  reads.push_back(list_of<ReplicaSet>(client, ns));
  reads.push_back(list_of<Job>(client, ns));
  reads.push_back(list_of<Service>(client, ns));
  reads.push_back(list_of<EndpointSlice>(client, ns));
  reads.push_back(list_of<Ingress>(client, ns));
  reads.push_back(list_of<PersistentVolumeClaim>(client, ns));
  reads.push_back(list_cluster_wide(client, storage_classes()));
  reads.push_back(list_metadata_of_kind(client, config_maps(), ns));
  reads.push_back(list_metadata_of_kind(client, secrets(), ns));
  auto join = k8s_join::join_batches(std::move(reads), diagnostics::kCauseReadsInFlight);
  auto r = co_await std::move(join);
  co_return diagnostics::CauseLists{std::move(r[0]), std::move(r[1]), std::move(r[2]),
                                    std::move(r[3]), std::move(r[4]), std::move(r[5]),
                                    std::move(r[6]), std::move(r[7]), std::move(r[8]),
                                    std::move(r[9])};
}

}  // namespace

kube::Task<GatheredCauses> gather_config_and_services(kube::Client client, std::string context,
                                                      std::vector<std::string> namespaces) {
  auto op = read_cause_lists(std::move(client), std::move(namespaces));
  auto lists = co_await std::move(op);
  co_return cause_data_from(context, lists);
}

kube::Task<LogTailResult> gather_for_object(LogTarget request) {
  LogTailResult out{request.context, request.namespace_, request.pod, std::vector<std::string>{}};
  auto client_op = k8s_client::client_for_context(request.context);
  auto client = co_await std::move(client_op);
  if (!client) {
    out.lines = std::unexpected(std::move(client.error()));
    co_return out;
  }
  kube::LogParams params;
  params.container = request.container;
  params.previous = request.previous;
  params.limit_bytes = kLogTailBytes;
  params.tail_lines = kLogTailLines;
  auto read = client->logs(request.namespace_, request.pod, std::move(params));
  auto answer_op = within(std::move(read), kLogTailTimeLimit);
  auto answer = co_await std::move(answer_op);
  if (!answer)
    out.lines = std::unexpected(std::string("timeout"));
  else if (!*answer)
    out.lines = std::unexpected((*answer).error().shown_text());
  else
    out.lines = tail_lines(**answer);
  co_return out;
}

}  // namespace diag_causes

// ---- diagnostics run ----------------------------------------------------

namespace diagnostics {

kube::Task<std::optional<diag_records::PodLoadRecords>> read_cluster_pods(
    kube::Client client, std::vector<std::string> namespaces) {
  if (namespaces.empty()) co_return std::nullopt;
  auto op = records_in<diag_records::PodLoadRecord>(std::move(client), kube::resources::pods(),
                                                    std::nullopt, std::string(),
                                                    &diag_records::pod_load_page_from_text, {});
  auto listed = co_await std::move(op);
  if (!listed) {
    log::info(kDiagTarget,
              "cluster-wide pod list unavailable ({}), node load limited to the requested "
              "namespaces",
              listed.error());
    co_return std::nullopt;
  }
  co_return std::move(*listed);
}

namespace {

// The Node list, then the usage from it: the usage read would otherwise
// list the Nodes a second time for their capacities and kubelets.
kube::Task<std::pair<Listed, usage::ClusterUsage>> read_nodes_and_usage(kube::Client client) {
  auto nodes_op = list_cluster_wide(client, kube::resources::nodes());
  Listed nodes = co_await std::move(nodes_op);
  usage::UsageOptions options;
  options.nodes = true;
  options.pods = true;
  options.pod_kubelet = false;
  if (nodes) {
    auto op = usage::fetch_usage(std::move(client), std::move(options), *nodes);
    auto usage = co_await std::move(op);
    co_return std::pair{std::move(nodes), std::move(usage)};
  }
  auto op = usage::fetch_usage(std::move(client), std::move(options));
  auto usage = co_await std::move(op);
  co_return std::pair{std::move(nodes), std::move(usage)};
}

kube::Task<Listed> read_revisions(kube::Client client, std::vector<std::string> ns, bool wanted) {
  if (!wanted) co_return Objects{};
  auto op = list_of<k8s_read::kinds::ControllerRevision>(std::move(client), std::move(ns));
  co_return co_await std::move(op);
}

}  // namespace

kube::Task<ContextLists> join_context_reads(kube::Client client, std::string context,
                                            std::vector<std::string> namespaces, bool revisions) {
  using namespace asio::experimental::awaitable_operators;
  (void)context;
  auto nodes_and_usage = read_nodes_and_usage(client);
  auto pods = diag_records::list_pods(client, namespaces);
  auto cluster_pods = read_cluster_pods(client, namespaces);
  auto events = diag_records::list_events(client, namespaces);
  auto causes = diag_causes::read_cause_lists(client, namespaces);
  auto revs = read_revisions(client, namespaces, revisions);
  auto all = std::move(nodes_and_usage) && std::move(pods) && std::move(cluster_pods) &&
             std::move(events) && std::move(causes) && std::move(revs);
  auto r = co_await std::move(all);
  ContextLists lists;
  lists.nodes = std::move(std::get<0>(r).first);
  lists.usage = std::move(std::get<0>(r).second);
  lists.pods = std::move(std::get<1>(r));
  lists.cluster_pods = std::move(std::get<2>(r));
  lists.events = std::move(std::get<3>(r));
  lists.causes = std::move(std::get<4>(r));
  lists.controller_revisions = std::move(std::get<5>(r));
  co_return lists;
}

namespace {

// The namespaces to read of a context whose pods across the cluster its
// user may not list, as the object list and the map read them: every
// namespace listed, or the kubeconfig's own when namespaces are refused
// too. Nothing when the list failed otherwise: its failure stands.
kube::Task<std::optional<std::vector<std::string>>> readable_instead(kube::Client client,
                                                                     std::string context) {
  kube::ListParams one;
  one.limit = 1;
  auto probe_op = client.list_text(kube::resources::pods(), std::nullopt, std::move(one));
  auto probe = co_await std::move(probe_op);
  if (probe || !k8s_read::refused(probe.error())) co_return std::nullopt;
  auto names_op = resources::readable_namespace_names(context);
  auto names = co_await std::move(names_op);
  if (!names || names->names.empty()) co_return std::nullopt;
  co_return std::move(names->names);
}

// A context's lists within the time limit, or the failure text. A user who
// may read only some namespaces has those read: the lists say which.
kube::Task<std::expected<ContextLists, std::string>> read_context(std::string context,
                                                                  std::vector<std::string> namespaces,
                                                                  bool revisions,
                                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const bool across = namespaces.empty();
  auto reads = join_context_reads(*client, context, std::move(namespaces), revisions);
  auto timed = within(std::move(reads), limit);
  auto lists = co_await std::move(timed);
  if (!lists) co_return std::unexpected(no_answer_text(limit));
  if (!across || lists->pods) co_return std::move(*lists);

  auto instead_op = readable_instead(*client, context);
  auto instead = co_await std::move(instead_op);
  if (!instead) co_return std::move(*lists);
  log::info(kDiagTarget, "Pods across context {} cannot be listed: reading namespace(s) {}",
            context, fmt::join(*instead, ", "));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds::zero()) co_return std::unexpected(no_answer_text(limit));
  auto again = join_context_reads(*client, context, *instead, revisions);
  auto timed_again = within(std::move(again), left);
  auto read_again = co_await std::move(timed_again);
  if (!read_again) co_return std::unexpected(no_answer_text(limit));
  read_again->read_instead = ReadInstead{context, std::move(*instead)};
  co_return std::move(*read_again);
}

}  // namespace

kube::Task<ContextOutcome> gather_context(std::string context, std::vector<std::string> namespaces,
                                          RunLimits limits) {
  auto op = read_context(context, std::move(namespaces), false, limits.per_context);
  auto lists = co_await std::move(op);
  if (!lists) co_return ContextOutcome{std::move(context), std::unexpected(std::move(lists.error()))};
  auto outcome = context_diagnostics(context, *lists);
  co_return ContextOutcome{std::move(context), std::move(outcome)};
}

kube::Task<DiagnosticsReport> collect_diagnostics(std::vector<std::string> contexts,
                                                  std::vector<std::string> namespaces,
                                                  RunLimits limits) {
  log::info(kDiagTarget, "Collecting cluster diagnostics for {} context(s), {} namespace(s)",
            contexts.size(), namespaces.size());
  std::vector<kube::Task<ContextOutcome>> gathers;
  gathers.reserve(contexts.size());
  for (const auto& c : contexts) gathers.push_back(gather_context(c, namespaces, limits));
  auto join = k8s_join::join_all(std::move(gathers));
  auto outcomes = co_await std::move(join);
  DiagnosticsReport report;
  report.generated_at = generated_now();
  for (auto& [context, outcome] : outcomes) add_outcome(report, context, std::move(outcome));
  log::info(kDiagTarget, "Diagnostics collected: {} nodes, {} pods, {} events, {} error(s)",
            report.nodes.size(), report.pods.size(), report.events.size(), report.errors.size());
  co_return report;
}

namespace {

struct BothOutcome {
  std::string context;
  std::expected<ContextDiagnostics, std::string> diagnostics;
  std::expected<timeline::ContextTimeline, std::string> timeline;
};

std::int64_t window_start(std::int64_t window) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return now.time_since_epoch().count() - window;
}

kube::Task<BothOutcome> gather_both(std::string context, std::vector<std::string> namespaces,
                                    std::int64_t since, RunLimits limits) {
  auto op = read_context(context, std::move(namespaces), true, limits.per_context);
  auto lists = co_await std::move(op);
  BothOutcome out{context, std::unexpected(std::string()), std::unexpected(std::string())};
  if (!lists) {
    out.diagnostics = std::unexpected(lists.error());
    out.timeline = std::unexpected(lists.error());
    co_return out;
  }
  if (!lists->pods) {
    out.timeline = std::unexpected(lists->pods.error());
  } else {
    out.timeline = timeline::context_timeline(context, *lists->pods, lists->causes.replica_sets,
                                              lists->controller_revisions, lists->events, since);
  }
  out.diagnostics = context_diagnostics(context, *lists);
  co_return out;
}

void add_timeline(timeline::TimelineReport& report, const std::string& context,
                  std::expected<timeline::ContextTimeline, std::string> outcome) {
  if (!outcome) {
    report.errors.push_back(fmt::format("{}: {}", context, outcome.error()));
    return;
  }
  for (auto& w : outcome->warnings) report.errors.push_back(std::move(w));
  std::move(outcome->entries.begin(), outcome->entries.end(), std::back_inserter(report.entries));
  std::move(outcome->earlier.begin(), outcome->earlier.end(), std::back_inserter(report.earlier));
  std::move(outcome->restarted_pods.begin(), outcome->restarted_pods.end(),
            std::back_inserter(report.restarted_pods));
}

}  // namespace

kube::Task<ReportWithTimeline> collect_with_timeline(std::vector<std::string> contexts,
                                                     std::vector<std::string> namespaces,
                                                     std::int64_t window_seconds,
                                                     RunLimits limits) {
  const std::int64_t window = timeline::clamp_window(window_seconds);
  log::info(kDiagTarget, "Collecting cluster diagnostics for {} context(s), {} namespace(s)",
            contexts.size(), namespaces.size());
  log::info(kTimelineTarget, "Building cluster timeline for {} context(s), {} namespace(s), window {}s",
            contexts.size(), namespaces.size(), window);
  const std::int64_t since = window_start(window);
  std::vector<kube::Task<BothOutcome>> gathers;
  gathers.reserve(contexts.size());
  for (const auto& c : contexts) gathers.push_back(gather_both(c, namespaces, since, limits));
  auto join = k8s_join::join_all(std::move(gathers));
  auto outcomes = co_await std::move(join);
  ReportWithTimeline out;
  out.report.generated_at = generated_now();
  out.timeline.generated_at = out.report.generated_at;
  out.timeline.window_seconds = window;
  for (auto& o : outcomes) {
    add_outcome(out.report, o.context, std::move(o.diagnostics));
    add_timeline(out.timeline, o.context, std::move(o.timeline));
  }
  timeline::sort_entries(out.timeline.entries);
  log::info(kDiagTarget, "Diagnostics collected: {} nodes, {} pods, {} events, {} error(s)",
            out.report.nodes.size(), out.report.pods.size(), out.report.events.size(),
            out.report.errors.size());
  log::info(kTimelineTarget, "Timeline built: {} entries, {} error(s)", out.timeline.entries.size(),
            out.timeline.errors.size());
  co_return out;
}

}  // namespace diagnostics

// ---- timeline ------------------------------------------------------------

namespace timeline {

namespace {

kube::Task<std::expected<ContextTimeline, std::string>> timeline_reads(
    kube::Client client, std::string context, std::vector<std::string> ns, std::int64_t since) {
  using namespace asio::experimental::awaitable_operators;
  using namespace k8s_read::kinds;
  auto rs = list_of<ReplicaSet>(client, ns);
  auto revs = list_of<ControllerRevision>(client, ns);
  auto pods = diag_records::list_pods(client, ns);
  auto events = diag_records::list_events(client, ns);
  auto all = std::move(rs) && std::move(revs) && std::move(pods) && std::move(events);
  auto [replica_sets, revisions, pod_list, event_list] = co_await std::move(all);
  if (!pod_list) co_return std::unexpected(std::move(pod_list.error()));
  co_return context_timeline(context, *pod_list, replica_sets, revisions, event_list, since);
}

kube::Task<std::pair<std::string, std::expected<ContextTimeline, std::string>>> context_read(
    std::string context, std::vector<std::string> ns, std::int64_t since,
    std::chrono::milliseconds limit) {
  using Outcome = std::expected<ContextTimeline, std::string>;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::make_pair(std::move(context), Outcome(std::unexpected(client.error())));
  auto reads = timeline_reads(std::move(*client), context, std::move(ns), since);
  auto timed = within(std::move(reads), limit);
  auto got = co_await std::move(timed);
  if (!got) co_return std::make_pair(std::move(context), Outcome(std::unexpected(no_answer_text(limit))));
  co_return std::make_pair(std::move(context), std::move(*got));
}

}  // namespace

kube::Task<TimelineReport> build_timeline(std::vector<std::string> contexts,
                                          std::vector<std::string> namespaces,
                                          std::int64_t window_seconds,
                                          diagnostics::RunLimits limits) {
  const std::int64_t window = clamp_window(window_seconds);
  log::info(kTimelineTarget, "Building cluster timeline for {} context(s), {} namespace(s), window {}s",
            contexts.size(), namespaces.size(), window);
  const std::int64_t since = diagnostics::window_start(window);
  std::vector<kube::Task<std::pair<std::string, std::expected<ContextTimeline, std::string>>>> reads;
  reads.reserve(contexts.size());
  for (const auto& c : contexts) reads.push_back(context_read(c, namespaces, since, limits.per_context));
  auto join = k8s_join::join_all(std::move(reads));
  auto outcomes = co_await std::move(join);
  TimelineReport report;
  report.window_seconds = window;
  for (auto& [context, outcome] : outcomes) diagnostics::add_timeline(report, context, std::move(outcome));
  report.generated_at = diagnostics::generated_now();
  sort_entries(report.entries);
  log::info(kTimelineTarget, "Timeline built: {} entries, {} error(s)", report.entries.size(),
            report.errors.size());
  co_return report;
}

}  // namespace timeline

}  // namespace quillfen
