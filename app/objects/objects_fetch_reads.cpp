// Cluster reads of the fetch worker, and the pure helpers of the load loop.
#include "app/objects/objects_fetch_reads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>

#include "app/objects/objects_model.hpp"
#include "core/k8s_client.hpp"
#include "core/k8s_join.hpp"
#include "core/resources/summary.hpp"
#include "core/usage/live_read.hpp"

namespace quillfen::objects_fetch {

using kube::Task;

namespace {

// `b` has to stay between 1 and 63: at 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
  v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
  v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
  v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
}

// Turns an exception thrown by one read into that read's only error, so the reads joined with it
// keep their rows. The callers therefore handle a throw and a reported failure alike.
Task<ListResult> guarded(Task<ListResult> task) {
  try {
    auto r = co_await std::move(task);
    co_return r;
  } catch (const std::exception& e) {
    co_return ListResult{{}, {e.what()}};
  }
}

std::string job_error(const Job& job, std::string_view error) {
  return fmt::format("{} {}: {}", job.context, job.api.kind, error);
}

// Nearest multiple of `step`, halves away from zero.
double round_to(double v, double step) {
  return std::round(v / step) * step;
}

// A missing reading stays missing; it must not turn into 0, which would read as a measured figure.
std::optional<double> coarse(std::optional<double> v, double step) {
  if (!v) return v;
  return round_to(*v, step);
}

// Step in millicores. `reference` is the larger of the figure and its limit or request, so a small
// pod keeps full detail: 250 against a limit of 500 has step 1 and stays 250, while 250 against
// 2000 has step 100 and becomes 300.
double cpu_step(double figure, double reference) {
  if (reference < 1000) return 1;
  return figure >= 100000 ? 1000 : 100;
}

// Step in bytes, with the unit chosen by `reference` and the precision by `figure`. 700 MiB
// against a 4 GiB limit has a step of a tenth of a GiB and becomes 0.7 GiB; 150 GiB against 500
// GiB is past 100 units and is rounded to whole GiB.
double memory_step(double figure, double reference) {
  constexpr double GiB = 1073741824.0, TiB = 1099511627776.0;
  if (reference < GiB) return 1048576.0;
  double step = reference < TiB ? GiB : TiB;
  if (figure / step < 100) step /= 10;
  return step;
}

// Unlike the two above, the unit depends on the figure alone, as a rate has no limit to be set
// against.
double rate_step(double figure) {
  double step;
  if (figure < 1024)
    return 1;
  else if (figure < 1048576)
    step = 1024;
  else if (figure < 1073741824)
    step = 1048576;
  else
    step = 1073741824;
  // Under 100 units one decimal is kept, above that none: 5000 bytes per second has step 102.4 and
  // becomes 5017.6, while 204800 has step 1024.
  if (figure / step < 100) step /= 10;
  return step;
}

}  // namespace

// Decides how `list_job` reads a kind. No selection at all means everything, but an empty
// selection means nothing, so the two must not be merged. A selection above the limit is read as
// one cluster-wide list and filtered afterwards, instead of one request per namespace.
NamespaceScope namespace_scope(bool namespaced,
                               const std::optional<std::vector<std::string>>& namespaces) {
  if (!namespaced || !namespaces) return AllNamespaces{};
  if (namespaces->empty()) return NoNamespaces{};
  if (namespaces->size() > kPerNamespaceLimit) {
    return NamespaceSet{{namespaces->begin(), namespaces->end()}};
  }
  return NamespaceList{*namespaces};
}

// Works on the text because `ListResult` carries its errors as plain strings. `list_job` uses the
// answer to decide whether to retry namespace by namespace.
bool is_forbidden(std::string_view error) {
  return objects_model::lower(error).find("forbidden") != std::string::npos ||
         objects_model::has_word(error, "403");
}

