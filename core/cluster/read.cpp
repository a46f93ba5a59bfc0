#include "core/cluster/read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <stdexcept>

#include "core/cluster/blocking.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/join.hpp"
#include "core/log.hpp"
#include "core/resources/summary.hpp"
#include "core/thread_names.hpp"

namespace quillfen::k8s_read {

using kube::Task;

namespace {

constexpr std::string_view kTarget = "quillfen_core::k8s_read";

// A list that throws counts as one failed read.
Task<ListResult> guarded(Task<ListResult> task) {
  try {
    auto r = co_await std::move(task);
    co_return r;
  } catch (const std::exception& e) {
    co_return ListResult{{}, {e.what()}, {}, false, std::nullopt};
  }
}

std::string job_error(const Job& job, std::string_view error) {
  return fmt::format("{} {}: {}", job.context, job.api.kind, error);
}

void append(ListResult& all, ListResult&& part) {
  if (all.rows.empty()) {
    all.rows = std::move(part.rows);
  } else {
    all.rows.insert(all.rows.end(), std::make_move_iterator(part.rows.begin()),
                    std::make_move_iterator(part.rows.end()));
  }
  all.errors.insert(all.errors.end(), std::make_move_iterator(part.errors.begin()),
                    std::make_move_iterator(part.errors.end()));
  all.refused.insert(all.refused.end(), std::make_move_iterator(part.refused.begin()),
                     std::make_move_iterator(part.refused.end()));
}

// A page that read as in the last pass, kept unread until the pass tells
// whether its rows are needed: the bytes it came packed in when the server
// packed it (a long list's page packs to a twentieth of its text, and a
// pass may hold every page of 50,000 pods), else its text.
struct HeldPage {
  std::string bytes;
  bool packed = false;
  std::size_t max_bytes = 0;  // what the packed bytes may unpack to
};

// The pages of one list and, when its first page failed, that failure as
// the API gave it (the fallback decides on its Status). With a memory of the
// last pass: the pages that read as then, not yet made into rows, and
// `as_before` when the whole list did.
struct Pages {
  ListResult result;
  std::optional<kube::Error> first_failure;
  std::vector<HeldPage> held;
  bool as_before = false;
  // Of a list that may stand on the last pass's rows: its rows as runs.
  std::vector<RowRun> runs{};
};

// What a list the server does not serve (404) is remembered by.
constexpr std::uint64_t kAbsentKind = 0;

// One list's pages in the last pass and in this one.
struct Remembered {
  const std::vector<std::uint64_t>* last = nullptr;
  std::vector<std::uint64_t> seen;
  bool usable = true;  // false: this pass's pages are no ground for the next
  std::size_t held_bytes = 0;
  // A list whose pass may stand on the last pass's rows (one list across
  // the cluster, whose result is its pages' rows): a page that reads as
  // then is not read, and stands for the rows it made then. The last pass's
  // row count, first row and rows' fingerprint of each page; this pass's.
  bool splice = false;
  std::vector<std::uint32_t> last_counts;
  std::vector<std::size_t> last_from;
  std::vector<std::uint64_t> last_rows;
  std::vector<std::uint32_t> seen_counts;
  std::vector<std::uint64_t> seen_rows;

