/*
 * Gathers what a cluster reports about one object and lays it out as a single Markdown text.
 * build_diagnostic_bundle obtains the client and hands it to bundle_with_client, which fetches the
 * object and then passes one growing string by reference through the section writers: events, pod
 * or workload details, owner chain. The writers that read the cluster are coroutines awaited one
 * at a time, so sections land in call order and the string needs no lock. JSON is read through
 * optional lookups, with fallback texts for gaps. Address masking and then the length cut run
 * last, over the finished string.
 */
#include "core/ai/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/ai/error.hpp"
#include "core/ai/json_read.hpp"
#include "core/ai/target.hpp"
#include "core/bounded_text.hpp"
#include "core/cluster/client.hpp"
#include "core/object_yaml/text.hpp"
#include "core/redact/redact.hpp"
#include "core/text.hpp"

namespace quillfen::ai {

namespace {

using nlohmann::json;
using namespace json_read;

// A number that is absent prints as 0, so a ReplicaSet status without readyReplicas reads
// "ready=0" instead of leaving a gap in the line.
std::string whole_text(const json& obj, std::initializer_list<std::string_view> keys) {
  return std::to_string(whole_at(obj, keys).value_or(0));
}

// A time stamp as the API wrote it, shown as RFC 3339 UTC when it reads.
std::string stamp_text(const std::string& raw) {
  if (auto t = k8s_time::parse_rfc3339(raw)) return k8s_time::format_rfc3339(*t);
  return raw;
}

// Free text from the cluster, safe to send: valid UTF-8, credentials masked.
std::string outside(std::string_view raw) {
  return redact::scrub_text(bounded_text::valid_utf8(raw));
}

std::string error_of(const kube::Error& e) {
  return redact::scrub_text(bounded_text::cut(e.to_string()));
}

// Strips blanks from the end only; leading indentation of a log's first line survives. The
// characters are listed by hand, so the result does not depend on the locale.
std::string trim_end(std::string_view s) {
  while (!s.empty()) {
    const char c = s.back();
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v') break;
    s.remove_suffix(1);
  }
  return std::string(s);
}

// Backslash, comma and equals sign are syntax in a Kubernetes field selector, so each gets a
// backslash in front: "a=b,c" becomes "a\=b\,c". Unescaped, a comma in a name would end the term
// and start another one.
std::string escape_selector_value(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == ',' || c == '=') out += '\\';
    out += c;
  }
  return out;
}

// Init containers come first, then the regular ones, and both the status lines and the log
// sections of append_pod_sections follow this order. A list that is absent or not an array adds
// nothing, so the result may be empty. The entries are copies.
std::vector<json> status_list(const json& pod) {
  std::vector<json> out;
  for (auto list : {"initContainerStatuses", "containerStatuses"})
    if (const json* l = at(pod, {"status", list}); l && l->is_array())
      for (const auto& s : *l) out.push_back(s);
  return out;
}

// A container state holds one of running, waiting or terminated; the first one present as an
// object decides the text. An empty or missing state gives "unknown".
std::string state_text(const json& status) {
  if (const json* running = at(status, {"state", "running"}); running && running->is_object()) {
    auto started = text_at(*running, {"startedAt"});
    return "running since " + (started ? stamp_text(*started) : std::string("unknown"));
  }
  if (const json* waiting = at(status, {"state", "waiting"}); waiting && waiting->is_object()) {
    auto message = text_at(*waiting, {"message"});
    return fmt::format("waiting (reason: {}, message: {})",
                       outside(text_at(*waiting, {"reason"}).value_or("unknown")),
                       message ? outside(*message) : std::string("none"));
  }
  if (const json* done = at(status, {"state", "terminated"}); done && done->is_object()) {
    // The signal is kept optional because absence means something here: it prints "none", whereas
    // a missing exit code prints 0.
    auto signal = whole_at(*done, {"signal"});
    auto message = text_at(*done, {"message"});
    return fmt::format("terminated (reason: {}, exit code: {}, signal: {}, message: {})",
                       outside(text_at(*done, {"reason"}).value_or("unknown")),
                       whole_text(*done, {"exitCode"}),
                       signal ? std::to_string(*signal) : std::string("none"),
                       message ? outside(*message) : std::string("none"));
  }
  return "unknown";
}