// SipHash with one round per 8-byte block and three closing rounds. The start state is fixed, so
// equal texts give equal hashes from one run to the next.
std::uint64_t text_hash(std::string_view text) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  std::string data(text);
  // The extra byte is hashed as part of the text and counted in `n`, so even an empty text has one
  // byte to hash.
  data.push_back(static_cast<char>(0xFF));
  const std::size_t n = data.size();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Bytes are put together lowest first by shifting, which gives the same block whatever the
    // machine's byte order. They are read as unsigned so that bytes above 127 do not spread their
    // sign bit.
    for (int k = 0; k < 8; ++k) m |= std::uint64_t{p[i + k]} << (8 * k);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The final block holds the low byte of the length on top and the 0 to 7 leftover bytes below
  // it, so they cannot overlap. For "abc", `n` is 4, the loop above does not run, and all four
  // bytes land here.
  std::uint64_t last = std::uint64_t{n & 0xFF} << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= std::uint64_t{p[i + k]} << (8 * k);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes rows and errors together, so a pass with the same rows but a new error counts as
// different. Order matters too: the same rows in another order give another value.
std::uint64_t result_fingerprint(const std::vector<ObjectSummary>& rows,
                                 const std::vector<std::string>& errors) {
  std::string text = "[";
  write_json_list(rows, text);
  text += ',';
  text += nlohmann::json(errors).dump();
  text += ']';
  return text_hash(text);
}

// Covers the fields that steer the read, including `known_namespaces`, which changes what the
// fallback in `list_job` lists. A missing selection is written as null and an empty one as [],
// since they lead to different scopes.
std::uint64_t jobs_key(const std::vector<Job>& jobs) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& job : jobs) {
    j.push_back({job.context, job.api.group, job.api.version, job.api.kind, job.api.plural,
                 job.api.namespaced, job.api.contexts,
                 job.namespaces ? nlohmann::json(*job.namespaces) : nlohmann::json(),
                 job.known_namespaces});
  }
  return text_hash(j.dump());
}

// Contexts without a node row or a placed pod get no entry. A pod that has no node yet is skipped.
std::map<std::string, UsageTarget> usage_targets(const std::vector<ObjectSummary>& rows) {
  std::map<std::string, UsageTarget> out;
  for (const auto& r : rows) {
    if (r.kind == "Node") {
      auto& t = out[r.context];
      t.want_nodes = true;
      t.nodes.push_back(r.name);
    } else if (r.kind == "Pod" && r.pod_details && r.pod_details->node_name) {
      auto& t = out[r.context];
      // The pod's node is listed without setting `want_nodes`: its name is needed for the pod's
      // node stats, even when no node rows are shown.
      t.nodes.push_back(*r.pod_details->node_name);
      t.want_pods = t.want_pod_node_stats = true;
      t.pods[{r.namespace_.value_or(""), r.name}] = r.pod_details->bounds;
    }
  }
  for (auto& [context, t] : out) {
    // Many pods share a node, so [n2, n1, n2] becomes [n1, n2]. Sorting also makes two targets
    // compare equal when only the row order differs.
    std::sort(t.nodes.begin(), t.nodes.end());
    t.nodes.erase(std::unique(t.nodes.begin(), t.nodes.end()), t.nodes.end());
  }
  return out;
}

// Without a positive period the answer is yes for any pass. Otherwise the interval is rounded up
// to whole passes: a period of 3000 ms gives 12999 / 3000 = 4, so usage is read on passes 0, 4, 8,
// which is every 12 s. A period of 10 s or more reads it on each pass.
bool usage_due(std::uint64_t pass, std::optional<std::chrono::milliseconds> period) {
  if (!period || period->count() <= 0) return true;
  const auto p = static_cast<std::uint64_t>(period->count());
  const std::uint64_t every = std::max<std::uint64_t>(1, (10000 + p - 1) / p);
  return pass % every == 0;
}