  // The page's place among the last pass's, when it stands for them.
  bool keeps(std::size_t page, std::uint64_t items_hash) const {
    return splice && last && page < last->size() && page < last_counts.size() &&
           (*last)[page] == items_hash;
  }
};

// The fingerprint of one page's rows.
std::uint64_t page_rows_fingerprint(const std::vector<ObjectSummary>& rows) {
  RowsFingerprint f;
  f.add(rows);
  return f.finish({}, {});
}

// One of the two things done at once between pages: the next page's
// answer, or the current page's rows (or the whole page taken).
struct PageStep {
  std::optional<kube::Result<kube::ListAnswer>> body;
  std::vector<ObjectSummary> rows;
  std::optional<std::uint64_t> rows_fingerprint;  // of `rows`, when asked for
  std::optional<std::string> outcome;  // of a page taken whole: the next page's token
};

Task<PageStep> next_page(kube::Client client, kube::Resource resource,
                         std::optional<std::string> ns, kube::ListParams params) {
  auto op = client.list_answer(std::move(resource), std::move(ns), std::move(params));
  PageStep step;
  step.body = co_await std::move(op);
  co_return step;
}

// A page's own work (its hash, its rows) runs on threads of its own while
// its list waits for it. On the list's runtime it held up the answer of the
// next page, which is unpacked there too: a page then cost its answer and
// its work one after the other instead of the longer of the two. A job
// that throws fails the list as it did there, with its text.
boost::asio::any_io_executor page_work_pool() {
  // Never destroyed: work still queued at exit must not be joined.
  static auto* pool = [] {
    auto* made = new boost::asio::thread_pool(2);
    thread_names::name_pool_threads(*made, 2, "quillfen-pages");
    return made;
  }();
  return pool->get_executor();
}

template <class F>
Task<PageStep> off_runtime(F job) {
  auto op = k8s_blocking::run_on(page_work_pool(), std::move(job));
  auto done = co_await std::move(op);
  if (!done) throw std::runtime_error(done.error());
  co_return std::move(*done);
}

// A page's rows, with their fingerprint when asked for.
Task<PageStep> page_rows(resources::ListText text, std::string context, std::string kind,
                         std::string group, std::string version, std::string plural,
                         bool fingerprint) {
  auto op =
      off_runtime([text = std::move(text), context = std::move(context), kind = std::move(kind),
                   group = std::move(group), version = std::move(version),
                   plural = std::move(plural), fingerprint]() mutable {
        PageStep step;
        step.rows = text.rows(context, kind, group, version, plural);
        if (fingerprint) step.rows_fingerprint = page_rows_fingerprint(step.rows);
        return step;
      });
  PageStep step = co_await std::move(op);
  co_return step;
}

void append_rows(std::vector<ObjectSummary>& all, std::vector<ObjectSummary>&& rows) {
  // Taken whole unless room was made for the list already.
  if (all.empty() && all.capacity() < rows.size() + rows.size() / 2)
    all = std::move(rows);
  else
    all.insert(all.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
}

// The failure of page `page` (counted from 0) as the list reports it: a
// person reads it, so a refusal is the server's sentence, not its Status.
void page_failed(Pages& out, std::size_t page, kube::Error error) {
  out.result.errors.push_back(page == 0 ? error.shown_text()
                                        : fmt::format("page {}: {}", page + 1, error.shown_text()));
  if (page == 0) out.first_failure = std::move(error);
}

// The rows of the held pages, in page order; false when one of them no
// longer reads (its failure is recorded, and the list ends there).
bool read_held(Pages& out, std::string_view context, std::string_view kind, std::string_view group,
               std::string_view version, std::string_view plural) {
  std::vector<HeldPage> held = std::move(out.held);
  out.held.clear();
  out.as_before = false;
  for (std::size_t page = 0; page < held.size(); ++page) {
    HeldPage one = std::move(held[page]);
    auto body = one.packed ? kube::unpack_answer(one.bytes, one.max_bytes)
                           : kube::Result<std::string>(std::move(one.bytes));
    std::string().swap(one.bytes);
    auto text = body ? resources::ListText::parse(std::move(*body))
                     : std::unexpected(std::move(body.error()));
    if (!text) {
      page_failed(out, page, std::move(text.error()));
      return false;
    }
    auto rows = text->rows(context, kind, group, version, plural);
    append_rows(out.result.rows, std::move(rows));
  }
  return true;
}

// One list's read in progress: what its pages add to, one page at a time.
struct ListRead {
  Pages out;
  Remembered* memo = nullptr;
  // While the pages answer what they answered in the last pass, their rows
  // would be those of the last pass: they are kept as texts until the pass
  // tells whether it needs them.
  bool matching = false;
  std::string context, kind, group, version, plural;
  std::size_t max_answer_bytes = 0;  // the client's

  void add_rows(std::vector<ObjectSummary>&& rows) { made(std::move(rows), std::nullopt); }
  // Rows this pass made from a page, as a run of their own (or the last
  // one's continuation) where the pass may stand on the last one's.
  void made(std::vector<ObjectSummary>&& rows, std::optional<std::uint64_t> fingerprint) {
    if (memo && memo->splice) {
      memo->seen_counts.push_back(static_cast<std::uint32_t>(rows.size()));
      memo->seen_rows.push_back(fingerprint ? *fingerprint : page_rows_fingerprint(rows));
      if (!out.runs.empty() && !out.runs.back().kept)
        out.runs.back().count += rows.size();
      else
        out.runs.push_back({false, 0, rows.size()});
    }
    append_rows(out.result.rows, std::move(rows));
  }
  // Page `page` stands for the rows it made in the last pass.
  void kept(std::size_t page) {
    const std::uint32_t count = memo->last_counts[page];
    const std::size_t from = memo->last_from[page];
    memo->seen_counts.push_back(count);
    memo->seen_rows.push_back(memo->last_rows[page]);
    if (!out.runs.empty() && out.runs.back().kept &&
        out.runs.back().from + out.runs.back().count == from)
      out.runs.back().count += count;
    else
      out.runs.push_back({true, from, count});
  }
  std::vector<ObjectSummary> page_rows(resources::ListText& text) const {
    return text.rows(context, kind, group, version, plural);
  }
};

// Room for every row of the list at its first page, when the server says
// how many follow: grown page by page, the rows held half again their
// room's worth while each last doubling copied them (10 MiB of a 10,000-pod
// list's peak instead of 4). A count past any list the program shows is not
// believed.
constexpr std::int64_t kMostRowsReserved = 100'000;
void reserve_rows(std::vector<ObjectSummary>& rows, const resources::ListText& page) {
  if (!rows.empty() || !page.remaining_item_count || *page.remaining_item_count <= 0) return;
  const auto wanted = std::min(*page.remaining_item_count, kMostRowsReserved) + kPageLimit;
  rows.reserve(static_cast<std::size_t>(wanted));
}

// What a page's answer told about the list: the token of the next page, or
// nothing when the list ends with it (or failed there).
using PageOutcome = std::optional<std::string>;

// Takes page `page` (counted from 0) into `read`: held while it reads as in
// the last pass, else made into rows. With `defer`, a parsed page that has
// a next one is handed back there instead, for its rows to be made while the
// next page is asked for.
PageOutcome take_page(ListRead& read, std::size_t page, kube::Result<kube::ListAnswer> body,
                      std::optional<resources::ListText>* defer = nullptr) {
  Remembered* memo = read.memo;
  if (memo && body) {
    auto digest = resources::page_digest(body->text);
    if (!digest)
      memo->usable = false;
    else if (memo->usable)
      memo->seen.push_back(digest->items_hash);
    if (digest && memo->usable && memo->keeps(page, digest->items_hash)) {
      read.kept(page);
      if (digest->continue_token.empty()) {
        // Every page read as then: the rows are the last pass's.
        read.out.as_before = std::none_of(read.out.runs.begin(), read.out.runs.end(),
                                          [](const RowRun& r) { return !r.kept; });
        return std::nullopt;
      }
      return std::move(digest->continue_token);
    }
    if (read.matching && digest && page < memo->last->size() &&
        (*memo->last)[page] == digest->items_hash) {
      HeldPage held;
      held.packed = !body->packed.empty();
      held.bytes = std::move(held.packed ? body->packed : body->text);
      held.max_bytes = read.max_answer_bytes;
      std::string().swap(body->text);
      // A text grown in steps may have much more than its size reserved.
      if (held.bytes.capacity() > held.bytes.size() + held.bytes.size() / 8)
        held.bytes.shrink_to_fit();
      memo->held_bytes += held.bytes.size();
      read.out.held.push_back(std::move(held));
      if (digest->continue_token.empty()) {
        read.out.as_before = true;
        return std::nullopt;
      }
      return std::move(digest->continue_token);
    }
  }
  if (read.matching) {
    read.matching = false;
    if (!read_held(read.out, read.context, read.kind, read.group, read.version, read.plural)) {
      memo->usable = false;
      return std::nullopt;
    }
  }
  auto text = body ? resources::ListText::parse(std::move(body->text))
                   : std::unexpected(std::move(body.error()));
  if (body) std::string().swap(body->packed);
  if (!text) {
    const bool absent = text.error().kind == kube::ErrorKind::Api && text.error().code() == 404;
    if (absent && page == 0) {
      // A kind the server does not serve: no rows, as in the last pass
      // when it was not served then either.
      if (memo) {
        memo->seen = {kAbsentKind};
        memo->seen_counts = {0};
        memo->seen_rows = {0};
        read.out.as_before = memo->last && *memo->last == memo->seen;
      }
      return std::nullopt;
    }
    // A lost later page leaves the list incomplete: say so.
    if (memo) memo->usable = false;
    page_failed(read.out, page, std::move(text.error()));
    return std::nullopt;
  }
  reserve_rows(read.out.result.rows, *text);
  if (text->continue_token.empty()) {
    read.add_rows(read.page_rows(*text));
    return std::nullopt;
  }
  std::string token = std::move(text->continue_token);
  if (defer)
    defer->emplace(std::move(*text));
  else
    read.add_rows(read.page_rows(*text));
  return token;
}

Task<PageStep> page_work(ListRead* read, std::size_t page, kube::Result<kube::ListAnswer> body) {
  // `read` is the list's own and waits for this job: nothing else touches
  // it meanwhile.
  auto op = off_runtime([read, page, body = std::move(body)]() mutable {
    PageStep step;
    step.outcome = take_page(*read, page, std::move(body));
    return step;
  });
  PageStep step = co_await std::move(op);
  co_return step;
}

Task<Pages> read_pages(std::string context, std::optional<std::string> ns, std::string group,
                       std::string version, std::string kind, std::string plural,
                       Remembered* memo = nullptr) {
  ListRead read;
  read.memo = memo;
  read.matching = memo && !memo->splice && memo->last && !memo->last->empty();
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) {
    if (memo) memo->usable = false;
    read.out.result.errors.push_back(std::move(client.error()));
    co_return std::move(read.out);
  }
  read.context = std::move(context);
  read.kind = std::move(kind);
  read.group = std::move(group);
  read.version = std::move(version);
  read.plural = std::move(plural);
  read.max_answer_bytes = client->config().max_answer_bytes;
  kube::Resource resource{read.group, read.version, read.plural, read.kind, ns.has_value()};
  kube::ListParams params;
  params.limit = kPageLimit;
  // Pages are read from their text straight into rows: parsing them into
  // JSON values first took most of a long list's time. Each continue token
  // comes from the page before, so the pages are asked for one after
  // another; but an API server writes a list's metadata, the token with it,
  // before its items: the next page is asked for as soon as the token is
  // seen, and this page is read (hashed, or made into rows) while the server
  // makes the next one.
  auto list_op = client->list_answer(resource, ns, params);
  kube::Result<kube::ListAnswer> body = co_await std::move(list_op);
  for (std::size_t page = 0;; ++page) {
    const std::optional<std::string> early =
        body ? resources::leading_continue_token(body->text) : std::nullopt;
    std::optional<kube::Result<kube::ListAnswer>> next;
    PageOutcome outcome;
    if (early && !early->empty()) {
      params.continue_token = *early;
      std::vector<Task<PageStep>> steps;
      steps.push_back(next_page(*client, resource, ns, params));
      steps.push_back(page_work(&read, page, std::move(body)));
      auto join = k8s_join::join_all(std::move(steps));
      auto done = co_await std::move(join);
      outcome = std::move(done[1].outcome);
      // The page's own reading decides; an answer asked for with another
      // token (a text whose metadata names it twice) is not used.
      if (outcome && *outcome == *early) next = std::move(done[0].body);
    } else {
      std::optional<resources::ListText> deferred;
      outcome = take_page(read, page, std::move(body), &deferred);
      if (outcome && deferred) {
        params.continue_token = *outcome;
        std::vector<Task<PageStep>> steps;
        steps.push_back(next_page(*client, resource, ns, params));
        steps.push_back(page_rows(std::move(*deferred), read.context, read.kind, read.group,
                                  read.version, read.plural, memo && memo->splice));
        auto join = k8s_join::join_all(std::move(steps));
        auto done = co_await std::move(join);
        next = std::move(done[0].body);
        read.made(std::move(done[1].rows), done[1].rows_fingerprint);
      }
    }
    if (!outcome) co_return std::move(read.out);
    if (!next) {
      params.continue_token = std::move(*outcome);
      auto op = client->list_answer(resource, ns, params);
      next = co_await std::move(op);
    }
    body = std::move(*next);
  }
}

Task<ListResult> list_in_namespace(std::string context, ApiResourceInfoWithContexts api,
                                   std::string ns) {
  auto op = list_rows(context, ns, api.group, api.version, api.kind, api.plural);
  ListResult r = co_await std::move(op);
  for (auto& e : r.errors) {
    log::warn(kTarget, "Error fetching {} in ns {}: {}", api.plural, ns, e);
    e = fmt::format("{}: {}", ns, e);
  }
  co_return r;
}

// A job's namespace lists: each lost namespace is a failed read of a partial
// list, or, when nothing was read, one error naming every namespace.
Task<ListResult> job_in_namespaces(Job job, std::vector<std::string> namespaces) {
  auto op = list_in_namespaces(job.context, job.api, std::move(namespaces));
  ListResult all = co_await std::move(op);
  if (all.rows.empty() && !all.errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < all.errors.size(); ++i) {
      if (i) joined += "; ";
      joined += all.errors[i];
    }
    all.errors = {job_error(job, joined)};
  } else {
    for (auto& e : all.errors) e = job_error(job, e);
  }
  co_return all;
}

// The context's own namespace from the kubeconfig ("default" when it names
// none), or nothing when the context has no client.
Task<std::optional<std::string>> own_namespace(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::nullopt;
  const std::string& own = client->default_namespace();
  co_return own.empty() ? std::string("default") : own;
}

}  // namespace