// What could not be read as a pod, or nothing when it reads.
std::optional<std::string> pod_shape_problem(const json& pod) {
  if (!pod.is_object()) return "the object is not a JSON object";
  // Absent and null parts pass, since a fresh pod may have no status yet. For example "status":
  // null is accepted, while "status": [] gives "status is not an object".
  for (auto key : {"metadata", "spec", "status"})
    if (const json* v = member(pod, key); v && !v->is_object() && !v->is_null())
      return fmt::format("{} is not an object", key);
  for (auto list : {"initContainerStatuses", "containerStatuses"})
    if (const json* v = at(pod, {"status", list}); v && !v->is_array() && !v->is_null())
      return fmt::format("status.{} is not a list", list);
  return std::nullopt;
}

// Ownership is matched by uid, not by name: an object deleted and created again under the same
// name has a new uid, so leftovers of the old one do not match. Any one matching reference is
// enough.
bool owned_by(const json& object, const std::vector<std::string>& uids) {
  const json* refs = at(object, {"metadata", "ownerReferences"});
  if (!refs || !refs->is_array()) return false;
  for (const auto& ref : *refs) {
    auto uid = text_at(ref, {"uid"});
    if (uid && std::find(uids.begin(), uids.end(), *uid) != uids.end()) return true;
  }
  return false;
}

// A log tail as read ("previous " names the restarted instance's).
void append_log(std::string& text, const kube::Result<std::string>& log, std::string_view which) {
  // The error case has to be tested first, because the two branches after it dereference the
  // result. The last branch trims the tail and adds one newline, so the next heading starts on its
  // own line however the log ended.
  if (!log)
    text += fmt::format("({}logs unavailable: {})\n", which, error_of(log.error()));
  else if (text::trim(*log).empty())
    text += fmt::format("(no {}log output)\n", which);
  else
    text += outside(trim_end(*log)) + "\n";
}

// Keeps Ready and the types ending in "Pressure", such as MemoryPressure and DiskPressure; others,
// such as NetworkUnavailable, are left out of the bundle.
bool node_condition_shown(const std::string& type) {
  return type == "Ready" || (type.size() >= 8 && type.ends_with("Pressure"));
}

// The last field marks the resource as namespaced.
kube::Resource replica_sets() {
  return kube::Resource{"apps", "v1", "replicasets", "ReplicaSet", true};
}

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per character
// when the text is valid UTF-8. "é" is the bytes C3 A9: C3 counts, A9 does not, so the result is
// 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Stops at the first byte of the character after the wanted ones, so the continuation bytes of the
// last wanted character are included. For "aéb" and 2 characters it passes a, C3 and A9 and stops
// at b, returning 3. A text with fewer characters gives its whole size.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  std::size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      if (seen == chars) break;
      ++seen;
    }
  }
  return pos;
}

std::string truncate_bundle(std::string text) {
  if (char_count(text) <= kBundleChars) return text;
  // Room for the note is taken out of the limit first, so the cut text and the note together come
  // to exactly kBundleChars characters. This relies on the note being shorter than the limit.
  text.resize(prefix_bytes(text, kBundleChars - char_count(kTruncatedNote)));
  text += kTruncatedNote;
  return text;
}

std::string object_yaml_section(std::string_view kind, const json& object) {
  // Redaction edits in place, so it works on a copy; the caller still needs the object's own uid,
  // status and owner references for the later sections. It must run before the YAML is written.
  json copy = object;
  redact::redact_object_for_ai(kind, copy);
  std::string out = "\n## Object (YAML, managedFields removed, secrets redacted)\n```yaml\n";
  // The values are already masked by the redaction, which keeps their sizes.
  auto yaml = object_yaml::to_yaml(copy, true);
  if (yaml) {
    out += *yaml;
    if (!out.ends_with('\n')) out += '\n';
  } else {
    // The failure line goes inside the fence, which is closed below on both paths; an open fence
    // would swallow the sections that follow.
    out += fmt::format("(YAML unavailable: {})\n", yaml.error());
  }
  out += "```\n";
  return out;
}

