/*
 * Prepares what the details view shows as plain data: blocks of labelled values per object kind,
 * one line per container, and the rows of a pod's timeline. Nothing is drawn here. For the
 * timeline, the moments read from the pod are first merged with the recorded ones into one ordered
 * list, which is then turned into rows with a label, a health class and an offset. The row step
 * takes its input as already sorted, so the merge has to come first.
 */
#include "app/details/details_model.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/ui/time_text.hpp"

namespace quillfen::objects {

namespace {

// An empty list gives an empty string, not a missing value.
std::string joined(const std::vector<std::string>& list) {
  return fmt::format("{}", fmt::join(list, ", "));
}

std::string number(std::int64_t n) {
  return std::to_string(n);
}

}  // namespace

// Each detail record is tested by itself, so an object yields a block for every record it carries,
// in the order below, and an empty list when it has none. A block holds a title key, an identifier
// and pairs of label key and value. `now` only serves the age of a cron job's last run.
std::vector<DetailBlock> kind_detail_blocks(i18n::Language language, const ObjectSummary& o,
                                            std::int64_t now) {
  std::vector<DetailBlock> blocks;
  if (const auto& p = o.pod_details) {
    blocks.push_back({"podDetails",
                      "details-pod",
                      {{"nodeName", p->node_name},
                       {"podIp", p->pod_ip},
                       {"phase", p->phase},
                       {"restartCount", number(p->restarts)}}});
  }
  if (const auto& d = o.deployment_details) {
    blocks.push_back({"deploymentDetails",
                      "details-deploy",
                      {{"readyReplicas", number(d->ready_replicas)},
                       {"desiredReplicas", number(d->desired_replicas)},
                       {"updatedReplicas", number(d->updated_replicas)},
                       {"availableReplicas", number(d->available_replicas)},
                       {"strategy", d->strategy}}});
  }
  if (const auto& s = o.service_details) {
    blocks.push_back({"serviceDetails",
                      "details-svc",
                      {{"serviceType", s->service_type},
                       {"clusterIp", s->cluster_ip},
                       {"externalIp", s->external_ip},
                       {"ports", joined(s->ports)}}});
  }
  if (const auto& i = o.ingress_details) {
    blocks.push_back({"ingressDetails",
                      "details-ing",
                      {{"ingressClass", i->ingress_class},
                       {"hosts", joined(i->hosts)},
                       {"addresses", joined(i->addresses)},
                       {"ports", joined(i->ports)}}});
  }
  if (const auto& c = o.pvc_details) {
    blocks.push_back({"pvcDetails",
                      "details-pvc",
                      {{"volume", c->volume_name},
                       {"capacity", c->capacity},
                       {"storageClass", c->storage_class},
                       {"accessModes", joined(c->access_modes)}}});
  }
  if (const auto& s = o.statefulset_details) {
    blocks.push_back({"statefulSetDetails",
                      "details-sts",
                      {{"readyReplicas", number(s->ready_replicas)},
                       {"desiredReplicas", number(s->desired_replicas)},
                       {"updateStrategy", s->update_strategy}}});
  }
  if (const auto& c = o.cronjob_details) {
    // Stays empty for a cron job that has not run yet, so the row is still present but without a
    // value.
    std::optional<std::string> last;
    if (c->last_schedule)
      last = fmt::format("{} ({})", time_text::format_timestamp(*c->last_schedule),
                         time_text::age_text(language, *c->last_schedule, now));
    blocks.push_back({"cronJobDetails",
                      "details-cj",
                      {{"schedule", c->schedule},
                       {"suspended", std::string(i18n::tr(language, c->suspend ? "yes" : "no"))},
                       {"activeJobs", number(c->active)},
                       {"lastSchedule", last}}});
  }
  // A node without any role is shown as "worker", since Kubernetes does not require a role label
  // on nodes.
  if (const auto& n = o.node_details) {
    blocks.push_back({"nodeDetails",
                      "details-node",
                      {{"roles", n->roles.empty() ? std::string("worker") : joined(n->roles)},
                       {"version", n->version},
                       {"internalIp", n->internal_ip},
                       {"osImage", n->os_image},
                       {"kernelVersion", n->kernel_version},
                       {"containerRuntime", n->container_runtime}}});
  }
  if (const auto& v = o.pv_details) {
    blocks.push_back({"persistentVolume",
                      "details-pv",
                      {{"capacity", v->capacity},
                       {"accessModes", joined(v->access_modes)},
                       {"reclaimPolicy", v->reclaim_policy},
                       {"storageClass", v->storage_class},
                       {"claim", v->claim_ref}}});
  }
  // This block and the secret's carry no title key. Both give the number of data entries, and no
  // names or contents.
  if (const auto& m = o.configmap_details)
    blocks.push_back({std::nullopt, "details-cm", {{"columnData", number(m->data_count)}}});
  if (const auto& s = o.secret_details) {
    blocks.push_back({std::nullopt,
                      "details-secret",
                      {{"type", s->secret_type}, {"columnData", number(s->data_count)}}});
  }
  return blocks;
}

ContainerLine container_line(i18n::Language language, const ContainerSummary& c) {
  ContainerLine line;
  line.health = c.ready
                    ? HealthClass::Good
                    : objects_model::status_health(c.state_reason ? *c.state_reason : "Waiting");
  line.name = c.name;
  line.state = c.state_reason ? *c.state_reason : c.state;
  // Left unset at zero restarts, so an undisturbed container has no such text. A count of 3 gives
  // "3" followed by the translated word.
  if (c.restart_count >= 1)
    line.restarts = fmt::format("{} {}", c.restart_count, i18n::tr(language, "restarts"));
  return line;
}

// Starts from the pod's own moments and adds the recorded ones that are missing. Where both know a
// moment, the pod's own version stays, with its reason, message and exit code.
std::vector<PodMoment> merge_pod_moments(const std::vector<PodMoment>& own,
                                         const std::vector<PodMoment>& recorded) {
  std::vector<PodMoment> out = own;
  // What was recorded before this pod was created happened to an earlier pod
  // of the same name (a StatefulSet's pod made again, a pod applied again).
  std::optional<std::int64_t> created;
  // If no creation moment is found, or its time cannot be read, `created` stays empty and no
  // recorded moment is left out for its age.
  for (const auto& m : own)
    if (m.kind == PodMomentKind::Created) created = time_text::parse_timestamp(m.at);
  for (const auto& m : recorded) {
    if (created) {
      const auto at = time_text::parse_timestamp(m.at);
      // Only a moment that is surely older is skipped. With a pod created at 10:00:00, one
      // recorded at 09:59:59 goes, while one at 10:00:00 or with an unreadable time is kept.
      if (at && *at < *created) continue;
    }
    // Looks through `out`, not `own`, so a moment recorded twice is also added only once. The
    // container is part of the comparison because two containers of a pod can start in the same
    // second.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const PodMoment& o) {
      return o.at == m.at && o.kind == m.kind && o.container == m.container;
    });
    if (!seen) out.push_back(m);
  }
  // Times are compared as text, which follows real time only as long as all stamps share one
  // format and zone. At equal times the declaration order of `PodMomentKind` decides, so
  // reordering that enum changes the timeline. The stable sort keeps the pod's own moments ahead
  // of recorded ones that tie on both.
  std::stable_sort(out.begin(), out.end(), [](const PodMoment& a, const PodMoment& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.kind < b.kind;
  });
  return out;
}