Task<ListResult> list_rows(std::string context, std::optional<std::string> ns, std::string group,
                           std::string version, std::string kind, std::string plural) {
  auto op = read_pages(std::move(context), std::move(ns), std::move(group), std::move(version),
                       std::move(kind), std::move(plural));
  Pages pages = co_await std::move(op);
  co_return std::move(pages.result);
}

Task<ListResult> list_in_namespaces(std::string context, ApiResourceInfoWithContexts api,
                                    std::vector<std::string> namespaces) {
  std::vector<Task<ListResult>> lists;
  lists.reserve(namespaces.size());
  for (auto& ns : namespaces)
    lists.push_back(guarded(list_in_namespace(context, api, std::move(ns))));
  auto join = k8s_join::join_batches(std::move(lists), kNamespaceBatch);
  auto results = co_await std::move(join);
  ListResult all;
  for (auto& r : results) append(all, std::move(r));
  co_return all;
}

namespace {

// A cluster-wide list kept to the chosen namespaces (more than 6 of them).
void keep_chosen(const NamespaceScope& scope, std::vector<ObjectSummary>& rows) {
  if (auto* set = std::get_if<NamespaceSet>(&scope)) {
    std::erase_if(rows, [&](const ObjectSummary& s) {
      return !s.namespace_ || !set->names.contains(*s.namespace_);
    });
  }
}

// One job's read; with a memory, a cluster-wide list may come back as the
// held texts of pages that read as in the last pass (`as_before`).
struct JobRead {
  ListResult result;
  std::vector<HeldPage> held;
  bool as_before = false;
  // Set when `result` is the list's pages' own (no fallback): of a list
  // read to stand on the last pass's rows, its runs.
  bool paged = false;
  std::vector<RowRun> runs{};
};

Task<JobRead> read_job(Job job, Remembered* memo) {
  NamespaceScope scope = namespace_scope(job.api.namespaced, job.namespaces);
  if (std::holds_alternative<NoNamespaces>(scope))
    co_return JobRead{{}, {}, memo != nullptr};
  if (auto* list = std::get_if<NamespaceList>(&scope)) {
    auto op = job_in_namespaces(job, list->names);
    ListResult r = co_await std::move(op);
    co_return JobRead{std::move(r), {}, false};
  }
  auto op = read_pages(job.context, std::nullopt, job.api.group, job.api.version, job.api.kind,
                       job.api.plural, memo);
  Pages pages = co_await std::move(op);
  if (pages.as_before) co_return JobRead{{}, std::move(pages.held), true};
  ListResult& r = pages.result;
  if (job.api.namespaced && r.rows.empty() && pages.first_failure &&
      refused(*pages.first_failure)) {
    // A user who may read only some namespaces: read those instead, and say
    // that the cluster-wide list was refused.
    std::vector<std::string> instead;
    if (auto* set = std::get_if<NamespaceSet>(&scope)) {
      instead.assign(set->names.begin(), set->names.end());
    } else if (!job.known_namespaces.empty()) {
      instead = job.known_namespaces;
    } else {
      auto own_op = own_namespace(job.context);
      auto own = co_await std::move(own_op);
      if (own) instead.push_back(std::move(*own));
    }
    if (!instead.empty()) {
      auto fb_op = job_in_namespaces(job, instead);
      ListResult fb = co_await std::move(fb_op);
      fb.refused.push_back({job.context, job.api.kind, std::move(instead)});
      co_return JobRead{std::move(fb), {}, false};
    }
  }
  for (auto& e : r.errors) e = job_error(job, e);
  keep_chosen(scope, r.rows);
  JobRead read{std::move(r), {}, false};
  // Rows kept to the chosen namespaces are fewer than the pages make.
  read.paged = std::holds_alternative<AllNamespaces>(scope);
  read.runs = std::move(pages.runs);
  co_return read;
}

// A read that throws counts as one failed read.
Task<JobRead> guarded_read(Task<JobRead> task) {
  try {
    auto r = co_await std::move(task);
    co_return r;
  } catch (const std::exception& e) {
    co_return JobRead{ListResult{{}, {e.what()}, {}, false, std::nullopt}, {}, false};
  }
}

}  // namespace