std::optional<k8s_time::Instant> event_instant(const json& event) {
  for (auto path : {std::initializer_list<std::string_view>{"lastTimestamp"},
                    std::initializer_list<std::string_view>{"series", "lastObservedTime"},
                    std::initializer_list<std::string_view>{"eventTime"},
                    std::initializer_list<std::string_view>{"firstTimestamp"}}) {
    // A stamp that is present but does not parse is passed over like a missing one. An event with
    // a null lastTimestamp and a valid eventTime is therefore dated by eventTime, unless its
    // series has a readable stamp.
    if (auto raw = text_at(event, path))
      if (auto t = k8s_time::parse_rfc3339(*raw)) return t;
  }
  return std::nullopt;
}

std::string event_time_text(const json& event) {
  auto t = event_instant(event);
  return t ? k8s_time::format_rfc3339(*t) : std::string("unknown");
}

void sort_and_keep_events(std::vector<json>& events) {
  // Each time is parsed once up front and sorted with its event's index, so the comparisons
  // neither parse again nor move JSON values around.
  std::vector<std::pair<std::optional<k8s_time::Instant>, std::size_t>> keys;
  keys.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) keys.emplace_back(event_instant(events[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    // When at least one time is unknown, a goes first only if a alone has a time. Two unknown
    // times compare as equal, which keeps the ordering valid for the sort and leaves them in their
    // listed order.
    if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
    return *a.first > *b.first;
  });
  std::vector<json> kept;
  // Every index occurs once in keys, so no event is moved from twice. Events beyond the limit are
  // released when the vector is replaced.
  for (std::size_t i = 0; i < keys.size() && kept.size() < kEventsKept; ++i)
    kept.push_back(std::move(events[keys[i].second]));
  events = std::move(kept);
}

kube::Task<std::expected<std::vector<json>, std::string>> list_object_events(
    kube::Client client, std::string name, std::string kind, std::optional<std::string> ns) {
  kube::ListParams params;
  params.field_selector = "involvedObject.name=" + escape_selector_value(name) +
                          ",involvedObject.kind=" + escape_selector_value(kind);
  // Read in pages and keep only the newest, so a noisy object costs no
  // more memory than a page.
  params.limit = 500;
  std::vector<json> kept;
  // The page cap bounds the loop even if the server keeps handing out tokens: 100 pages of 500
  // make at most 50,000 events read.
  for (int page = 0; page < 100; ++page) {
    auto list = co_await client.list(kube::resources::events(), ns, params);
    // An error on any page, not just the first, ends the listing and gives up the events kept so
    // far.
    if (!list)
      co_return std::unexpected(
          fmt::format("Failed to list events for '{}': {}", name, error_of(list.error())));
    for (auto& item : list->items) kept.push_back(std::move(item));
    // Cutting after each page loses nothing: an event outside the newest 20 so far cannot return
    // to the newest 20 once more are added. With full pages, at most 20 + 500 events are held at a
    // time.
    sort_and_keep_events(kept);
    if (list->continue_token.empty()) break;
    params.continue_token = std::move(list->continue_token);
  }
  co_return kept;
}

void events_section(std::string& text, std::string_view heading, const std::vector<json>& events) {
  text += fmt::format("\n## {}\n", heading);
  if (events.empty()) {
    text += "(no events found)\n";
    return;
  }
  for (const auto& e : events) {
    auto message = text_at(e, {"message"});
    // Fields left out get neutral values: type Normal, reason Unknown, and a count of 1, since an
    // event that exists happened at least once.
    text += fmt::format("- [{}] {} {} (x{}): {}\n", event_time_text(e),
                        outside(text_at(e, {"type"}).value_or("Normal")),
                        outside(text_at(e, {"reason"}).value_or("Unknown")),
                        whole_at(e, {"count"}).value_or(1),
                        message ? outside(text::trim(*message)) : std::string("(no message)"));
  }
}

