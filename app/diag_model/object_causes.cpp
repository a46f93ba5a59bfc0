// The whole problem list of one diagnostics report: nodes, failed Jobs and
// CronJob runs, stuck rollouts, Services, claims and the problem pods that
// none of them explains, sorted red first, then the most recent problem.
#include <algorithm>
#include <set>

#include "app/diag_model/causes.hpp"
#include "app/ui/diag_text.hpp"

namespace quillfen::diag_logic {

namespace {

using detail::decimal;

std::optional<std::int64_t> created_ms(const std::optional<std::string>& created) {
  return created ? diag_text::stamp_ms(*created) : std::nullopt;
}

// Newest first by creation time; undated ones after the dated, list order
// kept among equals.
template <typename T>
void newest_first(std::vector<const T*>& items) {
  // Two undated items compare as equal, which keeps this a valid ordering and leaves them in list
  // order.
  std::stable_sort(items.begin(), items.end(), [](const T* a, const T* b) {
    const auto ta = created_ms(a->created);
    const auto tb = created_ms(b->created);
    if (ta && tb) return *ta > *tb;
    return ta.has_value() && !tb.has_value();
  });
}

// The first container whose current (else last) termination has a non-zero
// exit code.
const TerminationInfo* failed_termination(const PodCauseData& pod) {
  for (const auto& c : pod.containers) {
    // The last termination is looked at only when there is no current one: a container with a
    // current exit code of 0 and a last one of 1 is passed over.
    const TerminationInfo* t = c.termination        ? &*c.termination
                               : c.last_termination ? &*c.last_termination
                                                    : nullptr;
    if (t != nullptr && t->exit_code != 0) return t;
  }
  return nullptr;
}

// Builds the entry of one failed Job and adds its pods to covered, so that object_causes does not
// list them a second time.
CauseEntry job_entry(const CauseContext& ctx, const JobSummary& job, std::set<PodKey>& covered) {
  const auto l = ctx.language;
  auto pods = job_pods(ctx.data().pod_causes, job);
  // The newest pod must come first, because front() supplies both the last attempt's exit text and
  // the log quote below.
  newest_first(pods);
  std::int64_t failures = job.failed_pods;
  // Without a positive count on the Job, the pods in phase Failed are counted: a count of 0 with
  // pods Failed, Failed and Running gives 2.
  if (failures < 1) {
    failures = 0;
    for (const auto* p : pods) failures += p->phase == "Failed";
  }
  std::string detail;
  // Two reasons have texts of their own; any other shows the Job's message, else its reason, else
  // an empty text.
  if (job.failed_reason == "DeadlineExceeded")
    detail = i18n::tr_owned(l, "diagCauseJobDeadline");
  else if (job.failed_reason == "BackoffLimitExceeded")
    detail = i18n::tr_plural(l, "diagCauseJobBackoff", failures);
  else
    detail = i18n::tr_args(
        l, "diagCauseJobOther",
        {{"message", job.failed_message ? *job.failed_message : job.failed_reason.value_or("")}});
  if (!pods.empty())
    if (const auto* t = failed_termination(*pods.front())) {
      const auto exit = exit_code_text(l, t->exit_code, t->reason);
      detail += "; " + i18n::tr_args(l, "diagCauseLastAttempt", {{"exit", exit.value_or("")}});
    }
  CauseEntry e;
  const std::string kind = job.cron_job ? "CronJob" : "Job";
  e.name = job.cron_job ? *job.cron_job : job.name;
  // A CronJob's entry carries the CronJob's name, so the run itself is named in the detail and
  // becomes the first row.
  if (job.cron_job) {
    const auto& when = job.failed_at ? job.failed_at : job.created;
    const std::string age = diag_text::relative_age(l, when, ctx.inputs.now_ms);
    detail = i18n::tr_args(l, "diagCauseCronRun", {{"job", job.name}, {"when", age}}) + "; " + detail;
    e.rows.push_back({job.name, i18n::tr_owned(l, "diagCauseJobFailed"),
                      object_key(job.context, job.namespace_, "Job", job.name)});
  }
  for (const auto* p : pods) {
    covered.insert(PodKey{p->context, p->namespace_, p->name});
    std::string row_detail = p->phase;
    if (const auto* t = failed_termination(*p)) {
      const auto exit = exit_code_text(l, t->exit_code, t->reason);
      row_detail = i18n::tr_args(l, "diagCauseExited", {{"exit", exit.value_or("")}});
    }
    e.rows.push_back({p->name, std::move(row_detail), pod_target(p->context, p->namespace_, p->name)});
  }
  e.classes = {ProblemClass::Job};
  e.context = job.context;
  e.namespace_ = job.namespace_;
  e.headline = i18n::tr_owned(l, job.cron_job ? "diagCauseCronFailed" : "diagCauseJobFailed");
  e.detail = std::move(detail);
  if (!pods.empty()) e.quote = last_logs_cause(ctx.inputs.last_logs, l, *pods.front());
  // Needs e.name as set above, so that kind and name both point at the CronJob or both at the Job.
  e.target = object_key(job.context, job.namespace_, kind, e.name);
  e.age_seconds = detail::age_since(job.failed_at ? job.failed_at : job.created, ctx.inputs.now_ms);
  return e;
}

// Gives an entry only for a rollout judged stuck. It reads replica_sets as ordered newest first:
// the front is the new revision and index 1 the one its containers are compared with.
std::optional<CauseEntry> rollout_entry(const CauseContext& ctx, const RolloutSummary& r,
                                        std::set<PodKey>& covered) {
  const auto l = ctx.language;
  if (r.paused || r.replica_sets.empty()) return std::nullopt;
  const auto& newest = r.replica_sets.front();
  bool old_running = false;
  std::int64_t old_ready = 0;
  for (std::size_t i = 1; i < r.replica_sets.size(); ++i)
    if (r.replica_sets[i].replicas > 0) {
      old_running = true;
      old_ready += r.replica_sets[i].ready;
    }
  // A Deployment with no older replicas left is not reported, nor is one whose new set already has
  // the desired number ready.
  if (!old_running || newest.ready >= r.desired) return std::nullopt;
  const std::int64_t age = detail::age_since(newest.created, ctx.inputs.now_ms);
  // Without an exceeded deadline the new set must be at least 600 seconds old: 599 gives nothing,
  // 600 gives an entry. An exceeded deadline counts at any age.
  if (!(age > 599 || r.deadline_exceeded)) return std::nullopt;
  const std::string age_text = diag_text::duration_text(l, static_cast<double>(age));
  const std::string revision = decimal(newest.revision);
  CauseEntry e;
  e.detail = i18n::tr_args(l, r.deadline_exceeded ? "diagCauseRolloutDeadline" : "diagCauseRolloutSlow",
                           {{"deploy", r.name},
                            {"revision", revision},
                            {"ready", decimal(newest.ready)},
                            {"total", decimal(newest.replicas)},
                            {"oldReady", decimal(old_ready)},
                            {"desired", decimal(r.desired)},
                            {"age", age_text}});
  for (const auto* pp : ctx.pods_owned_by(r.context, r.namespace_, newest.name)) {
    const auto& p = *pp;
    // Marked before the checks below, so the new set's pods are covered even when they get no row
    // here.
    covered.insert(PodKey{p.context, p.namespace_, p.name});
    const DiagPodRow* row = ctx.row(p.context, p.namespace_, p.name);
    if (row == nullptr) continue;
    const auto classes = container_problem_kind(*row);
    if (classes.empty()) continue;
    auto cause = pod_cause_analysis(ctx, *row, &p, classes);
    e.rows.push_back({p.name, std::move(cause.detail), pod_target(p.context, p.namespace_, p.name)});
  }
  std::vector<std::string> changes;
  if (r.replica_sets.size() > 1) changes = container_changes(l, newest, r.replica_sets[1]);
  if (!changes.empty()) {
    const std::string joined = detail::join(changes, ", ");
    e.change = i18n::tr_args(l, "diagChangeRevisionDiff",
                             {{"revision", revision}, {"age", age_text}, {"changes", joined}});
  } else {
    e.change = i18n::tr_args(l, "diagChangeRevision", {{"revision", revision}, {"age", age_text}});
  }
  e.classes = {ProblemClass::Rollout};
  e.context = r.context;
  e.namespace_ = r.namespace_;
  e.name = r.name;
  e.headline = i18n::tr_owned(l, "diagCauseRolloutStuck");
  e.target = object_key(r.context, r.namespace_, "Deployment", r.name);
  e.age_seconds = age;
  // With old pods still ready the entry is only a warning and sorts after the red ones; with
  // old_ready at 0 it is red.
  e.warning = old_ready > 0;
  return e;
}

}  // namespace

// The pointers refer into the caller's jobs and are valid only as long as that storage is; the
// same holds for failed_jobs and job_pods.
std::vector<const JobSummary*> standalone_failed_jobs(std::span<const JobSummary> jobs) {
  std::vector<const JobSummary*> out;
  for (const auto& j : jobs)
    if (j.failed && !j.cron_job) out.push_back(&j);
  return out;
}

// Standalone failures come first in list order, followed by at most one run for each CronJob.
std::vector<const JobSummary*> failed_jobs(std::span<const JobSummary> jobs) {
  auto out = standalone_failed_jobs(jobs);
  struct Group {
    const JobSummary* first;
    std::vector<const JobSummary*> jobs;
  };
  std::vector<Group> groups;
  for (const auto& j : jobs) {
    if (!j.cron_job) continue;
    // Context and namespace are part of the match, so CronJobs of the same name in different
    // places stay apart.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.first->context == j.context && g.first->namespace_ == j.namespace_ &&
             g.first->cron_job == j.cron_job;
    });
    if (it == groups.end()) groups.push_back({&j, {&j}});
    else it->jobs.push_back(&j);
  }
  // The key is the name of the first listed run, not of the CronJob; the sorting by date below
  // leaves it unchanged.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.first->name < b.first->name; });
  for (auto& g : groups) {
    newest_first(g.jobs);
    for (const auto* j : g.jobs) {
      // Unfinished runs are skipped and the newest finished one decides. From newest to oldest,
      // running, failed, complete adds the failed run, while running, complete, failed adds
      // nothing.
      if (!j->failed && !j->complete) continue;
      if (j->failed) out.push_back(j);
      break;
    }
  }
  return out;
}