Task<ListResult> list_job(Job job) {
  auto op = read_job(std::move(job), nullptr);
  JobRead read = co_await std::move(op);
  co_return std::move(read.result);
}

Task<ListResult> run_jobs(std::vector<Job> jobs) {
  std::vector<Task<ListResult>> tasks;
  tasks.reserve(jobs.size());
  for (auto& job : jobs) tasks.push_back(guarded(list_job(std::move(job))));
  auto join = k8s_join::join_all(std::move(tasks));
  auto results = co_await std::move(join);
  ListResult all;
  for (auto& r : results) append(all, std::move(r));
  co_return all;
}

Task<ListResult> run_jobs(std::vector<Job> jobs, std::shared_ptr<PageMemory> memory) {
  memory->jobs.resize(jobs.size());
  memory->counts.resize(jobs.size());
  memory->page_rows.resize(jobs.size());
  memory->held_bytes = 0;
  // Sized before any read starts: each read writes its own entry.
  std::vector<Remembered> memos(jobs.size());
  std::vector<Task<JobRead>> tasks;
  tasks.reserve(jobs.size());
  // One list across the cluster, whose result is its pages' rows, stands on
  // the last pass's rows page by page: at 100,000 pods a change to one pod
  // made every row again beside the shown ones. Its fingerprint is made of
  // its pages'; that of another pass is result_fingerprint's, its caller's.
  const bool splice =
      jobs.size() == 1 &&
      std::holds_alternative<AllNamespaces>(namespace_scope(jobs[0].api.namespaced,
                                                            jobs[0].namespaces));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Remembered& memo = memos[i];
    memo.last = &memory->jobs[i];
    memo.splice = splice;
    if (splice && memory->counts[i].size() == memo.last->size() &&
        memory->page_rows[i].size() == memo.last->size()) {
      memo.last_counts = memory->counts[i];
      memo.last_rows = memory->page_rows[i];
      std::size_t from = 0;
      for (const std::uint32_t count : memo.last_counts) {
        memo.last_from.push_back(from);
        from += count;
      }
    }
    tasks.push_back(guarded_read(read_job(jobs[i], &memo)));
  }
  auto join = k8s_join::join_all(std::move(tasks));
  auto reads = co_await std::move(join);
  const bool as_before =
      !reads.empty() &&
      std::all_of(reads.begin(), reads.end(), [](const JobRead& r) { return r.as_before; });
  ListResult all;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    JobRead& read = reads[i];
    Remembered& memo = memos[i];
    if (read.as_before && !as_before) {
      // Another list changed: this one's rows are needed after all.
      const Job& job = jobs[i];
      Pages pages;
      pages.held = std::move(read.held);
      if (!read_held(pages, job.context, job.api.kind, job.api.group, job.api.version,
                     job.api.plural)) {
        memo.usable = false;
        for (auto& e : pages.result.errors) e = job_error(job, e);
      }
      keep_chosen(namespace_scope(job.api.namespaced, job.namespaces), pages.result.rows);
      read.result = std::move(pages.result);
    }
    memory->held_bytes += memo.held_bytes;
    if (splice && read.paged && !as_before) {
      all.fingerprint = paged_fingerprint(memo.seen_rows, read.result.errors, read.result.refused);
      // Runs only where a page stood for the last pass's rows.
      if (std::any_of(read.runs.begin(), read.runs.end(), [](const RowRun& r) { return r.kept; }))
        all.runs = std::move(read.runs);
    }
    const bool remember = memo.usable && read.result.errors.empty() && read.result.refused.empty();
    memory->jobs[i] = remember ? std::move(memo.seen) : std::vector<std::uint64_t>{};
    memory->counts[i] = remember && splice ? std::move(memo.seen_counts) : std::vector<std::uint32_t>{};
    memory->page_rows[i] = remember && splice ? std::move(memo.seen_rows) : std::vector<std::uint64_t>{};
    append(all, std::move(read.result));
  }
  all.as_before = as_before;
  co_return all;
}