std::optional<std::string> waiting_reason_pair(const json& status) {
  auto reason = text_at(status, {"state", "waiting", "reason"});
  // A container that is not waiting, or waits without a reason, gives nothing and so stays out of
  // the summary line.
  if (!reason) return std::nullopt;
  return fmt::format("{}={}", text_at(status, {"name"}).value_or(""), *reason);
}

// Restarts are summed over the regular containers only; init containers are not looked at. Two
// containers with 2 and 1 restarts, the first one waiting, give "- pod web-1: phase=Running,
// restarts=3, waiting: app=CrashLoopBackOff".
std::string pod_summary_line(const json& pod) {
  std::int64_t restarts = 0;
  std::vector<std::string> waiting;
  if (const json* list = at(pod, {"status", "containerStatuses"}); list && list->is_array()) {
    for (const auto& s : *list) {
      restarts += whole_at(s, {"restartCount"}).value_or(0);
      if (auto pair = waiting_reason_pair(s)) waiting.push_back(std::move(*pair));
    }
  }
  std::string line = fmt::format("- pod {}: phase={}, restarts={}",
                                 text_at(pod, {"metadata", "name"}).value_or("<unnamed>"),
                                 text_at(pod, {"status", "phase"}).value_or("unknown"), restarts);
  if (!waiting.empty()) line += fmt::format(", waiting: {}", fmt::join(waiting, ", "));
  return line + "\n";
}

bool is_failing_pod(const json& pod) {
  auto phase = text_at(pod, {"status", "phase"});
  // The order of the tests matters: a missing phase counts as failing, and Succeeded has to leave
  // before the next test, which treats everything but Running as failing.
  if (!phase) return true;
  if (*phase == "Succeeded") return false;
  if (*phase != "Running") return true;
  const json* list = at(pod, {"status", "containerStatuses"});
  if (!list || !list->is_array()) return false;
  for (const auto& s : *list) {
    const json* ready = member(s, "ready");
    // A ready field that is missing or not a boolean counts as not ready. Below, a single restart
    // is enough even when the container is ready again, because its earlier crash may be the cause
    // looked for.
    if (!(ready && ready->is_boolean() && ready->get<bool>())) return true;
    if (whole_at(s, {"restartCount"}).value_or(0) >= 1) return true;
  }
  return false;
}

std::vector<json> keep_owned_pods(std::vector<json> pods, const std::vector<std::string>& uids) {
  std::vector<json> out;
  for (auto& p : pods)
    if (owned_by(p, uids)) out.push_back(std::move(p));
  return out;
}