// Chooses the translated text and the health class for one moment. A container moment that names
// no container shows "-" in its place.
TimelineLabel pod_timeline_label(i18n::Language language, const PodMoment& m) {
  const std::string container = m.container ? *m.container : "-";
  auto plain = [&](std::string_view key, HealthClass h) {
    return TimelineLabel{std::string(i18n::tr(language, key)), h};
  };
  switch (m.kind) {
    case PodMomentKind::Created:
      return plain("podTimelineCreated", HealthClass::Neutral);
    case PodMomentKind::Unschedulable:
      return plain("podTimelineUnschedulable", HealthClass::Progressing);
    case PodMomentKind::Scheduled:
      return plain("podTimelineScheduled", HealthClass::Neutral);
    case PodMomentKind::ContainerStarted:
      return {i18n::tr_args(language, m.init ? "podTimelineInitStarted" : "podTimelineStarted",
                            {{"container", container}}),
              HealthClass::Neutral};
    case PodMomentKind::ContainerExited:
      // Without a code the exit is not claimed to be a clean one.
      if (!m.exit_code)
        return {i18n::tr_args(language, "podTimelineExitedNoCode", {{"container", container}}),
                HealthClass::Neutral};
      // Code 0 counts as good and any other as bad, for example 137 after a SIGKILL.
      return {i18n::tr_args(language, "podTimelineExited",
                            {{"container", container}, {"code", std::to_string(*m.exit_code)}}),
              *m.exit_code == 0 ? HealthClass::Good : HealthClass::Bad};
    case PodMomentKind::Initialized:
      return plain("podTimelineInitialized", HealthClass::Neutral);
    case PodMomentKind::Ready:
      return plain("podTimelineReady", HealthClass::Good);
    case PodMomentKind::NotReady:
      return plain("podTimelineNotReady", HealthClass::Progressing);
    case PodMomentKind::Deleting:
      return plain("podTimelineDeleting", HealthClass::Neutral);
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so compilers
  // can warn when a new kind is added without a label.
  return plain("podTimelineCreated", HealthClass::Neutral);
}

// Makes one row per moment, in the given order. Offsets count from the front element, so the list
// must be sorted with the earliest moment first.
std::vector<TimelineRow> pod_timeline_rows(i18n::Language language,
                                           const std::vector<PodMoment>& moments) {
  std::vector<TimelineRow> rows;
  std::string previous_date;
  // The empty check comes first because `front()` on an empty vector is undefined.
  const std::optional<std::int64_t> first =
      moments.empty() ? std::nullopt : time_text::parse_timestamp(moments.front().at);
  for (const auto& m : moments) {
    TimelineRow row;
    std::string full = time_text::format_timestamp(m.at);
    auto space = full.find(' ');
    // The date is left out when it equals that of the row above: after a row of 2024-05-01, the
    // text "2024-05-01 10:05:00" is cut to "10:05:00". A text without a space is shown whole.
    row.time = space != std::string::npos && full.substr(0, space) == previous_date
                   ? full.substr(space + 1)
                   : full;
    // The first ten characters of an ISO stamp are its date. A shorter stamp clears the remembered
    // date, so the next row shows its own in full.
    previous_date = m.at.size() >= 10 ? m.at.substr(0, 10) : std::string();
    auto at = time_text::parse_timestamp(m.at);
    // Only offsets from a first moment that reads mean anything.
    if (at && first && m.at != moments.front().at)
      row.offset = "+" + time_text::age_text(language, moments.front().at, *at);
    row.label = pod_timeline_label(language, m);
    if (m.reason && m.message)
      row.detail = *m.reason + ": " + *m.message;
    else if (m.reason)
      row.detail = *m.reason;
    else if (m.message)
      row.detail = *m.message;
    // The message alone, without the reason that `detail` may put in front of it; empty when there
    // is none.
    row.hover = m.message.value_or("");
    // Keeps the stamp as received, since `time` may have lost its date.
    row.stamp = m.at;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quillfen::objects