Task<std::expected<ListResult, std::string>> list_every_namespace(std::string context,
                                                                  ApiResourceInfoWithContexts api) {
  log::info(kTarget, "Fetching all {} in context {} for namespaces {}", api.plural, context,
            "None");
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));

  std::vector<std::string> namespaces;
  auto namespaces_op =
      client->list(kube::resources::namespaces(), std::nullopt, kube::ListParams{});
  auto listed = co_await std::move(namespaces_op);
  if (listed) {
    for (const auto& item : listed->items) {
      const auto* meta =
          item.is_object() && item.contains("metadata") ? &item["metadata"] : nullptr;
      if (meta && meta->is_object() && meta->contains("name") && (*meta)["name"].is_string())
        namespaces.push_back((*meta)["name"].get<std::string>());
    }
  } else if (refused(listed.error())) {
    std::string own = client->default_namespace().empty() ? "default" : client->default_namespace();
    log::warn(kTarget, "Namespaces of context {} cannot be listed ({}): reading namespace {} only",
              context, listed.error().to_string(), own);
    namespaces.push_back(std::move(own));
  } else {
    co_return std::unexpected(listed.error().to_string());
  }
  auto op = list_in_namespaces(context, std::move(api), std::move(namespaces));
  ListResult read = co_await std::move(op);
  log::info(kTarget, "Total objects found in context {}: {}", context, read.rows.size());
  co_return read;
}