// The text is taken by reference, so the caller must keep it alive until the task has finished;
// awaiting the call at once, as bundle_with_client does, ensures that. The pod is taken by value
// and lives in the coroutine's own frame across the reads.
kube::Task<void> append_pod_sections(std::string& text, kube::Client client, json pod,
                                     std::uint32_t tail) {
  if (auto problem = pod_shape_problem(pod)) {
    text += fmt::format("\n## Pod details\n(could not parse pod: {})\n", *problem);
    co_return;
  }
  const auto name = text_at(pod, {"metadata", "name"});
  const auto ns = text_at(pod, {"metadata", "namespace"});
  const std::vector<json> statuses = status_list(pod);
  // Logs can only be asked for by name and namespace. Without either, the status and log sections
  // are skipped, but the node section below is still written.
  if (name && ns) {
    text += fmt::format("\n## Container statuses for pod {}\n", *name);
    text += fmt::format("phase: {}\n", text_at(pod, {"status", "phase"}).value_or("unknown"));
    if (auto reason = text_at(pod, {"status", "reason"}))
      text += fmt::format("reason: {}\n", outside(*reason));
    if (auto message = text_at(pod, {"status", "message"}))
      text += fmt::format("message: {}\n", outside(*message));
    if (statuses.empty()) text += "(no container statuses reported)\n";
    for (const auto& s : statuses) {
      const json* ready = member(s, "ready");
      text +=
          fmt::format("- {}: ready={}, restarts={}, state={}\n", text_at(s, {"name"}).value_or(""),
                      ready && ready->is_boolean() && ready->get<bool>(),
                      whole_text(s, {"restartCount"}), state_text(s));
      if (const json* last = at(s, {"lastState", "terminated"}); last && last->is_object())
        text += fmt::format("  last termination: reason={}, exit code={}\n",
                            outside(text_at(*last, {"reason"}).value_or("unknown")),
                            whole_text(*last, {"exitCode"}));
    }
    for (const auto& s : statuses) {
      const std::string container = text_at(s, {"name"}).value_or("");
      const std::int64_t restarts = whole_at(s, {"restartCount"}).value_or(0);
      text += fmt::format("\n### Last {} log lines - container {}\n", tail, container);
      kube::LogParams params;
      params.container = container;
      params.tail_lines = tail;
      params.timestamps = true;
      auto log = co_await client.logs(*ns, *name, params);
      append_log(text, log, "");
      // Only a container that has restarted has a previous instance to read, so the second request
      // is left out for the others.
      if (restarts < 1) continue;
      text += fmt::format("\n### Previous instance logs - container {} (restarted {} times)\n",
                          container, restarts);
      // The same parameters are used again, so the previous instance's log has the same container,
      // tail length and time stamps.
      params.previous = true;
      auto previous = co_await client.logs(*ns, *name, params);
      append_log(text, previous, "previous ");
    }
  }
  const auto node_name = text_at(pod, {"spec", "nodeName"});
  if (!node_name) {
    text += "\n## Node\n(pod is not scheduled to a node)\n";
    co_return;
  }
  // Nodes are cluster-scoped, hence no namespace.
  auto node = co_await client.get(kube::resources::nodes(), std::nullopt, *node_name);
  if (!node) {
    text += fmt::format("\n## Node {}\n(node details unavailable: {})\n", *node_name,
                        error_of(node.error()));
    co_return;
  }
  text += fmt::format("\n## Node {} conditions\n", *node_name);
  const json* conditions = at(*node, {"status", "conditions"});
  if (!conditions || !conditions->is_array() || conditions->empty()) {
    text += "(no conditions reported)\n";
    co_return;
  }
  for (const auto& c : *conditions) {
    const std::string type = text_at(c, {"type"}).value_or("");
    if (!node_condition_shown(type)) continue;
    auto reason = text_at(c, {"reason"});
    auto message = text_at(c, {"message"});
    text += fmt::format("- {}: {} (reason: {}, message: {})\n", type,
                        text_at(c, {"status"}).value_or(""),
                        reason ? outside(*reason) : std::string("none"),
                        message ? outside(*message) : std::string("none"));
  }
}