usage::ClusterUsage coarsen_usage(const usage::ClusterUsage& readings, const UsageTarget& target) {
  usage::ClusterUsage c = readings;
  for (auto& [name, n] : c.nodes) {
    if (n.cpu_millicores)
      n.cpu_millicores = round_to(*n.cpu_millicores, *n.cpu_millicores >= 100000 ? 1000 : 100);
    if (n.memory_bytes) {
      // Capacity sets the unit where it is known; taking the larger value keeps the reference
      // sensible when capacity is missing.
      const double m = std::max(*n.memory_bytes, n.capacity.memory_bytes.value_or(0));
      n.memory_bytes = round_to(*n.memory_bytes, memory_step(*n.memory_bytes, m));
    }
    if (n.fs_used_bytes) {
      const double m = std::max(*n.fs_used_bytes, n.fs_capacity_bytes.value_or(0));
      n.fs_used_bytes = round_to(*n.fs_used_bytes, memory_step(*n.fs_used_bytes, m));
    }
  }
  for (auto& [key, p] : c.pods) {
    ResourceBounds b;
    // A pod that is not in the target keeps empty bounds, so its own usage becomes the reference.
    if (auto it = target.pods.find(key); it != target.pods.end()) b = it->second;
    if (p.cpu_millicores) {
      // The limit comes first, then the request, then 0.
      const double ref = std::max(
          *p.cpu_millicores, b.cpu_limit_millicores.value_or(b.cpu_request_millicores.value_or(0)));
      p.cpu_millicores = coarse(p.cpu_millicores, cpu_step(*p.cpu_millicores, ref));
    }
    if (p.memory_bytes) {
      const double ref = std::max(
          *p.memory_bytes, b.memory_limit_bytes.value_or(b.memory_request_bytes.value_or(0)));
      p.memory_bytes = coarse(p.memory_bytes, memory_step(*p.memory_bytes, ref));
    }
    if (p.network) {
      auto& net = *p.network;
      if (net.rx_bytes_per_second)
        net.rx_bytes_per_second =
            coarse(net.rx_bytes_per_second, rate_step(*net.rx_bytes_per_second));
      if (net.tx_bytes_per_second)
        net.tx_bytes_per_second =
            coarse(net.tx_bytes_per_second, rate_step(*net.tx_bytes_per_second));
    }
    // Dropped from the copy, so a move in this figure alone never counts as a change.
    p.ephemeral_used_bytes.reset();
  }
  return c;
}

// Compares coarse copies, not raw readings: a node going from 1210 to 1240 millicores stays at
// 1200 and is unchanged, but 1240 to 1260 crosses to 1300 and is reported. The first result for a
// context counts as changed, as does a switch between success and failure or a new error text.
bool usage_changed(std::map<std::string, std::expected<usage::ClusterUsage, std::string>>& last,
                   const std::string& context,
                   const std::expected<usage::ClusterUsage, std::string>& result,
                   const UsageTarget& target) {
  std::expected<usage::ClusterUsage, std::string> coarse_result =
      result ? std::expected<usage::ClusterUsage, std::string>(coarsen_usage(*result, target))
             : std::unexpected(result.error());
  auto it = last.find(context);
  if (it != last.end() && it->second == coarse_result) return false;
  last.insert_or_assign(context, std::move(coarse_result));
  return true;
}