Task<std::pair<std::string, std::expected<std::vector<NamespaceEntry>, std::string>>>
list_namespaces(std::string context) {
  auto op = list_rows(context, std::nullopt, "", "v1", "Namespace", "namespaces");
  ListResult r = co_await std::move(op);
  if (!r.errors.empty()) co_return std::make_pair(context, std::unexpected(r.errors.front()));
  std::vector<NamespaceEntry> entries;
  for (auto& s : r.rows) entries.emplace_back(std::move(s.name), s.status.value_or("Active"));
  std::sort(entries.begin(), entries.end());
  co_return std::make_pair(
      std::move(context),
      std::expected<std::vector<NamespaceEntry>, std::string>(std::move(entries)));
}

Task<bool> object_is_gone(ObjectTarget t) {
  auto client_op = k8s_client::client_for_context(t.context);
  auto client = co_await std::move(client_op);
  if (!client) co_return false;
  kube::Resource resource{t.group, t.version, t.plural, t.kind, t.namespace_.has_value()};
  auto get_op = client->get(std::move(resource), t.namespace_, t.name);
  auto got = co_await std::move(get_op);
  co_return !got && got.error().is_not_found();
}

// ---- whole objects ------------------------------------------------------

Task<kube::Result<kube::ObjectList>> list_kind_in_namespace(kube::Client client,
                                                            kube::Resource resource, std::string ns,
                                                            kube::ListParams params) {
  auto listing = client.list(std::move(resource), std::move(ns), std::move(params));
  co_return co_await std::move(listing);
}