kube::Task<void> append_workload_sections(std::string& text, kube::Client client, std::string kind,
                                          std::string ns, std::string uid) {
  // The uids a pod's owner may have. StatefulSets and DaemonSets own their pods directly, so their
  // own uid is enough; a Deployment's pods belong to its ReplicaSets, whose uids are added below.
  std::vector<std::string> uids{uid};
  if (kind == "Deployment") {
    text += "\n## Owned ReplicaSets\n";
    auto sets = co_await client.list(replica_sets(), ns);
    // A failed list does not end the section: the pods are still listed, but matched against the
    // Deployment's own uid alone.
    if (!sets) {
      text += fmt::format("(ReplicaSets unavailable: {})\n", error_of(sets.error()));
    } else {
      // Kept apart from uids, which grows inside the loop, so that a ReplicaSet is accepted only
      // when the Deployment itself owns it.
      const std::vector<std::string> deployment{uid};
      bool any = false;
      for (const auto& rs : sets->items) {
        if (!owned_by(rs, deployment)) continue;
        any = true;
        text += fmt::format("- replicaset {}: replicas={}, ready={}\n",
                            text_at(rs, {"metadata", "name"}).value_or(""),
                            whole_text(rs, {"status", "replicas"}),
                            whole_text(rs, {"status", "readyReplicas"}));
        if (auto rs_uid = text_at(rs, {"metadata", "uid"})) uids.push_back(*rs_uid);
      }
      if (!any) text += "(no owned ReplicaSets found)\n";
    }
  }
  auto pods = co_await client.list(kube::resources::pods(), ns);
  if (!pods) {
    text += fmt::format("\n## Owned pods\n(pods unavailable: {})\n", error_of(pods.error()));
    co_return;
  }
  std::vector<json> owned = keep_owned_pods(std::move(pods->items), uids);
  text += "\n## Owned pods\n";
  if (owned.empty()) {
    text += "(no pods owned by this workload were found)\n";
    co_return;
  }
  for (std::size_t i = 0; i < owned.size() && i < kPodLines; ++i)
    text += pod_summary_line(owned[i]);
  // With 14 owned pods, ten lines are written, then "(4 further pods omitted)".
  if (owned.size() > kPodLines)
    text += fmt::format("({} further pods omitted)\n", owned.size() - kPodLines);
  std::size_t taken = 0;
  // Goes through all owned pods, not just those with a summary line, so a failing pod far down the
  // list still gets its events shown. The cap limits how many event listings one workload can
  // cost.
  for (const auto& p : owned) {
    if (taken == kFailingPodsWithEvents) break;
    if (!is_failing_pod(p)) continue;
    ++taken;
    auto pod_name = text_at(p, {"metadata", "name"});
    if (!pod_name) continue;
    auto events = co_await list_object_events(client, *pod_name, "Pod", ns);
    if (events)
      events_section(text, fmt::format("Events for failing pod {}", *pod_name), *events);
    else
      text += fmt::format("\n## Events for failing pod {}\n(unavailable: {})\n", *pod_name,
                          events.error());
  }
}

kube::Task<void> append_owner_chain(std::string& text, kube::Client client,
                                    std::optional<std::string> ns, json object) {
  text += "\n## Owner chain\n";
  int levels = 0;
  while (true) {
    const json* refs = at(object, {"metadata", "ownerReferences"});
    if (!refs || !refs->is_array() || refs->empty()) {
      if (levels == 0) text += "(no owner references; this is a root object)\n";
      co_return;
    }
    // Only the first reference is followed, which makes the result a single chain; the controller
    // flag is printed but does not influence the choice.
    const json ref = (*refs)[0];
    const std::string kind = text_at(ref, {"kind"}).value_or("");
    const std::string name = text_at(ref, {"name"}).value_or("");
    const json* controller = member(ref, "controller");
    text += fmt::format("- owned by {} {} (controller: {})\n", kind, name,
                        controller && controller->is_boolean() && controller->get<bool>());
    ++levels;
    auto [group, version] = split_api_version(text_at(ref, {"apiVersion"}).value_or(""));
    // The core group has no name and lives under /api: "v1" is read from /api/v1, "apps/v1" from
    // /apis/apps/v1.
    const std::string list_path = group.empty() ? fmt::format("/api/{}", version)
                                                : fmt::format("/apis/{}/{}", group, version);
    // An owner reference gives a kind, but a read needs the plural name and the scope, so the
    // API's own resource list is asked for both. This also covers custom resources.
    auto served = co_await client.get_json(list_path);
    std::optional<kube::Resource> resource;
    std::string why;
    if (!served) {
      why = error_of(served.error());
    } else if (const json* list = member(*served, "resources"); list && list->is_array()) {
      for (const auto& r : *list) {
        auto plural = text_at(r, {"name"});
        // Names with a slash are subresources; "deployments/status" also reports the kind
        // Deployment and would otherwise be able to match in place of "deployments".
        if (!plural || plural->find('/') != std::string::npos || text_at(r, {"kind"}) != kind)
          continue;
        const json* namespaced = member(r, "namespaced");
        resource =
            kube::Resource{group, version, *plural, kind,
                           namespaced && namespaced->is_boolean() && namespaced->get<bool>()};
        break;
      }
    }
    if (!resource) {
      // An empty reason means the resource list was fetched but held no match, as opposed to a
      // failed request, whose error is already in why.
      if (why.empty())
        why = fmt::format("the API {} serves no kind {}",
                          group.empty() ? version : group + "/" + version, kind);
      text += fmt::format("  (cannot resolve {} to an API resource: {})\n", kind, why);
      co_return;
    }
    // A cluster-scoped owner (a Node, a custom resource without a namespace)
    // is read cluster-wide; a namespaced one in the object's namespace.
    std::optional<std::string> owner_ns = resource->namespaced ? ns : std::nullopt;
    auto owner = co_await client.get(*resource, owner_ns, name);
    if (!owner) {
      text += fmt::format("  (owner not readable: {})\n", error_of(owner.error()));
      co_return;
    }
    // refs points into the old object and is invalid from here on; the next round looks it up
    // again in the owner.
    object = std::move(*owner);
    // The level limit also ends the walk when owner references form a circle.
    if (levels == kOwnerLevels) {
      text += "(owner chain truncated)\n";
      co_return;
    }
  }
}

