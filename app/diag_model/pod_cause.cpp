// Why one problem pod fails: its classes from the report row, and a headline,
// a detail and an optional quote from the row, the pod's cause record, its
// events and the stored last log lines. Kubernetes messages are matched by
// lower-cased substrings and quoted unchanged.
#include <charconv>

#include "app/diag_model/causes.hpp"
#include "app/ui/diag_text.hpp"

namespace quillfen::diag_logic {

using detail::lower;

namespace {

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string tr_plural_count(i18n::Language l, std::string_view key, std::int64_t count) {
  return i18n::tr_plural(l, key, count);
}

std::string restart_count(i18n::Language l, std::int64_t restarts) {
  return tr_plural_count(l, "diagRestartCount", restarts);
}

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return. It
// does not depend on the locale, and negative char values are fine here, unlike with std::isspace.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The white-space separated word that ends right before `pos` (trailing
// white space skipped), or empty.
std::string_view word_before(std::string_view s, std::size_t pos) {
  // In "0/3 nodes are available" with pos 4, the start of "nodes", end moves back over the space
  // to 3 and begin to 0, which gives "0/3". At position 0 both stay 0 and the view is empty. The
  // result points into s and lives no longer than it.
  std::size_t end = pos;
  while (end > 0 && is_space(s[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_space(s[begin - 1])) --begin;
  return s.substr(begin, end - begin);
}

// An unsigned 32-bit decimal number, a leading "+" allowed (a lone sign not).
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // std::from_chars accepts no plus sign, so one is removed by hand. A second one makes the parse
  // fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits and fit 32 bits: "3," stops before the comma, and 4294967296
  // reports out of range. Both give no number instead of a partial one.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The variant holds one kind of probe, and the visitor needs an overload for each kind. A kind
// added without one stops the build, so it cannot go untold.
std::string probe_text(i18n::Language l, const diag_causes::ProbeSpec& probe) {
  struct Visit {
    i18n::Language l;
    std::string operator()(const diag_causes::ProbeExec& p) const {
      return i18n::tr_args(l, "diagProbeExec", {{"command", p.command}});
    }
    std::string operator()(const diag_causes::ProbeHttp& p) const {
      return i18n::tr_args(l, "diagProbeHttp", {{"path", p.path}, {"port", p.port}});
    }
    std::string operator()(const diag_causes::ProbeTcp& p) const {
      return i18n::tr_args(l, "diagProbeTcp", {{"port", p.port}});
    }
    std::string operator()(const diag_causes::ProbeGrpc& p) const {
      return i18n::tr_args(l, "diagProbeGrpc", {{"port", p.port}});
    }
  };
  return std::visit(Visit{l}, probe);
}

bool has(std::span<const ProblemClass> classes, ProblemClass c) {
  for (auto x : classes)
    if (x == c) return true;
  return false;
}

// The missing-key form: "couldn't find key K in Secret ns/name".
std::optional<std::string> missing_key_detail(i18n::Language l, std::string_view message,
                                              const std::string& container) {
  // Lower case, because it is searched in the lowered message. From "couldn't find key password in
  // Secret shop/db" the steps below take key "password", kind "secret" and name "db".
  static constexpr std::string_view kLead = "couldn't find key ";
  const std::string lowered = detail::ascii_lower(message);
  const auto at = lowered.find(kLead);
  if (at == std::string::npos) return std::nullopt;
  // The offset was found in the lowered copy but cuts the original message, so the key keeps its
  // case. This relies on ASCII lowering changing no byte positions.
  const std::string_view rest = message.substr(at + kLead.size());
  const auto in = rest.find(" in ");
  if (in == std::string_view::npos) return std::nullopt;
  const std::string key = detail::trim(rest.substr(0, in));
  const std::string after = detail::trim(rest.substr(in + 4));
  const auto space = after.find(' ');
  // The kind and the reference must be separated by a space; without one there is no object to
  // name and the caller falls back to quoting the message.
  if (space == std::string::npos) return std::nullopt;
  const std::string kind = detail::ascii_lower(after.substr(0, space));
  const std::string reference = detail::trim(std::string_view(after).substr(space + 1));
  // The namespace before the slash is dropped, as the object lives in the pod's own namespace. A
  // reference without a slash is taken whole as the name.
  const auto slash = reference.rfind('/');
  const std::string name = slash == std::string::npos ? reference : reference.substr(slash + 1);
  if (kind == "secret")
    return i18n::tr_args(l, "diagCauseMissingSecretKey",
                         {{"name", name}, {"key", key}, {"container", container}});
  if (kind == "configmap")
    return i18n::tr_args(l, "diagCauseMissingConfigKey",
                         {{"name", name}, {"key", key}, {"container", container}});
  return std::nullopt;
}

// Patterns must be lower case, as they are searched in lowered text. Where a row has several
// wordings, the first that yields a count is used. The row must stay a brace-initialised
// aggregate: that keeps the pattern arrays alive as long as the table, while a constructor taking
// the list could leave them dangling.
struct SchedRow {
  std::initializer_list<std::string_view> patterns;
  std::string_view key;
};

// The scheduler's reasons, in the order they are told.
const SchedRow kSchedRows[] = {
    {{"insufficient cpu"}, "diagSchedInsufficientCpu"},
    {{"insufficient memory"}, "diagSchedInsufficientMemory"},
    {{"insufficient nvidia.com/gpu", "insufficient gpu"}, "diagSchedInsufficientGpu"},
    {{"insufficient ephemeral-storage"}, "diagSchedInsufficientStorage"},
    {{"node(s) had untolerated taint"}, "diagSchedTaint"},
    {{"node(s) didn't match pod's node affinity"}, "diagSchedAffinity"},
    {{"node(s) didn't match pod anti-affinity"}, "diagSchedAntiAffinity"},
    {{"node(s) had volume node affinity conflict"}, "diagSchedVolumeConflict"},
    {{"node(s) were unschedulable"}, "diagSchedCordoned"},
    {{"node(s) didn't have free ports"}, "diagSchedNoFreePort"},
};

// Finds the number of nodes written right before a reason, such as 2 in "2 insufficient cpu". An
// occurrence with no number before it is passed over and the search goes on, so a mention in
// running text does not hide a later counted one.
std::optional<std::uint32_t> first_count(std::string_view lowered, std::string_view pattern) {
  for (std::size_t pos = lowered.find(pattern); pos != std::string_view::npos;
       pos = lowered.find(pattern, pos + 1)) {
    const auto word = word_before(lowered, pos);
    if (word.empty()) continue;
    if (auto n = parse_u32(word)) return n;
  }
  return std::nullopt;
}

// Turns the scheduler's message into a list of translated reasons. "0/3 nodes are available: 1
// Insufficient cpu, 2 node(s) had untolerated taint" gives the total 3, then the cpu reason with 1
// and the taint reason with 2. The order is that of kSchedRows, not of the message.
void unschedulable(const CauseContext& ctx, const DiagPodRow& row, const PodCauseData* pod,
                   PodCause& out) {
  const auto l = ctx.language;
  out.headline = i18n::tr_args(
      l, "diagPendingSince",
      {{"age", diag_text::duration_text(l, static_cast<double>(row.age_seconds.value_or(0)))}});
  out.warning = true;
  const std::string r = detail::trim(row.scheduling_message.value_or(std::string()));
  // The headline is already set at this point, so a pod without a scheduler message still shows
  // how long it has been pending.
  if (r.empty()) {
    out.detail = i18n::tr_owned(l, "diagSchedNoReason");
    return;
  }
  const std::string t = lower(r);
  std::vector<std::string> reasons;
  // The wording differs between singular and plural messages. The loop ends at the first one that
  // gives a total, so the total is told once.
  for (std::string_view pattern : {"nodes are available", "node is available", "node are available"}) {
    const auto pos = t.find(pattern);
    if (pos == std::string::npos) continue;
    const auto word = word_before(t, pos);
    const auto slash = word.find('/');
    // The word is expected as "0/3"; the part after the slash is the number of nodes. Anything
    // else is skipped and the message is told without a total.
    if (slash == std::string_view::npos) continue;
    if (auto total = parse_u32(word.substr(slash + 1))) {
      reasons.push_back(i18n::tr_args(l, "diagSchedNoNodeFits", {{"total", detail::decimal(*total)}}));
      break;
    }
  }
  for (const auto& sched : kSchedRows) {
    std::optional<std::uint32_t> count;
    for (auto pattern : sched.patterns)
      if ((count = first_count(t, pattern))) break;
    // A reason that appears without a count is not told, since each of these texts needs the
    // number of nodes.
    if (!count) continue;
    const std::string n = detail::decimal(*count);
    // The scheduler uses one wording for the node selector and the node affinity. With the pod's
    // record at hand the selector labels can be named; if the pod also has an affinity, the text
    // must name both, because the message does not tell which of them failed.
    if (sched.key == "diagSchedAffinity" && pod != nullptr && !pod->node_selector.empty()) {
      const std::string labels = detail::join(pod->node_selector, ", ");
      reasons.push_back(pod->has_node_affinity
                            ? i18n::tr_args(l, "diagCauseSchedSelectorOrAffinity",
                                            {{"count", n}, {"labels", labels}})
                            : i18n::tr_args(l, "diagCauseSchedNodeSelector",
                                            {{"count", n}, {"labels", labels}}));
    } else {
      reasons.push_back(i18n::tr_args(l, sched.key, {{"count", n}}));
    }
  }
  // This reason has no node count in front of it, so it is handled apart from the table. The pod's
  // claims are explained one by one where possible.
  if (contains(t, "pod has unbound immediate persistentvolumeclaims")) {
    std::vector<std::string> claims;
    if (pod != nullptr) claims = pending_claim_texts(ctx, *pod);
    // Without a pod record, or when no unbound claim of the pod is known, the general text stands
    // in, so the reason is still told.
    if (claims.empty()) claims.push_back(i18n::tr_owned(l, "diagSchedUnboundPvc"));
    for (auto& c : claims) reasons.push_back(std::move(c));
  }
  // Nothing was recognised, so the message is shown in its own words, and raw_detail marks it as
  // untranslated text.
  if (reasons.empty()) {
    out.detail = r;
    out.raw_detail = true;
    return;
  }
  // The first reason leads and a colon follows it; the rest are joined by commas. Three reasons A,
  // B and C become "A : B, C". The list is not empty here, which front() needs.
  out.detail = reasons.front();
  for (std::size_t i = 1; i < reasons.size(); ++i)
    out.detail += (i == 1 ? " : " : ", ") + reasons[i];
}

// The last resort of the analysis, for a pod that runs but is not fully ready. It blames a failing
// readiness probe if a running container has one, and otherwise falls back to the waiting reason
// or the restart text.
void readiness(const CauseContext& ctx, const DiagPodRow& row, const PodCauseData* pod,
               const std::optional<std::string>& exit_text, PodCause& out) {
  const auto l = ctx.language;
  out.headline = i18n::tr_args(l, "diagContainersReady",
                               {{"ready", detail::decimal(row.ready_containers)},
                                {"total", detail::decimal(row.containers)}});
  out.warning = true;
  std::vector<const ContainerCauseData*> unready;
  if (pod != nullptr) unready = unready_probed_containers(*pod);
  // No probe can be blamed: the pod's record is unknown, or no running, unready container has a
  // readiness probe.
  if (unready.empty()) {
    if (auto w = waiting_reason_text(l, row.status)) out.detail = std::move(*w);
    else out.detail = phase_restart_text(exit_text, row, l);
    return;
  }
  const ContainerCauseData& first = *unready.front();
  // The probe can be dereferenced because unready_probed_containers returns just containers that
  // have one. A non-empty list also means pod is not null, which the event lookup below relies on.
  const std::string probe = probe_text(l, *first.readiness_probe);
  // Events are matched by pod and not by container, so failures can be put down to a container
  // only when it is the single candidate. With two, the text below names the first without a
  // failure count.
  if (unready.size() == 1) {
    const auto events =
        readiness_failure_events(ctx.events_of(pod->context, pod->namespace_, "Pod/" + pod->name), *pod);
    if (!events.empty()) {
      std::int64_t failures = 0;
      const DiagEventRow* latest = nullptr;
      for (const auto* e : events) {
        // An event row stands for several occurrences when its count says so, and for at least one
        // otherwise: counts of 0, 1 and 5 add up to 7 failures.
        failures += e->count < 2 ? 1 : e->count;
        // The newest dated event wins, and on equal times the later in the list. Undated events
        // replace each other but not a dated one, so the quote comes from the latest known
        // failure.
        if (latest == nullptr || (e->last_seen && (!latest->last_seen ||
                                                   *e->last_seen >= *latest->last_seen)))
          latest = e;
        else if (!e->last_seen && !latest->last_seen)
          latest = e;
      }
      std::string_view answer = latest->message;
      // The detail already says that the probe fails, so the lead is cut from the quote, also when
      // it directly repeats. A message that lacks the colon keeps its text.
      static constexpr std::string_view kLead = "Readiness probe failed:";
      while (detail::starts_with(answer, kLead)) answer.remove_prefix(kLead.size());
      const std::string trimmed = detail::trim(answer);
      out.detail = i18n::tr_plural(l, "diagCauseProbeFailing", failures,
                                   {{"container", first.name}, {"probe", probe}});
      if (!trimmed.empty())
        out.quote = CauseQuote{i18n::tr_owned(l, "diagCauseProbeMessage"), {trimmed}};
      return;
    }
  }
  // Reached with several unready containers or with no failure event, so it says only that the
  // probe has not passed yet.
  out.detail = i18n::tr_args(l, "diagCauseProbeNotPassed",
                             {{"container", first.name}, {"probe", probe}});
}

}  // namespace

// A pod can get several classes. With status "CrashLoopBackOff" and a last termination of
// "OOMKilled" it gets both Crashloop and Oomkilled, and pod_cause_analysis then explains the
// memory kill. An empty result means the row shows no problem.
std::vector<ProblemClass> container_problem_kind(const DiagPodRow& row) {
  const std::string s = lower(row.status);
  const std::string last = lower(row.last_terminated_reason.value_or(std::string()));
  std::vector<ProblemClass> out;
  // Between two crashes the status is not yet a crash loop but the last exit. Those statuses count
  // only for a running pod that has already restarted, so a first failure or a finished job is not
  // called a loop.
  if (contains(s, "crashloop") ||
      (row.restarts >= 1 && row.phase == "Running" &&
       (s == "error" || s == "completed" || detail::starts_with(s, "exitcode:") ||
        detail::starts_with(s, "signal:"))))
    out.push_back(ProblemClass::Crashloop);
  if (contains(s, "imagepull") || contains(s, "errimage")) out.push_back(ProblemClass::Imagepull);
  if (contains(last, "oomkilled")) out.push_back(ProblemClass::Oomkilled);
  if (contains(s, "createcontainerconfigerror")) out.push_back(ProblemClass::Config);
  if (row.phase == "Pending" && row.scheduling_message && !row.scheduling_message->empty())
    out.push_back(ProblemClass::Unschedulable);
  // Used only when no other class fits, so it does not double a more precise one. A pod that has
  // no containers reported yet also counts as not ready; one that succeeded does not.
  if (out.empty() && row.phase != "Succeeded" &&
      (row.containers == 0 || row.ready_containers != row.containers))
    out.push_back(ProblemClass::Notready);
  return out;
}

// Finds the first container that has restarted, is not ready and has a known exit. The pointers in
// the result lead into pod, so the pod's record must outlive them.
std::optional<CrashingContainer> crashing_container(const PodCauseData& pod) {
  for (const auto& c : pod.containers) {
    if (c.restart_count == 0 || c.ready) continue;
    // The last termination comes first, as a restarted container has its previous exit there; the
    // current state serves when no earlier exit is recorded.
    const TerminationInfo* t = c.last_termination ? &*c.last_termination
                               : c.termination    ? &*c.termination
                                                  : nullptr;
    // Memory kills have their own explanation, so such a container is passed over and a later one
    // may be named instead.
    if (t == nullptr || t->reason == "OOMKilled") continue;
    return CrashingContainer{&c, t};
  }
  return std::nullopt;
}

// Without an exit code there is no text, and callers choose their own fallback.
std::optional<std::string> exit_code_text(i18n::Language l, std::optional<std::int32_t> code,
                                          const std::optional<std::string>& reason) {
  if (!code) return std::nullopt;
  switch (*code) {
    case 0: return i18n::tr_owned(l, "diagExitNormal");
    case 1: return i18n::tr_owned(l, "diagExitAppError");
    case 2: return i18n::tr_owned(l, "diagExitMisuse");
    case 126: return i18n::tr_owned(l, "diagExitNotExecutable");
    case 127: return i18n::tr_owned(l, "diagExitNotFound");
    // Codes above 128 are 128 plus the signal number: 137 is 128 + 9 (SIGKILL), 139 is 128 + 11
    // and 143 is 128 + 15. The memory killer also ends a process by SIGKILL, so the reason is
    // needed to tell the two apart.
    case 137:
      return reason && *reason == "OOMKilled" ? i18n::tr_owned(l, "diagExitOom")
                                              : i18n::tr_owned(l, "diagExitSigkill");
    case 139: return i18n::tr_owned(l, "diagExitSegfault");
    case 143: return i18n::tr_owned(l, "diagExitSigterm");
    default: return i18n::tr_args(l, "diagExitOther", {{"code", detail::decimal(*code)}});
  }
}

std::optional<std::string> waiting_reason_text(i18n::Language l, std::string_view status) {
  const std::string s = lower(status);
  struct Row {
    std::initializer_list<std::string_view> patterns;
    std::string_view key;
  };
  // The first row that matches wins, and "error" has to stay last: "createcontainererror" contains
  // it, so a higher place would hide the precise text. Substring matching also covers prefixed
  // statuses such as "Init:ErrImagePull".
  static const Row kRows[] = {
      {{"imagepullbackoff", "errimagepull"}, "diagWaitImageUnavailable"},
      {{"invalidimagename"}, "diagWaitInvalidImageName"},
      {{"createcontainerconfigerror"}, "diagWaitConfigError"},
      {{"createcontainererror"}, "diagWaitCreateError"},
      {{"containercreating"}, "diagWaitCreating"},
      {{"podinitializing"}, "diagWaitInitializing"},
      {{"evicted"}, "diagWaitEvicted"},
      {{"error"}, "diagWaitError"},
  };
  for (const auto& row : kRows)
    for (auto p : row.patterns)
      if (contains(s, p)) return i18n::tr_owned(l, row.key);
  return std::nullopt;
}

// Takes the name out of a message like: configmap "app-config" not found. The prefix must be lower
// case and end with the opening quote, so that the name starts right after it.
std::optional<std::string> missing_object_name(std::string_view message, std::string_view prefix) {
  const std::string lowered = detail::ascii_lower(message);
  const auto at = lowered.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + prefix.size();
  const auto quote = message.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  const std::string rest = detail::ascii_lower(message.substr(quote + 1));
  // The text right after the closing quote must say that the object is not found. Other messages
  // that mention an object in quotes give nothing, so it is not reported as missing by mistake.
  if (!detail::starts_with(rest, " not found")) return std::nullopt;
  return std::string(message.substr(from, quote - from));
}

CauseQuote kube_message_cause(i18n::Language l, std::string message) {
  CauseQuote q{i18n::tr_owned(l, "diagCauseKubeMessage"), {}};
  q.lines.push_back(std::move(message));
  return q;
}

// Without restarts there is no exit to blame, so phase and status are told. Otherwise the restart
// count comes with the exit text, or with the status when no exit code is known.
std::string phase_restart_text(const std::optional<std::string>& exit_text, const DiagPodRow& row,
                               i18n::Language l) {
  if (row.restarts < 1)
    return i18n::tr_args(l, "diagPhaseState", {{"phase", row.phase}, {"status", row.status}});
  const std::string count = restart_count(l, row.restarts);
  return i18n::tr_args(l, "diagRestartCause",
                       {{"restarts", count}, {"cause", exit_text ? *exit_text : row.status}});
}

// No quote without a log store, without an entry for this pod, or with an empty entry, so callers
// do not show a heading with nothing under it.
std::optional<CauseQuote> last_logs_cause(const LastLogs* logs, i18n::Language l,
                                          const PodCauseData& pod) {
  if (logs == nullptr) return std::nullopt;
  auto it = logs->find(PodKey{pod.context, pod.namespace_, pod.name});
  if (it == logs->end() || it->second.empty()) return std::nullopt;
  return CauseQuote{i18n::tr_owned(l, "diagCauseLastLogs"), it->second};
}

namespace {
// The one test behind both overloads below, so they cannot drift apart. Context and namespace are
// compared too, as pods in different clusters or namespaces may share a name.
bool readiness_failure(const DiagEventRow& e, const PodCauseData& pod, const std::string& object) {
  return e.context == pod.context && e.namespace_ == pod.namespace_ && e.object == object &&
         e.reason == "Unhealthy" && detail::starts_with(e.message, "Readiness probe failed");
}
}  // namespace

// The returned pointers lead into the caller's events, which must stay alive and unmoved while the
// result is used. The input order is kept, and readiness relies on it to settle equal times.
std::vector<const DiagEventRow*> readiness_failure_events(std::span<const DiagEventRow> events,
                                                          const PodCauseData& pod) {
  std::vector<const DiagEventRow*> out;
  const std::string object = "Pod/" + pod.name;
  for (const auto& e : events)
    if (readiness_failure(e, pod, object)) out.push_back(&e);
  return out;
}

std::vector<const DiagEventRow*> readiness_failure_events(std::span<const DiagEventRow* const> events,
                                                          const PodCauseData& pod) {
  std::vector<const DiagEventRow*> out;
  const std::string object = "Pod/" + pod.name;
  for (const auto* e : events)
    if (readiness_failure(*e, pod, object)) out.push_back(e);
  return out;
}

std::vector<const ContainerCauseData*> unready_probed_containers(const PodCauseData& pod) {
  std::vector<const ContainerCauseData*> out;
  // A container that is not running is unready for another reason, and one without a probe gives
  // nothing to blame, so both are left out.
  for (const auto& c : pod.containers)
    if (c.running && !c.ready && c.readiness_probe) out.push_back(&c);
  return out;
}

// Explains the pod's claims that are not bound, in the order the pod lists them. Claims are looked
// up by context, namespace and name together.
std::vector<std::string> pending_claim_texts(const CauseContext& ctx, const PodCauseData& pod) {
  std::vector<std::string> out;
  for (const auto& name : pod.claims) {
    const ClaimCauseData* found = nullptr;
    for (const auto& c : ctx.data().claims)
      if (c.context == pod.context && c.namespace_ == pod.namespace_ && c.name == name) {
        found = &c;
        break;
      }
    // A claim with no record is skipped, since nothing can be said about it, and a bound one does
    // not hold the pod back. The result may therefore be empty, which unschedulable handles.
    if (found == nullptr || found->phase == "Bound") continue;
    out.push_back(claim_pending_causes(ctx, *found).detail);
  }
  return out;
}

// Explains one pod by the first class that applies, in a fixed order: memory kill, crash loop,
// image pull, configuration, scheduling, then readiness. The order of the given classes does not
// matter. pod may be null; the row alone then supplies the text.
PodCause pod_cause_analysis(const CauseContext& ctx, const DiagPodRow& row,
                            const PodCauseData* pod, std::span<const ProblemClass> classes) {
  const auto l = ctx.language;
  const auto exit_text = exit_code_text(l, row.last_exit_code, row.last_terminated_reason);
  PodCause out;

  // Comes before the crash loop because a container killed for memory often loops as well, and the
  // kill is the cause while the loop is the result.
  if (has(classes, ProblemClass::Oomkilled)) {
    const ContainerCauseData* oom = nullptr;
    if (pod != nullptr)
      for (const auto& c : pod->containers)
        if ((c.termination && c.termination->reason == "OOMKilled") ||
            (c.last_termination && c.last_termination->reason == "OOMKilled")) {
          oom = &c;
          break;
        }
    // The limit is named only for a container whose own record shows the memory kill. Failing that
    // the row decides, and last the exit text, because the class matches the reason as a
    // lower-cased substring while this test is exact.
    if (oom != nullptr && oom->memory_limit)
      out.detail = i18n::tr_args(l, "diagCauseOomLimit",
                                 {{"container", oom->name}, {"limit", *oom->memory_limit}});
    else if (row.last_terminated_reason == "OOMKilled")
      out.detail = i18n::tr_owned(l, "diagOomDetail");
    else
      out.detail = exit_text ? *exit_text : i18n::tr_owned(l, "diagForcedStop");
    out.headline = restart_count(l, row.restarts);
    return out;
  }

  if (has(classes, ProblemClass::Crashloop)) {
    const auto found = pod != nullptr ? crashing_container(*pod) : std::nullopt;
    // Both pointers come from the same result, so term is not null whenever crashing is not null,
    // and the branch below may dereference it.
    const TerminationInfo* term = found ? found->termination : nullptr;
    const ContainerCauseData* crashing = found ? found->container : nullptr;
    if (crashing != nullptr) {
      const auto exit = exit_code_text(l, term->exit_code, term->reason);
      out.detail = i18n::tr_args(l, "diagCauseCrashExit",
                                 {{"container", crashing->name}, {"exit", exit.value_or("")}});
    } else {
      out.detail = exit_text ? *exit_text : i18n::tr_owned(l, "diagCrashNoCause");
    }
    // The logs are quoted even when no crashing container was found, as they are stored per pod
    // and may still show the cause.
    if (pod != nullptr) out.quote = last_logs_cause(ctx.inputs.last_logs, l, *pod);
    out.headline = restart_count(l, row.restarts);
    return out;
  }

  if (has(classes, ProblemClass::Imagepull)) {
    const ContainerCauseData* found = nullptr;
    if (pod != nullptr)
      for (const auto& c : pod->containers) {
        if (!c.waiting_reason) continue;
        // Lowered so that this test agrees with the one that assigned the class. An invalid image
        // name is accepted here too, though it does not by itself lead to this class.
        const std::string r = lower(*c.waiting_reason);
        if (contains(r, "imagepull") || contains(r, "errimage") || r == "invalidimagename") {
          found = &c;
          break;
        }
      }
    if (found != nullptr) {
      const std::string m = lower(found->waiting_message.value_or(std::string()));
      // The order of the tests matters. Registries answer "pull access denied ... may require" for
      // an image that is either absent or private, so that wording keeps the general text; tested
      // later, it would be reported as denied.
      std::string_view key = "diagCauseImagePull";
      if (*found->waiting_reason == "InvalidImageName") key = "diagCauseImageInvalid";
      else if (contains(m, "may require")) key = "diagCauseImagePull";
      else if (contains(m, "not found") || contains(m, "notfound") || contains(m, "manifest unknown"))
        key = "diagCauseImageNotFound";
      else if (contains(m, "unauthorized") || contains(m, "denied") ||
               contains(m, "authentication required") || contains(m, "forbidden"))
        key = "diagCauseImageDenied";
      out.detail = i18n::tr_args(l, key, {{"image", found->image}});
    } else {
      // No container record explains the pull, so the status chooses the text, with the general
      // image text as the last fallback.
      auto w = waiting_reason_text(l, row.status);
      out.detail = w ? std::move(*w) : i18n::tr_owned(l, "diagWaitImageUnavailable");
    }
    out.headline = row.status;
    return out;
  }

  if (has(classes, ProblemClass::Config)) {
    out.headline = i18n::tr_owned(l, "diagCauseCannotStart");
    const ContainerCauseData* found = nullptr;
    if (pod != nullptr)
      for (const auto& c : pod->containers)
        if (c.waiting_reason == "CreateContainerConfigError") {
          found = &c;
          break;
        }
    // The three forms are tried in turn and the first match ends the analysis: a missing config
    // map, a missing secret, then a missing key inside one of them. The key form has another
    // wording, so it needs its own parser.
    if (found != nullptr && found->waiting_message) {
      const std::string& m = *found->waiting_message;
      if (auto name = missing_object_name(m, "configmap \"")) {
        out.detail = i18n::tr_args(l, "diagCauseMissingConfigMap",
                                   {{"name", *name}, {"container", found->name}});
        return out;
      }
      if (auto name = missing_object_name(m, "secret \"")) {
        out.detail = i18n::tr_args(l, "diagCauseMissingSecret",
                                   {{"name", *name}, {"container", found->name}});
        return out;
      }
      if (auto text = missing_key_detail(l, m, found->name)) {
        out.detail = std::move(*text);
        return out;
      }
      // None of the known forms matched, so the message is quoted unchanged next to the general
      // text below.
      out.quote = kube_message_cause(l, m);
    }
    out.detail = i18n::tr_owned(l, "diagWaitConfigError");
    return out;
  }

  if (has(classes, ProblemClass::Unschedulable)) {
    unschedulable(ctx, row, pod, out);
    return out;
  }

  // Takes what is left: the not-ready class, and also an empty class list.
  readiness(ctx, row, pod, exit_text, out);
  return out;
}

}  // namespace quillfen::diag_logic
