/*
 * Turns Kubernetes JSON objects into plain facts, and those facts into one status naming the most
 * useful cause. The readers are tolerant: a member that is absent or of the wrong type counts as
 * not there, so an odd object gives fewer facts instead of an exception. explain_status then
 * weighs the Deployment, the APIService, the pods and the collected messages in a fixed order, and
 * the first cause that fits wins. The rest serves the steps around it: error wording, the patch
 * that adds the insecure flag, and a text form of the status. Nothing here keeps state between
 * calls.
 */
#include "core/metrics_server/diagnosis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/json_member.hpp"
#include "core/text.hpp"

namespace quillfen::metrics_server {

using json_member::member;
using nlohmann::json;

namespace {

// A null pointer and a value that is not a string both give none, so callers need no type check of
// their own.
std::optional<std::string> text_of(const json* j) {
  if (j && j->is_string()) return j->get<std::string>();
  return std::nullopt;
}

// The reference form starts a path at a whole object and the pointer form continues it, which lets
// calls nest as at(at(o, "spec"), "service").
const json* at(const json& o, std::string_view a) { return member(&o, a); }
const json* at(const json* o, std::string_view a) { return member(o, a); }

// Values that are not strings are skipped and anything but an object gives an empty map. The map's
// key order is what makes selector_text stable.
std::map<std::string, std::string> string_map(const json* j) {
  std::map<std::string, std::string> out;
  if (!j || !j->is_object()) return out;
  for (const auto& [k, v] : j->items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

// Null for a value that is not an array, so a caller that got a pointer can loop over it directly.
const json* array_at(const json* o, std::string_view key) {
  const json* a = member(o, key);
  return a && a->is_array() ? a : nullptr;
}

// Folds A to Z and leaves other bytes as they are, so the result does not depend on the locale and
// UTF-8 text stays intact.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

// Three tests must agree: a certificate phrase, a sign that the line is about scraping a kubelet,
// and no sign of an image pull. "Failed to scrape node: x509: ..." passes, while "Failed to pull
// image: x509: ..." is a registry's certificate and does not. The line is folded first, so the
// words listed here must be lower case.
bool accepts_certificate_line(std::string_view line) {
  const std::string l = lower_ascii(line);
  return contains_any(l, {"x509:", "cannot validate certificate", "failed to verify certificate"}) &&
         contains_any(l, {"scrape", ":10250", "kubelet", "node="}) &&
         !contains_any(l, {"pull", "registry"});
}

// Lines split at line feeds; a carriage return before one belongs to no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the text, which must outlive them. "a\r\nb" gives "a" and "b"; an empty
  // text gives one empty line, and a text ending in a line feed gives an empty last line.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

ApiServiceFacts apiservice_facts(const json& object) {
  ApiServiceFacts f;
  if (const json* svc = at(at(object, "spec"), "service")) {
    auto ns = text_of(at(svc, "namespace"));
    auto name = text_of(at(svc, "name"));
    // Half a reference is dropped: without both strings the service stays unset.
    if (ns && name) f.service = std::pair{*ns, *name};
  }
  if (const json* conds = array_at(at(object, "status"), "conditions")) {
    for (const auto& c : *conds) {
      auto type = text_of(at(c, "type"));
      // The first condition of type "Available" decides and the loop stops there.
      if (!type || *type != "Available") continue;
      f.reason = text_of(at(c, "reason"));
      f.message = text_of(at(c, "message"));
      // A status of "False" or "Unknown" is stored as false, and a missing one leaves the value
      // unset. explain_status treats both as not available.
      if (auto st = text_of(at(c, "status"))) f.available = *st == "True";
      break;
    }
  }
  return f;
}

bool is_metrics_server_deployment(const std::optional<std::string>& name,
                                  const std::map<std::string, std::string>& labels,
                                  const std::optional<std::string>& service_name) {
  // Both names must be present, so two absent names do not count as a match. This admits a
  // Deployment with an unusual name when the given service has the same one.
  if (service_name && name && *name == *service_name) return true;
  if (name && *name == kName) return true;
  auto label_is = [&](const char* key) {
    auto it = labels.find(key);
    return it != labels.end() && it->second == kName;
  };
  return label_is("k8s-app") || label_is("app.kubernetes.io/name");
}

bool is_metrics_server_deployment(const json& deployment,
                                  const std::optional<std::string>& service_name) {
  const json* meta = at(deployment, "metadata");
  return is_metrics_server_deployment(text_of(at(meta, "name")), string_map(at(meta, "labels")),
                                      service_name);
}

// The pointer refers into the deployment passed in and is valid as long as that object is alive
// and unchanged.
const json* metrics_server_container(const json& deployment) {
  const json* containers = array_at(at(at(at(deployment, "spec"), "template"), "spec"), "containers");
  if (!containers || containers->empty()) return nullptr;
  for (const auto& c : *containers)
    if (auto n = text_of(at(c, "name")); n && *n == kName) return &c;
  return &(*containers)[0];
}

DeploymentFacts deployment_facts(const json& deployment, const std::string& ns) {
  DeploymentFacts d;
  d.namespace_ = ns;
  const json* meta = at(deployment, "metadata");
  d.name = text_of(at(meta, "name")).value_or("");
  // Arguments and image come from the container that metrics_server_container picks, so the flag
  // is looked for in the same container the switch changes.
  if (const json* c = metrics_server_container(deployment)) {
    if (const json* args = array_at(c, "args"))
      for (const auto& a : *args)
        if (a.is_string()) d.args.push_back(a.get<std::string>());
    d.image = text_of(at(c, "image"));
  }
  // Kubernetes leaves readyReplicas out when it is zero; the field then keeps its default.
  if (const json* r = at(at(deployment, "status"), "readyReplicas"); r && r->is_number_integer())
    d.ready_replicas = r->get<std::int32_t>();
  auto labels = string_map(at(meta, "labels"));
  auto managed = labels.find("app.kubernetes.io/managed-by");
  d.helm = managed != labels.end() && managed->second == "Helm";
  return d;
}

// The pairs are joined without any escaping, and an empty map gives an empty text.
std::string selector_text(const std::map<std::string, std::string>& match_labels) {
  std::string out;
  for (const auto& [k, v] : match_labels) {
    if (!out.empty()) out += ',';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

std::string deployment_selector(const json& deployment) {
  return selector_text(string_map(at(at(at(deployment, "spec"), "selector"), "matchLabels")));
}

MetricsServerPod pod_facts(const json& pod) {
  MetricsServerPod p;
  p.name = text_of(at(at(pod, "metadata"), "name")).value_or("");
  const json* status = at(pod, "status");
  if (const json* statuses = array_at(status, "containerStatuses")) {
    for (const auto& cs : *statuses) {
      const json* waiting = at(at(cs, "state"), "waiting");
      auto reason = text_of(at(waiting, "reason"));
      // "ContainerCreating" is an ordinary stage of starting, so it is passed over. The first
      // container with another reason, such as ImagePullBackOff, speaks for the pod.
      if (!reason || *reason == "ContainerCreating") continue;
      p.waiting_reason = reason;
      p.waiting_message = text_of(at(waiting, "message"));
      break;
    }
  }
  // The flags make the first condition of each type count, even if a later one repeats the type.
  bool ready_seen = false, scheduled_seen = false;
  if (const json* conds = array_at(status, "conditions")) {
    for (const auto& c : *conds) {
      auto type = text_of(at(c, "type"));
      if (!type) continue;
      auto st = text_of(at(c, "status"));
      if (*type == "Ready" && !ready_seen) {
        ready_seen = true;
        p.ready = st && *st == "True";
      } else if (*type == "PodScheduled" && !scheduled_seen) {
        scheduled_seen = true;
        // An absent message is stored as an empty text, because explain_status takes the presence
        // of the value, not its content, as the sign of an unschedulable pod.
        if (st && *st == "False") p.unschedulable = text_of(at(c, "message")).value_or("");
      }
    }
  }
  return p;
}

std::vector<std::string> warning_messages(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    auto type = text_of(at(e, "type"));
    auto message = text_of(at(e, "message"));
    if (type && *type == "Warning" && message) out.push_back(*message);
  }
  return out;
}

std::string read_error(std::string_view what, const kube::Error& error) {
  // The status is tested before its message is read; a 403 without one falls through to the
  // general wording.
  if (error.kind == kube::ErrorKind::Api && error.status && error.code() == 403)
    return fmt::format("forbidden to read {}: {}", what, error.status->message);
  return fmt::format("cannot read {}: {}", what, error.to_string());
}

std::string write_error(std::string_view what, const kube::Error& error) {
  if (error.kind == kube::ErrorKind::Api && error.status && error.code() == 403)
    return fmt::format("forbidden to change {}: {}", what, error.status->message);
  // A conflict is the expected answer when the resource version sent by insecure_patch_body is out
  // of date. The text needs nothing from the status, so its presence is not tested.
  if (error.kind == kube::ErrorKind::Api && error.code() == 409)
    return fmt::format("{} was changed by someone else meanwhile; refresh and try again", what);
  return fmt::format("cannot change {}: {}", what, error.to_string());
}

// Gives a copy of the line, so the hit stays valid after the text behind the views is gone.
std::optional<std::string> classify_failure(const std::vector<std::string_view>& lines) {
  for (auto line : lines)
    if (accepts_certificate_line(line)) return std::string(text::trim(line));
  return std::nullopt;
}

std::optional<std::string> classify_failure_in(const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (auto hit = classify_failure(lines_of(t))) return hit;
  return std::nullopt;
}

// A digest is cut off first, since it has a colon of its own: "repo/ms:v0.7.1@sha256:ab" gives
// "v0.7.1". A slash after the last colon means that the colon belongs to a port, so "host:5000/ms"
// gives none.
std::optional<std::string> image_version(std::string_view image) {
  if (auto at_sign = image.find('@'); at_sign != std::string_view::npos)
    image = image.substr(0, at_sign);
  auto colon = image.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view tag = image.substr(colon + 1);
  if (tag.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(tag);
}

// The order of the checks is the diagnosis: concrete evidence from messages and pods comes before
// the general APIService reason, and "starting" is what remains. Moving a check changes which
// cause the user sees when several hold.
MetricsServerStatus explain_status(const MetricsServerFacts& facts) {
  const auto& D = facts.deployment;
  const auto& A = facts.api_service;
  if (!D && !A) return Missing{};
  Found found;
  if (D) {
    found.namespace_ = D->namespace_;
    found.name = D->name;
    if (D->image) found.version = image_version(*D->image);
    found.insecure_tls = std::find(D->args.begin(), D->args.end(), kInsecureFlag) != D->args.end();
    found.helm = D->helm;
  } else if (A->service) {
    found.namespace_ = A->service->first;
    found.name = A->service->second;
  }
  const bool available = A && A->available.value_or(false);
  // With a Deployment, an available APIService is not enough and a ready replica is needed too.
  // Without one, the APIService alone decides, as the server may run in some other form.
  if (D ? (available && D->ready_replicas > 0) : available) return Ready{found};

  auto not_ready = [&](NotReadyCause c) { return NotReady{found, std::move(c)}; };
  // With the flag already set, kubelet certificates are not verified, so a matching line must be
  // an old one and blaming it would offer a switch that is already on.
  if (!found.insecure_tls)
    if (auto line = classify_failure_in(facts.messages))
      return not_ready(cause::KubeletCertificate{*line});
  for (const auto& p : facts.pods)
    if (p.waiting_reason) return not_ready(cause::Waiting{*p.waiting_reason, p.waiting_message});
  for (const auto& p : facts.pods)
    if (p.unschedulable) return not_ready(cause::Unschedulable{*p.unschedulable});
  if (D && facts.pods.empty()) return not_ready(cause::NoPod{});
  // Past this point the APIService is present: with a Deployment this line has returned otherwise,
  // and without one the first check has. The reads through A below rely on that.
  if (D && !A) return not_ready(cause::ApiServiceMissing{});
  const bool any_ready =
      std::any_of(facts.pods.begin(), facts.pods.end(), [](const auto& p) { return p.ready; });
  // A ready pod behind an unavailable APIService means the fault lies between the two, so the
  // APIService's own reason is passed on.
  if (any_ready || !D) return not_ready(cause::ApiService{A->reason, A->message});
  return not_ready(cause::Starting{});
}

std::optional<std::vector<std::string>> with_insecure_flag(const std::vector<std::string>& args) {
  // None tells the caller that no change is needed, which keeps the flag from being added twice.
  if (std::find(args.begin(), args.end(), kInsecureFlag) != args.end()) return std::nullopt;
  auto out = args;
  out.emplace_back(kInsecureFlag);
  return out;
}

// A strategic merge patch matches containers by name and replaces the args list whole. The other
// containers stay untouched, but the caller must pass the full list, not just the new flag.
json insecure_patch_body(const std::string& container, std::vector<std::string> args,
                         const std::string& resource_version) {
  // json::array keeps the single container in a list; the surrounding brace pairs become objects.
  json body = {{"spec",
                {{"template",
                  {{"spec", {{"containers", json::array({{{"name", container}, {"args", args}}})}}}}}}}};
  // With an empty resource version the patch goes without one, and the server then has no version
  // to compare.
  if (!resource_version.empty()) body["metadata"] = {{"resourceVersion", resource_version}};
  return body;
}

// ---- the status's words ----------------------------------------------------

namespace {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Keeps an absent value, None, distinct from an empty one, Some("").
std::string opt(const std::optional<std::string>& s) {
  return s ? fmt::format("Some({})", debug_quoted(*s)) : "None";
}

std::string found_text(const Found& f) {
  return fmt::format("Found {{ namespace: {}, name: {}, version: {}, insecure_tls: {}, helm: {} }}",
                     debug_quoted(f.namespace_), debug_quoted(f.name), opt(f.version), f.insecure_tls, f.helm);
}

// One overload for each cause: std::visit does not compile if a new alternative has none.
struct CauseText {
  std::string operator()(const cause::KubeletCertificate& c) const {
    return fmt::format("KubeletCertificate({})", debug_quoted(c.line));
  }
  std::string operator()(const cause::Waiting& c) const {
    return fmt::format("Waiting {{ reason: {}, message: {} }}", debug_quoted(c.reason), opt(c.message));
  }
  std::string operator()(const cause::Unschedulable& c) const {
    return fmt::format("Unschedulable({})", debug_quoted(c.message));
  }
  std::string operator()(const cause::NoPod&) const { return "NoPod"; }
  std::string operator()(const cause::ApiService& c) const {
    return fmt::format("ApiService {{ reason: {}, message: {} }}", opt(c.reason), opt(c.message));
  }
  std::string operator()(const cause::ApiServiceMissing&) const { return "ApiServiceMissing"; }
  std::string operator()(const cause::Starting&) const { return "Starting"; }
};

struct StatusText {
  std::string operator()(const Ready& r) const { return fmt::format("Ready({})", found_text(r.found)); }
  std::string operator()(const NotReady& n) const {
    return fmt::format("NotReady({}, {})", found_text(n.found), std::visit(CauseText{}, n.cause));
  }
  std::string operator()(const Missing&) const { return "Missing"; }
  std::string operator()(const Unknown& u) const { return fmt::format("Unknown({})", debug_quoted(u.message)); }
};

}  // namespace

std::string debug_text(const MetricsServerStatus& status) { return std::visit(StatusText{}, status); }

// The pointer refers into the status and must not outlive it. Missing and Unknown carry no such
// facts and give null.
const Found* found_of(const MetricsServerStatus& status) {
  if (const auto* r = std::get_if<Ready>(&status)) return &r->found;
  if (const auto* n = std::get_if<NotReady>(&status)) return &n->found;
  return nullptr;
}

bool is_kubelet_certificate(const MetricsServerStatus& status) {
  const auto* n = std::get_if<NotReady>(&status);
  return n && std::holds_alternative<cause::KubeletCertificate>(n->cause);
}

const char* method_name(InstallMethod method) {
  return method == InstallMethod::Helm ? "Helm" : "Manifest";
}

std::string error_text(const InstallError& error) {
  if (const auto* t = std::get_if<install_error::ToolAbsent>(&error))
    return fmt::format("{} is not installed on this computer", t->program);
  if (const auto* f = std::get_if<install_error::Failed>(&error))
    return fmt::format("Installation failed: {}", f->message);
  // std::get throws on any other alternative, so a new kind of error needs its own branch above
  // this line.
  const auto& p = std::get<install_error::AlreadyPresent>(error);
  return fmt::format("metrics-server already runs as {}/{}: nothing was installed", p.namespace_,
                     p.name);
}

}  // namespace quillfen::metrics_server