kube::Task<std::expected<std::string, std::string>> bundle_with_client(kube::Client client,
                                                                       ObjectTarget target,
                                                                       settings::AiConfig config) {
  // The target counts as namespaced exactly when it carries a namespace.
  const kube::Resource resource{target.group, target.version, target.plural, target.kind,
                                target.namespace_.has_value()};
  auto object = co_await client.get(resource, target.namespace_, target.name);
  // Nothing is sent, and the person is shown the server's own sentence, not
  // the client's whole text with the Status around it.
  if (!object)
    co_return std::unexpected(fmt::format("Failed to fetch {} '{}': {}", target.kind, target.name,
                                          redact::scrub_text(object.error().shown_text())));
  if (!object->is_object())
    co_return std::unexpected(
        fmt::format("Failed to serialize {}: the answer is not a JSON object", target.kind));
  std::string text = fmt::format(
      "# Kubernetes diagnostic bundle\n\ncontext: {}\nkind: {}\napiVersion: {}\nname: {}\n"
      "namespace: {}\n",
      target.context, target.kind, resource.api_version(), target.name,
      target.namespace_.value_or("(cluster-scoped)"));
  text += object_yaml_section(target.kind, *object);
  auto events = co_await list_object_events(client, target.name, target.kind, target.namespace_);
  if (events)
    events_section(text, "Events (newest first)", *events);
  else
    text += fmt::format("\n## Events\n(unavailable: {})\n", events.error());
  if (target.kind == "Pod") {
    // The object is copied here because the owner chain below still needs it; that call is its
    // last use and may move it.
    co_await append_pod_sections(text, client, *object, context_line_limit(config));
  } else if (target.kind == "Deployment" || target.kind == "StatefulSet" ||
             target.kind == "DaemonSet") {
    auto uid = text_at(*object, {"metadata", "uid"});
    // Both are needed: the namespace to list in and the uid to match owners by. If either is
    // missing, the workload sections are left out.
    if (target.namespace_ && uid)
      co_await append_workload_sections(text, client, target.kind, *target.namespace_, *uid);
  }
  co_await append_owner_chain(text, client, target.namespace_, std::move(*object));
  text += "\n## Question\nDiagnose the object above using only the data in this bundle.\n";
  // The last guard over the whole text: an address's password, whichever
  // part wrote the address (each part scrubbed its own texts, the object
  // section every string of the object). An address holds no blank, so
  // masking its password leaves the Markdown and the YAML as they were.
  redact::scrub_addresses_in_place(text);
  // The cut comes after the masking on purpose. Cutting first could split an address before its
  // "@", so that its password would no longer be recognised, and masking afterwards could change
  // the length again.
  co_return truncate_bundle(std::move(text));
}

kube::Task<std::expected<std::string, std::string>> build_diagnostic_bundle(
    ObjectTarget target, settings::AiConfig config) {
  auto client = co_await k8s_client::client_for_context(target.context);
  // Without a client there is nothing to read, so its error is returned as the whole result.
  if (!client) co_return std::unexpected(client.error());
  co_return co_await bundle_with_client(std::move(*client), std::move(target), std::move(config));
}

}  // namespace quillfen::ai
