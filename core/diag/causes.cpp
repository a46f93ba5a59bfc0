/*
 * Turns the object lists of one Kubernetes context into the rows from which the causes of failures
 * are told. The builders share no state: each reads its arguments through the tolerant accessors
 * of diag_read, so a missing or mistyped field becomes a default, and stamps the context on its
 * rows. Rollouts and services first index the secondary lists by (namespace, name) and then walk
 * the primary list, so the output keeps the primary list's order. Pods go through PodRecord
 * instead, so that parsed pods and pods already read into records follow one rule. merge then
 * joins one set of rows onto another.
 */
#include "core/diag/causes.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/diag/object_read.hpp"
#include "core/diag/pod_records.hpp"

namespace quillfen::diag_causes {

using namespace diag_read;

namespace {

// The shifts make the result depend on the order of the pair. With a plain XOR of the two hashes,
// ("a", "b") would collide with ("b", "a"), and each object named like its namespace would hash to
// 0.
struct KeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept {
    const std::size_t a = std::hash<std::string>{}(k.first);
    return a ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
using NsName = std::pair<std::string, std::string>;

}  // namespace

// Rows of `more` follow those of `into`, and the moved lists of `more` are used up. The two must
// be distinct objects, because append_moved pushes onto one vector while it iterates the other.
void merge(CauseData& into, CauseData&& more) {
  append_moved(into.pod_causes, more.pod_causes);
  append_moved(into.rollouts, more.rollouts);
  append_moved(into.jobs, more.jobs);
  append_moved(into.services, more.services);
  append_moved(into.claims, more.claims);
  append_moved(into.config_changes, more.config_changes);
}

// ---- rollouts ---------------------------------------------------------

std::int64_t owner_revision(const json& replica_set) {
  const std::string* s =
      string_ptr(at(&replica_set, "metadata", "annotations", "deployment.kubernetes.io/revision"));
  if (!s) return 0;
  // The view points into the annotation's own text, so it is valid only as long as `replica_set`
  // is left alone.
  std::string_view v = *s;
  bool negative = false;
  // One sign at most is taken off. In "+-5" the second sign reaches the digit check and the result
  // is 0.
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return 0;
  for (char c : v)
    if (c < '0' || c > '9') return 0;
  // Read as the magnitude's negative so that the smallest value fits.
  std::int64_t value = 0;
  for (char c : v) {
    const int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. The division truncates toward
    // zero, which makes the bound exact: at -922337203685477580 a next digit 8 passes and gives
    // the 64-bit minimum, while a 9 moves the bound to -922337203685477579 and returns 0.
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return 0;
    value = value * 10 - d;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so an unsigned "9223372036854775808" is out of range,
  // while the same digits after a minus sign were returned above.
  if (value == std::numeric_limits<std::int64_t>::min()) return 0;
  return -value;
}

// Applies the same ownership test as the index in rollout_findings: equal namespace, owner kind
// "Deployment", equal owner name. A change to one belongs in the other too.
bool owned_by_deployment(const json& rs, const std::string& ns, const std::string& name) {
  const std::string* rs_ns = string_ptr(at(&rs, "metadata", "namespace"));
  if (!rs_ns || *rs_ns != ns) return false;
  for (const json& o : items(at(&rs, "metadata", "ownerReferences")))
    if (is_text(at(&o, "kind"), "Deployment") && is_text(at(&o, "name"), name)) return true;
  return false;
}

std::vector<RolloutSummary> rollout_findings(const std::string& context, const Objects& deployments,
                                             const Objects& replica_sets) {
  // The ReplicaSets by (namespace, owning Deployment), in list order, so
  // that each Deployment costs one lookup instead of a scan.
  std::unordered_map<NsName, std::vector<const json*>, KeyHash> owned;
  // Stores pointers into `replica_sets`, which stays unchanged for the whole call, so no JSON is
  // copied. A ReplicaSet without a namespace string is left out of the index.
  for (const json& rs : replica_sets) {
    const std::string* ns = string_ptr(at(&rs, "metadata", "namespace"));
    if (!ns) continue;
    for (const json& o : items(at(&rs, "metadata", "ownerReferences"))) {
      if (!is_text(at(&o, "kind"), "Deployment")) continue;
      const std::string* owner = string_ptr(at(&o, "name"));
      if (!owner) continue;
      auto& list = owned[NsName{*ns, *owner}];
      // A ReplicaSet that names the same Deployment twice is listed once. Looking at the last
      // entry is enough, because all references of one ReplicaSet are handled before the next one
      // starts.
      if (list.empty() || list.back() != &rs) list.push_back(&rs);
    }
  }
  std::vector<RolloutSummary> out;
  out.reserve(deployments.size());
  for (const json& d : deployments) {
    RolloutSummary& r = out.emplace_back();
    r.context = context;
    r.namespace_ = namespace_of(d);
    r.name = name_of(d);
    // A Deployment without ReplicaSets still gets its row, with an empty list.
    if (auto it = owned.find(NsName{r.namespace_, r.name}); it != owned.end()) {
      for (const json* rs : it->second) {
        ReplicaSetSummary& s = r.replica_sets.emplace_back();
        s.name = name_of(*rs);
        // Images are written as "name=image", such as "web=nginx:1.27", so that a comparison of
        // two revisions also shows which container changed.
        const json* tspec = at(rs, "spec", "template", "spec");
        for (const json& c : items(at(tspec, "containers")))
          s.images.push_back(text(at(&c, "name")) + "=" + text(at(&c, "image")));
        s.created = time_text(at(rs, "metadata", "creationTimestamp"));
        s.revision = owner_revision(*rs);
        s.template_labels = string_map(at(rs, "spec", "template", "metadata", "labels"));
        // The Deployment controller gives each ReplicaSet its own value of this label. Left in, it
        // would make the labels of any two revisions differ even when the user changed none.
        s.template_labels.erase("pod-template-hash");
        s.replicas = integer32(at(rs, "status", "replicas")).value_or(0);
        s.ready = integer32(at(rs, "status", "readyReplicas")).value_or(0);
      }
      // Newest revision first: 3, 0, 5 becomes 5, 3, 0, so ReplicaSets whose revision could not be
      // read (0) come after the numbered ones. Equal revisions keep their list order, which makes
      // the result repeatable.
      std::stable_sort(r.replica_sets.begin(), r.replica_sets.end(),
                       [](const auto& a, const auto& b) { return a.revision > b.revision; });
    }
    // The first Progressing condition decides and ends the search. A False status with another
    // reason does not count as an exceeded deadline.
    for (const json& c : items(at(&d, "status", "conditions"))) {
      if (!is_text(at(&c, "type"), "Progressing")) continue;
      r.deadline_exceeded =
          is_text(at(&c, "status"), "False") && is_text(at(&c, "reason"), "ProgressDeadlineExceeded");
      break;
    }
    // An unset replica count means 1 in the Kubernetes API, so the fallback differs from the 0
    // used for the status counts. An explicit 0 stays 0.
    r.desired = integer32(at(&d, "spec", "replicas")).value_or(1);
    r.paused = flag(at(&d, "spec", "paused"));
  }
  return out;
}

// ---- services ---------------------------------------------------------

std::vector<ServiceCauseData> service_endpoint_findings(const std::string& context,
                                                       const Objects& services,
                                                       const Objects& endpoint_slices,
                                                       const Objects& ingresses) {
  std::unordered_map<NsName, std::int32_t, KeyHash> ready;
  for (const json& slice : endpoint_slices) {
    const std::string* service =
        string_ptr(at(&slice, "metadata", "labels", "kubernetes.io/service-name"));
    if (!service) continue;
    // A Service's endpoints may be spread over several slices, so the counts add up: slices with 3
    // and 2 ready give 5. The entry is created at 0 even when no endpoint is ready, which sets a
    // Service with only unready endpoints apart from one without slices.
    std::int32_t& total = ready[NsName{namespace_of(slice), *service}];
    for (const json& e : items(at(&slice, "endpoints"))) {
      const json* r = at(&e, "conditions", "ready");
      // An unset ready condition counts as ready, as the API documents it.
      if (!r || r->is_null() || flag(r)) ++total;
    }
  }
  std::unordered_map<NsName, std::vector<IngressRoute>, KeyHash> routes;
  for (const json& ing : ingresses) {
    const json* spec = at(&ing, "spec");
    if (!spec) continue;
    const std::string ns = namespace_of(ing);
    const std::string name = name_of(ing);
    // The default backend answers for any host, hence the empty one. It is added before the rules,
    // so a rule without a host that leads to the same Service yields an equal pair and is dropped
    // by the check below.
    if (const std::string* svc = string_ptr(at(spec, "defaultBackend", "service", "name")))
      routes[NsName{ns, *svc}].emplace_back(name, "");
    for (const json& rule : items(at(spec, "rules"))) {
      const std::string host = text(at(&rule, "host"));
      for (const json& p : items(at(&rule, "http", "paths"))) {
        const std::string* svc = string_ptr(at(&p, "backend", "service", "name"));
        if (!svc) continue;
        auto& list = routes[NsName{ns, *svc}];
        IngressRoute pair{name, host};
        // Several paths of one host often lead to the same Service. Paths "/a" and "/b" of one
        // rule give one route, not two.
        if (std::find(list.begin(), list.end(), pair) == list.end()) list.push_back(std::move(pair));
      }
    }
  }
  std::vector<ServiceCauseData> out;
  for (const json& s : services) {
    const json* spec = at(&s, "spec");
    // An ExternalName Service is a DNS alias and has no endpoints to count.
    if (!spec || !spec->is_object() || is_text(at(spec, "type"), "ExternalName")) continue;
    auto selector = string_map(at(spec, "selector"));
    // Without a selector no pods are matched, so missing endpoints could not be explained by pods.
    // Selector values that are not strings were skipped by string_map and do not count here.
    if (selector.empty()) continue;
    ServiceCauseData& d = out.emplace_back();
    d.context = context;
    d.namespace_ = namespace_of(s);
    d.name = name_of(s);
    d.selector = std::move(selector);
    const NsName key{d.namespace_, d.name};
    // A Service without routes or slices keeps the member defaults of ServiceCauseData.
    if (auto it = routes.find(key); it != routes.end()) d.routes = it->second;
    if (auto it = ready.find(key); it != ready.end()) d.ready_endpoints = it->second;
  }
  return out;
}

// ---- claims -----------------------------------------------------------

std::vector<ClaimCauseData> claim_findings(const std::string& context, const Objects& claims,
                                           const std::optional<Objects>& classes) {
  // The first class annotated as default wins. Annotation values are strings, so the text "true"
  // is compared and not a JSON boolean.
  const json* default_class = nullptr;
  if (classes)
    for (const json& c : *classes)
      if (is_text(at(&c, "metadata", "annotations", "storageclass.kubernetes.io/is-default-class"),
                  "true")) {
        default_class = &c;
        break;
      }
  std::vector<ClaimCauseData> out;
  out.reserve(claims.size());
  for (const json& claim : claims) {
    ClaimCauseData& d = out.emplace_back();
    d.context = context;
    d.namespace_ = namespace_of(claim);
    d.name = name_of(claim);
    d.phase = text(at(&claim, "status", "phase"));
    d.created = time_text(at(&claim, "metadata", "creationTimestamp"));
    d.storage_class = opt_text(at(&claim, "spec", "storageClassName"));
    const json* found = nullptr;
    // A named class is looked up by name, and only an unset name falls back to the default class.
    // An explicit empty name is not unset: in Kubernetes it asks for no class, so the default must
    // not be applied.
    if (classes) {
      if (d.storage_class) {
        for (const json& c : *classes)
          if (is_text(at(&c, "metadata", "name"), *d.storage_class)) {
            found = &c;
            break;
          }
      } else {
        found = default_class;
      }
    }
    if (found) {
      d.provisioner = text(at(found, "provisioner"));
      d.waits_for_first_consumer = is_text(at(found, "volumeBindingMode"), "WaitForFirstConsumer");
    }
    // class_state is 1 when the named class exists, 0 when it does not, and 2 when the question
    // does not arise or the classes could not be read. The 2 keeps a failed read from looking like
    // a missing class. With only "standard" listed, a claim on "fast" gets 0.
    if (!d.storage_class || d.storage_class->empty() || !classes)
      d.class_state = 2;
    else
      d.class_state = found ? 1 : 0;
    // Here 1 is the bad case: the claim relies on a default class and there is none. 0 means a
    // default exists, and 2 that the claim sets a name or the classes are unknown. An unset name
    // with a default present thus gives class_state 2 and default_state 0.
    if (d.storage_class || !classes)
      d.default_state = 2;
    else
      d.default_state = default_class ? 0 : 1;
  }
  return out;
}

// ---- configuration changes --------------------------------------------

std::vector<ConfigChange> config_changes(const std::string& context, const std::string& kind,
                                         const Objects& metadata) {
  std::vector<ConfigChange> out;
  for (const json& m : metadata) {
    // Items of a metadata list are the metadata itself; whole objects carry
    // it under "metadata".
    const json* meta = at(&m, "metadata") ? at(&m, "metadata") : &m;
    auto created = instant(at(meta, "creationTimestamp"));
    // The reference stays valid either way: it points into `m` or to the static empty array of
    // items.
    const json& fields = items(at(meta, "managedFields"));
    if (!created || fields.empty()) continue;
    std::optional<k8s_time::Instant> newest;
    for (const json& f : fields) {
      auto t = instant(at(&f, "time"));
      if (t && (!newest || *t >= *newest)) newest = t;
    }
    if (!newest) continue;
    // Creating an object also writes managed fields, so without this margin new objects would
    // count as changed. Whole seconds are compared: created at 10:00:00, a write at 10:00:01 is
    // skipped and one at 10:00:02 is kept.
    if (unix_seconds(*newest) < unix_seconds(*created) + 2) continue;
    out.push_back(ConfigChange{context, text(at(meta, "namespace")), kind, text(at(meta, "name")),
                               time_text(*newest)});
  }
  return out;
}

// ---- jobs -------------------------------------------------------------

JobSummary job_summary(const std::string& context, const json& job) {
  JobSummary s;
  s.context = context;
  s.namespace_ = namespace_of(job);
  s.name = name_of(job);
  for (const json& o : items(at(&job, "metadata", "ownerReferences")))
    if (is_text(at(&o, "kind"), "CronJob")) {
      s.cron_job = text(at(&o, "name"));
      break;
    }
  s.created = time_text(at(&job, "metadata", "creationTimestamp"));
  const json* status = at(&job, "status");
  for (const json& c : items(at(status, "conditions"))) {
    const bool true_ = is_text(at(&c, "status"), "True");
    // The first Failed condition with status "True" supplies reason, message and time together,
    // and later ones do not overwrite it. Completion is noted separately, so neither flag clears
    // the other.
    if (!s.failed && true_ && is_text(at(&c, "type"), "Failed")) {
      s.failed = true;
      s.failed_reason = opt_text(at(&c, "reason"));
      s.failed_message = opt_text(at(&c, "message"));
      s.failed_at = time_text(at(&c, "lastTransitionTime"));
    }
    if (true_ && is_text(at(&c, "type"), "Complete")) s.complete = true;
  }
  s.failed_pods = integer32(at(status, "failed")).value_or(0);
  return s;
}

// ---- pods -------------------------------------------------------------

namespace {

// Records hold 64-bit numbers. A bare cast would wrap 4294967297 to 1, whereas the clamp gives
// 2147483647.
std::int32_t clamp32(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

}  // namespace

TerminationInfo termination_info(const diag_records::TerminatedRecord& terminated) {
  TerminationInfo t;
  t.reason = terminated.reason;
  // An empty reason is turned into an absent one, so readers need only one test for "no reason".
  if (t.reason && t.reason->empty()) t.reason.reset();
  if (terminated.finished_at) t.finished_at = time_text(*terminated.finished_at);
  t.exit_code = clamp32(terminated.exit_code);
  return t;
}

std::vector<ContainerCauseData> container_cause_data(
    const std::vector<diag_records::ContainerSpecRecord>& containers,
    const std::vector<diag_records::ContainerStatusRecord>& statuses) {
  std::vector<ContainerCauseData> out;
  out.reserve(containers.size());
  for (const auto& c : containers) {
    ContainerCauseData& d = out.emplace_back();
    d.name = c.name;
    d.image = c.image;
    d.memory_limit = c.memory_limit;
    d.readiness_probe = c.readiness_probe;
    const auto match = std::find_if(statuses.begin(), statuses.end(),
                                    [&](const auto& s) { return s.name == c.name; });
    // A container without a status, as in a pod not yet started, keeps its row with the spec
    // fields alone. A status whose name is not in the spec adds no row.
    if (match == statuses.end()) continue;
    d.waiting_reason = match->waiting_reason;
    d.waiting_message = match->waiting_message;
    // The two are kept apart: last_terminated describes the previous run, terminated the current
    // state. A crash-looping container waits for its restart, so its exit is usually found in the
    // former.
    if (match->last_terminated) d.last_termination = termination_info(*match->last_terminated);
    if (match->terminated) d.termination = termination_info(*match->terminated);
    d.restart_count = clamp32(match->restart_count);
    d.ready = match->ready;
    d.running = match->running;
  }
  return out;
}

PodCauseData pod_cause_data(const std::string& context, const diag_records::PodRecord& pod) {
  PodCauseData d;
  d.context = context;
  d.namespace_ = pod.namespace_;
  d.name = pod.name;
  d.phase = pod.phase.value_or(std::string());
  if (pod.created) d.created = time_text(*pod.created);
  // The first ReplicaSet owner and the first Job owner are picked independently, and owners of
  // other kinds are ignored.
  for (const auto& o : pod.owners) {
    if (!d.owner_name && o.kind == "ReplicaSet") d.owner_name = o.name;
    if (!d.job_name && o.kind == "Job") d.job_name = o.name;
  }
  d.labels = pod.labels;
  // The init containers follow the others: a pod whose init container
  // crash-loops has its cause there, and its other containers never ran.
  d.containers = container_cause_data(pod.containers, pod.statuses);
  auto init = container_cause_data(pod.init_containers, pod.init_statuses);
  std::move(init.begin(), init.end(), std::back_inserter(d.containers));
  d.node_selector = pod.node_selector;
  d.claims = pod.claims;
  d.config_refs = pod.config_refs;
  d.has_node_affinity = pod.has_node_affinity;
  return d;
}

// Converts to a PodRecord first, so both overloads give the same result for the same pod.
PodCauseData pod_cause_data(const std::string& context, const json& pod) {
  return pod_cause_data(context, diag_records::pod_record(pod));
}

}  // namespace quillfen::diag_causes