// Follows the continue tokens until the list ends or a page fails. Rows and errors can both be
// filled: rows from the pages before a failure are kept.
Task<ListResult> list_kind(std::string context, std::optional<std::string> ns, std::string group,
                           std::string version, std::string kind, std::string plural) {
  ListResult out;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) {
    out.errors.push_back(std::move(client.error()));
    co_return out;
  }
  // The last field follows from whether a namespace was given, not from the kind, so a
  // cluster-wide list of a namespaced kind passes false.
  kube::Resource resource{group, version, plural, kind, ns.has_value()};
  kube::ListParams params;
  params.limit = kPageLimit;
  // Pages are read from their text straight into rows: parsing them into
  // JSON values first took most of a long list's time.
  for (std::size_t page = 0;; ++page) {
    auto list_op = client->list_text(resource, ns, params);
    kube::Result<std::string> body = co_await std::move(list_op);
    auto text = body ? resources::ListText::parse(std::move(*body))
                     : std::unexpected(std::move(body.error()));
    if (!text) {
      // A 404 on the first page is taken as a kind this cluster does not have and gives an empty
      // list without an error. On a later page it is an error like the others.
      const bool absent = text.error().kind == kube::ErrorKind::Api && text.error().code() == 404;
      if (!(absent && page == 0)) {
        // A lost later page leaves the list incomplete: say so.
        out.errors.push_back(page == 0
                                 ? text.error().to_string()
                                 : fmt::format("page {}: {}", page + 1, text.error().to_string()));
      }
      co_return out;
    }
    auto rows = text->rows(context, kind, group, version, plural);
    if (out.rows.empty())
      out.rows = std::move(rows);
    else
      out.rows.insert(out.rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    if (text->continue_token.empty()) co_return out;
    // Only the token changes between pages; the limit and the namespace stay as they were.
    params.continue_token = std::move(text->continue_token);
  }
}

Task<ListResult> list_in_namespace(Job job, std::string ns) {
  auto op =
      list_kind(job.context, ns, job.api.group, job.api.version, job.api.kind, job.api.plural);
  ListResult r = co_await std::move(op);
  for (auto& e : r.errors) e = fmt::format("{}: {}", ns, e);
  co_return r;
}

// Reads in batches, each of which must finish before the next is built, so a long selection does
// not put all its requests in flight at once.
Task<ListResult> list_in_namespaces(Job job, std::vector<std::string> namespaces) {
  ListResult all;
  for (std::size_t start = 0; start < namespaces.size(); start += kNamespaceBatch) {
    std::vector<Task<ListResult>> batch;
    for (std::size_t i = start; i < std::min(namespaces.size(), start + kNamespaceBatch); ++i) {
      batch.push_back(guarded(list_in_namespace(job, namespaces[i])));
    }
    auto join = k8s_join::join_all(std::move(batch));
    auto results = co_await std::move(join);
    for (auto& r : results) {
      all.rows.insert(all.rows.end(), std::make_move_iterator(r.rows.begin()),
                      std::make_move_iterator(r.rows.end()));
      all.errors.insert(all.errors.end(), r.errors.begin(), r.errors.end());
    }
  }
  // When nothing was read, the failures collapse into one error for the job, in the form "context
  // kind: ns1: ...; ns2: ...".
  if (all.rows.empty() && !all.errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < all.errors.size(); ++i) {
      if (i) joined += "; ";
      joined += all.errors[i];
    }
    all.errors = {job_error(job, joined)};
  } else {
    // Rows with some namespaces lost: every lost namespace counts as a
    // failed read of a partial list.
    for (auto& e : all.errors) e = job_error(job, e);
  }
  co_return all;
}

// Takes the job by value, so the coroutine owns its copy across suspensions.
Task<ListResult> list_job(Job job) {
  NamespaceScope scope = namespace_scope(job.api.namespaced, job.namespaces);
  if (std::holds_alternative<NoNamespaces>(scope)) co_return ListResult{};
  if (auto* list = std::get_if<NamespaceList>(&scope)) {
    auto op = list_in_namespaces(job, list->names);
    co_return co_await std::move(op);
  }
  auto op = list_kind(job.context, std::nullopt, job.api.group, job.api.version, job.api.kind,
                      job.api.plural);
  ListResult r = co_await std::move(op);
  // The fallback is tried only when no row arrived. If a later page failed, the partial list is
  // kept and its error reported.
  if (!r.errors.empty() && r.rows.empty()) {
    const std::string& error = r.errors.front();
    if (auto* set = std::get_if<NamespaceSet>(&scope)) {
      if (is_forbidden(error)) {
        auto fb = list_in_namespaces(job, {set->names.begin(), set->names.end()});
        // Returned directly because `list_in_namespaces` has already put the context and kind in
        // front of its errors; going on to the loop below would add them twice.
        co_return co_await std::move(fb);
      }
    } else if (job.api.namespaced && is_forbidden(error) && !job.known_namespaces.empty()) {
      auto fb = list_in_namespaces(job, job.known_namespaces);
      co_return co_await std::move(fb);
    }
  }
  for (auto& e : r.errors) e = job_error(job, e);
  if (auto* set = std::get_if<NamespaceSet>(&scope)) {
    // The cluster-wide list also brought namespaces outside the selection, so they are removed
    // here, along with rows that have no namespace.
    std::erase_if(r.rows, [&](const ObjectSummary& s) {
      return !s.namespace_ || !set->names.contains(*s.namespace_);
    });
  }
  co_return r;
}