Task<std::expected<std::vector<nlohmann::json>, std::string>> list_kind(
    kube::Client client, kube::Resource resource, std::vector<std::string> namespaces) {
  if (namespaces.empty()) {
    auto list_op = client.list(std::move(resource), std::nullopt, kube::ListParams{});
    auto list = co_await std::move(list_op);
    if (!list) co_return std::unexpected(list.error().to_string());
    co_return std::move(list->items);
  }
  // A namespace named twice is read once: its objects would otherwise appear
  // twice in the result.
  std::vector<std::string> unique;
  unique.reserve(namespaces.size());
  for (auto& ns : namespaces) {
    if (std::find(unique.begin(), unique.end(), ns) == unique.end())
      unique.push_back(std::move(ns));
  }
  std::vector<Task<kube::Result<kube::ObjectList>>> requests;
  requests.reserve(unique.size());
  for (const auto& ns : unique) requests.push_back(list_kind_in_namespace(client, resource, ns));
  auto answers_op = k8s_join::join_batches(std::move(requests), kNamespaceBatch);
  auto answers = co_await std::move(answers_op);

  std::vector<nlohmann::json> objects;
  std::optional<std::string> error;
  std::vector<std::pair<const std::string*, std::string>> failed;
  bool answered = false;
  for (size_t i = 0; i < answers.size(); ++i) {
    auto& answer = answers[i];
    if (answer) {
      objects.reserve(objects.size() + answer->items.size());
      std::move(answer->items.begin(), answer->items.end(), std::back_inserter(objects));
      answer->items.clear();
      answered = true;
    } else {
      error = answer.error().to_string();
      failed.emplace_back(&unique[i], *error);
    }
  }
  if (error && !answered) co_return std::unexpected(std::move(*error));
  // The result has no room to say that some namespaces failed: say it here.
  for (const auto& [ns, why] : failed) {
    log::warn(kTarget, "Listing {} in namespace {} failed: {}", resource.plural, *ns, why);
  }
  co_return objects;
}

}  // namespace quillfen::k8s_read