std::vector<const PodCauseData*> job_pods(std::span<const PodCauseData> pods,
                                          const JobSummary& job) {
  std::vector<const PodCauseData*> out;
  for (const auto& p : pods)
    if (p.context == job.context && p.namespace_ == job.namespace_ && p.job_name == job.name)
      out.push_back(&p);
  return out;
}

// The order of steps matters: Jobs and rollouts fill covered, and the pod loop reads it, so that
// loop has to come after them.
std::vector<CauseEntry> object_causes(i18n::Language language, const CauseInputs& inputs) {
  const CauseContext ctx(inputs, language);
  const CauseData& data = ctx.data();
  std::set<PodKey> covered;
  std::vector<CauseEntry> out;
  for (const auto& node : inputs.nodes)
    if (auto e = node_causes(language, node)) out.push_back(std::move(*e));
  for (const auto* job : failed_jobs(data.jobs)) out.push_back(job_entry(ctx, *job, covered));
  // failed_jobs leaves out a CronJob's older failed runs, so their pods are covered here.
  // Otherwise the leftovers of a CronJob that has since succeeded could show up as pod problems of
  // their own.
  for (const auto& job : data.jobs)
    if (job.failed)
      for (const auto* p : job_pods(data.pod_causes, job))
        covered.insert(PodKey{p->context, p->namespace_, p->name});
  for (const auto& r : data.rollouts)
    if (auto e = rollout_entry(ctx, r, covered)) out.push_back(std::move(*e));
  for (const auto& s : data.services)
    if (auto e = selector_causes(ctx, s)) out.push_back(std::move(*e));
  for (const auto& c : data.claims)
    if (auto e = claim_causes(ctx, c)) out.push_back(std::move(*e));
  for (const auto& row : inputs.pods) {
    if (!covered.empty() && covered.contains(PodKey{row.context, row.namespace_, row.name}))
      continue;
    if (auto e = change_causes(ctx, row)) out.push_back(std::move(*e));
  }
  // A smaller age comes first: red at 50 seconds, red at 900, then a warning at 10. Names settle
  // equal ages, and full ties keep the order of the steps above.
  std::stable_sort(out.begin(), out.end(), [](const CauseEntry& a, const CauseEntry& b) {
    if (a.warning != b.warning) return !a.warning;
    if (a.age_seconds != b.age_seconds) return a.age_seconds < b.age_seconds;
    return a.name < b.name;
  });
  return out;
}

std::shared_ptr<const std::vector<CauseEntry>> cached_causes(CausesCache& cache,
                                                             i18n::Language language,
                                                             std::uint64_t generation,
                                                             const CauseInputs& inputs) {
  // The inputs are not compared, so the caller has to pass a new generation whenever they change;
  // with the same language and generation the earlier list is returned.
  if (!cache.list || cache.language != language || cache.generation != generation) {
    // A new list replaces the old one instead of changing it, so a holder of the earlier pointer
    // keeps a complete list.
    cache.list = std::make_shared<const std::vector<CauseEntry>>(object_causes(language, inputs));
    cache.language = language;
    cache.generation = generation;
  }
  return cache.list;
}

}  // namespace quillfen::diag_logic