// The jobs are joined as one group, so `elapsed_ms` is the wall time of the whole pass, not the
// sum of its reads. `request_id` is handed back so that the answer can be matched to its request.
Task<ObjectsAnswer> run_jobs(std::vector<Job> jobs, std::uint64_t request_id) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Task<ListResult>> tasks;
  for (auto& job : jobs) tasks.push_back(guarded(list_job(std::move(job))));
  auto join = k8s_join::join_all(std::move(tasks));
  auto results = co_await std::move(join);
  ObjectsAnswer answer;
  answer.request_id = request_id;
  for (auto& r : results) {
    answer.rows.insert(answer.rows.end(), std::make_move_iterator(r.rows.begin()),
                       std::make_move_iterator(r.rows.end()));
    answer.errors.insert(answer.errors.end(), r.errors.begin(), r.errors.end());
  }
  answer.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  co_return answer;
}

Task<std::pair<std::string, std::expected<std::vector<NamespaceEntry>, std::string>>>
list_namespaces(std::string context) {
  auto op = list_kind(context, std::nullopt, "", "v1", "Namespace", "namespaces");
  ListResult r = co_await std::move(op);
  // One failed page fails the whole context, even if earlier pages gave names: a partial namespace
  // list is not passed on as complete.
  if (!r.errors.empty()) co_return std::make_pair(context, std::unexpected(r.errors.front()));
  std::vector<NamespaceEntry> entries;
  for (auto& s : r.rows) entries.emplace_back(std::move(s.name), s.status.value_or("Active"));
  std::sort(entries.begin(), entries.end());
  co_return std::make_pair(
      std::move(context),
      std::expected<std::vector<NamespaceEntry>, std::string>(std::move(entries)));
}

// True only when the API itself answers 404. A client that cannot be made or any other failure
// gives false, because not knowing is not the same as gone.
Task<bool> object_is_gone(ObjectTarget t) {
  auto client_op = k8s_client::client_for_context(t.context);
  auto client = co_await std::move(client_op);
  if (!client) co_return false;
  kube::Resource resource{t.group, t.version, t.plural, t.kind, t.namespace_.has_value()};
  auto get_op = client->get(std::move(resource), t.namespace_, t.name);
  auto got = co_await std::move(get_op);
  co_return !got && got.error().kind == kube::ErrorKind::Api && got.error().code() == 404;
}

Task<std::pair<std::string, std::expected<usage::ClusterUsage, std::string>>> read_usage_of(
    std::string context, UsageTarget target) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  // Failures travel as values next to the context name, so the caller still knows which context
  // they belong to.
  if (!client) co_return std::make_pair(std::move(context), std::unexpected(client.error()));
  usage::UsageOptions options;
  options.node_names = target.nodes;
  options.nodes = target.want_nodes;
  options.pods = target.want_pods;
  options.pod_kubelet = target.want_pod_node_stats;
  // `fetch_usage` may throw; the exception's text becomes this context's error.
  try {
    auto op = usage::fetch_usage(*client, std::move(options));
    auto u = co_await std::move(op);
    co_return std::make_pair(std::move(context),
                             std::expected<usage::ClusterUsage, std::string>(std::move(u)));
  } catch (const std::exception& e) {
    co_return std::make_pair(std::move(context), std::unexpected(std::string(e.what())));
  }
}

}  // namespace quillfen::objects_fetch
