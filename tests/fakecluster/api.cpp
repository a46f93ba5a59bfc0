// Request handling for everything that is not a stream: discovery, the
// verbs on objects, sub-resources, reviews and metrics.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/defaults.hpp"
#include "tests/fakecluster/events_api.hpp"
#include "tests/fakecluster/patch.hpp"
#include "tests/fakecluster/protobuf.hpp"
#include "tests/fakecluster/rbac.hpp"
#include "tests/fakecluster/tables.hpp"

namespace quillfen::fakecluster {
namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An object's labels without copying them.
const json& labels_of(const json& o) {
  static const json none = json::object();
  auto m = o.find("metadata");
  if (m == o.end() || !m->is_object()) return none;
  auto l = m->find("labels");
  return l == m->end() ? none : *l;
}

// events.k8s.io names its fields its own way; the store holds core events.
std::string field_selector_of(const HttpRequest& req, const ResourceType& type) {
  std::string text = req.param("fieldSelector");
  return type.group == kEventsGroup ? events_v1_field_selector(text) : text;
}

// A body as the store keeps it: events.k8s.io events become core events.
json stored_form(const ResourceType& type, json body) {
  if (type.group != kEventsGroup || !body.is_object()) return body;
  return event_from_events_v1(body);
}

bool wants_table(const HttpRequest& req) {
  return req.accept.find("as=Table") != std::string::npos;
}

// What an Accept header without a Table asks a GET to answer, as a real API
// server negotiates it: the first media range it can give wins. A range with
// `as` names a form of meta.k8s.io: PartialObjectMetadataList for a list,
// PartialObjectMetadata for one object (versions v1 and v1beta1); a range
// without one, the objects themselves. A header of nothing but forms the
// server cannot give is refused with 406.
enum class AnswerForm { Objects, Metadata, Refused };

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

AnswerForm answer_form(std::string_view accept, bool list) {
  if (trimmed(accept).empty()) return AnswerForm::Objects;
  const std::string_view metadata = list ? "PartialObjectMetadataList" : "PartialObjectMetadata";
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    std::string_view as, group, version;
    const auto semi = range.find(';');
    std::string_view media = trimmed(range.substr(0, semi));
    std::string_view rest = semi == std::string_view::npos ? std::string_view{} : range.substr(semi + 1);
    while (!rest.empty()) {
      const auto next = rest.find(';');
      std::string_view param = trimmed(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
      const auto eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      const auto key = param.substr(0, eq), value = param.substr(eq + 1);
      if (key == "as") as = value;
      if (key == "g") group = value;
      if (key == "v") version = value;
    }
    if (media != "application/json" && media != "application/yaml" && media != "*/*" &&
        media != "application/*" && media != "application/vnd.kubernetes.protobuf")
      continue;
    if (as.empty()) return AnswerForm::Objects;
    if (as == metadata && group == "meta.k8s.io" && (version == "v1" || version == "v1beta1"))
      return AnswerForm::Metadata;
  }
  return AnswerForm::Refused;
}

ApiError not_acceptable() {
  return status_for_code(406, "NotAcceptable",
                         "only the following media types are accepted: application/json, "
                         "application/yaml, application/vnd.kubernetes.protobuf");
}

// An object as PartialObjectMetadata: its metadata alone.
json metadata_only(const json& o) {
  json out = {{"apiVersion", "meta.k8s.io/v1"}, {"kind", "PartialObjectMetadata"}};
  auto m = o.find("metadata");
  out["metadata"] = m == o.end() ? json::object() : *m;
  return out;
}

struct ContinueToken {
  std::int64_t rv = 0;
  std::string start;
};

std::string encode_continue(std::int64_t rv, const std::string& key) {
  return base64_encode(json{{"v", "meta.k8s.io/v1"}, {"rv", rv}, {"start", key}}.dump());
}

std::optional<ContinueToken> decode_continue(const std::string& token) {
  auto raw = base64_decode(token);
  if (!raw) return std::nullopt;
  auto j = json::parse(*raw, nullptr, false);
  if (!j.is_object() || !j.contains("rv") || !j.contains("start")) return std::nullopt;
  return ContinueToken{j["rv"].get<std::int64_t>(), j["start"].get<std::string>()};
}

Result<json> parse_body(const HttpRequest& req) {
  // The fake speaks JSON and YAML only; a real server also takes protobuf,
  // and clients fall back to JSON on 415.
  if (req.content_type.find("protobuf") != std::string::npos)
    if (auto decoded = decode_protobuf(req.body)) return *decoded;
  if (req.content_type.find("protobuf") != std::string::npos ||
      req.content_type.find("cbor") != std::string::npos)
    return std::unexpected(ApiError{
        415, "UnsupportedMediaType",
        fmt::format("the body of the request was in an unknown format - accepted media types "
                    "include: application/json, application/yaml (got {})",
                    req.content_type),
        json::object()});
  if (req.content_type.find("yaml") != std::string::npos) {
    auto docs = parse_yaml_documents(req.body);
    if (!docs) return std::unexpected(docs.error());
    if (docs->size() != 1) return std::unexpected(bad_request("the body must hold one object"));
    return (*docs)[0];
  }
  auto j = json::parse(req.body, nullptr, false);
  if (j.is_discarded())
    return std::unexpected(
        bad_request("the object provided is unrecognized (not a valid JSON document)"));
  return j;
}

std::string api_version_of(const std::string& group, const std::string& version) {
  return group.empty() ? version : group + "/" + version;
}

// CPU and memory quantities, as the metrics figures need them.
double parse_cpu(const std::string& q) {
  if (q.empty()) return 0;
  try {
    if (q.back() == 'm') return std::stod(q.substr(0, q.size() - 1)) / 1000.0;
    if (q.back() == 'n') return std::stod(q.substr(0, q.size() - 1)) / 1e9;
    return std::stod(q);
  } catch (...) {
    return 0;
  }
}

double parse_bytes(const std::string& q) {
  static const std::vector<std::pair<std::string, double>> units = {
      {"Ki", 1024.0}, {"Mi", 1048576.0}, {"Gi", 1073741824.0}, {"Ti", 1099511627776.0},
      {"k", 1e3},     {"M", 1e6},        {"G", 1e9},           {"T", 1e12}};
  try {
    for (const auto& [u, f] : units)
      if (q.size() > u.size() && q.ends_with(u))
        return std::stod(q.substr(0, q.size() - u.size())) * f;
    return q.empty() ? 0 : std::stod(q);
  } catch (...) {
    return 0;
  }
}

// The member `key` of an object, or an empty object: read without copying
// what is there (`json::value` copies the whole member).
const json& member_or_empty(const json& o, const char* key) {
  static const json empty = json::object();
  if (!o.is_object()) return empty;
  auto it = o.find(key);
  return it == o.end() ? empty : *it;
}

std::string quantity_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

// Only a running container uses anything: metrics-server and the kubelet
// leave out those that wait (crash-looping, pulling) or have ended. A pod
// put in without any container status (test set-up) counts as running.
bool container_running(const json& pod, const std::string& name) {
  const json& st = member_or_empty(pod, "status");
  auto statuses = st.find("containerStatuses");
  if (statuses == st.end() || !statuses->is_array() || statuses->empty()) return true;
  for (const auto& cs : *statuses) {
    if (!cs.is_object()) continue;
    auto n = cs.find("name");
    if (n != cs.end() && n->is_string() && n->get_ref<const std::string&>() == name)
      return member_or_empty(cs, "state").contains("running");
  }
  return false;
}

// A pod metrics-server reports: running, with at least one running container.
bool has_usage(const json& pod) {
  const json& status = member_or_empty(pod, "status");
  auto phase = status.find("phase");
  if (phase == status.end() || !phase->is_string() ||
      phase->get_ref<const std::string&>() != "Running")
    return false;
  const json& containers = member_or_empty(member_or_empty(pod, "spec"), "containers");
  if (!containers.is_array()) return false;
  for (const auto& c : containers)
    if (c.is_object() && container_running(pod, c.value("name", ""))) return true;
  return false;
}

std::atomic<long long> held_usage_period{-1};

long long usage_period() {
  if (const long long held = held_usage_period.load(); held >= 0) return held;
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         2;
}

// A stable number in [0,1) from a name and the current two minutes, so
// figures change slowly as a real cluster's do.
double wobble(const std::string& name) {
  std::size_t h = std::hash<std::string>{}(name + std::to_string(usage_period()));
  return static_cast<double>(h % 1000) / 1000.0;
}

// OpenAPI v3, as much as clients read of it: which group versions there are,
// and for each kind a PATCH operation that takes fieldValidation (so kubectl
// leaves validation to the server).
std::optional<json> openapi_v3(const Resources& resources, const std::string& gv, bool metrics) {
  std::map<std::string, std::vector<const ResourceType*>> by_gv;
  for (const auto& t : resources.all()) {
    if (!metrics && t.group == "metrics.k8s.io") continue;
    for (const auto& v : t.versions)
      by_gv[t.group.empty() ? "api/" + v : "apis/" + t.group + "/" + v].push_back(&t);
  }
  if (gv.empty()) {
    json paths = json::object();
    for (const auto& [k, types] : by_gv)
      paths[k] = {{"serverRelativeURL",
                   fmt::format("/openapi/v3/{}?hash={:016X}", k, std::hash<std::string>{}(k))}};
    return json{{"paths", paths}};
  }
  auto it = by_gv.find(gv);
  if (it == by_gv.end()) return std::nullopt;
  std::string version = gv.substr(gv.rfind('/') + 1);
  json paths = json::object();
  for (const ResourceType* t : it->second) {
    if (std::find(t->verbs.begin(), t->verbs.end(), "patch") == t->verbs.end()) continue;
    std::string path =
        "/" + gv + (t->namespaced ? "/namespaces/{namespace}/" : "/") + t->plural + "/{name}";
    paths[path] = {
        {"patch",
         {{"x-kubernetes-action", "patch"},
          {"x-kubernetes-group-version-kind",
           {{"group", t->group}, {"version", version}, {"kind", t->kind}}},
          {"parameters",
           {{{"name", "fieldValidation"}, {"in", "query"}, {"schema", {{"type", "string"}}}},
            {{"name", "fieldManager"}, {"in", "query"}, {"schema", {{"type", "string"}}}},
            {{"name", "dryRun"}, {"in", "query"}, {"schema", {{"type", "string"}}}}}},
          {"responses", {{"200", {{"description", "OK"}}}}}}}};
  }
  return json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0"}}},
              {"paths", paths},
              {"components", {{"schemas", json::object()}}}};
}

}  // namespace

void hold_usage_period(bool hold) {
  held_usage_period.store(-1);
  held_usage_period.store(hold ? usage_period() : -1);
}

void next_usage_period() { held_usage_period.store(usage_period() + 1); }

bool HttpRequest::param_true(const std::string& name) const {
  auto it = params.find(name);
  return it != params.end() && (it->second == "true" || it->second == "1");
}

std::string HttpRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

HttpReply json_reply(int status, const json& body) {
  HttpReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

HttpReply error_reply(const ApiError& e) {
  return json_reply(e.code, e.status());
}

namespace {

// What the apiserver answers for a path nothing serves.
HttpReply page_not_found() {
  HttpReply r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "404 page not found\n";
  return r;
}

}  // namespace

std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    auto amp = query.find('&', start);
    std::string part = query.substr(start, amp == std::string::npos ? amp : amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      std::string k = url_decode(part.substr(0, eq));
      std::string v = eq == std::string::npos ? "" : url_decode(part.substr(eq + 1));
      // Repeated keys (exec's command, port-forward's ports) are joined by NUL.
      if (out.contains(k))
        out[k] += std::string(1, '\0') + v;
      else
        out[k] = v;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

Route parse_route(const std::string& path) {
  Route r;
  if (path == "/openapi/v3" || path.starts_with("/openapi/v3/")) {
    r.kind = Route::Kind::OpenApi;
    r.rest = path.size() > 12 ? path.substr(12) : "";
    return r;
  }
  if (path == "/version" || path == "/version/") {
    r.kind = Route::Kind::Version;
    return r;
  }
  if (path == "/healthz" || path == "/livez" || path == "/readyz") {
    r.kind = Route::Kind::Health;
    return r;
  }
  auto segs = split_path(path);
  std::size_t i = 0;
  if (segs.empty()) return r;
  if (segs[0] == "api") {
    if (segs.size() == 1) {
      r.kind = Route::Kind::Api;
      return r;
    }
    r.version = segs[1];
    i = 2;
  } else if (segs[0] == "apis") {
    if (segs.size() == 1) {
      r.kind = Route::Kind::Apis;
      return r;
    }
    r.group = segs[1];
    if (segs.size() == 2) {
      r.kind = Route::Kind::ApiGroup;
      return r;
    }
    r.version = segs[2];
    i = 3;
  } else {
    return r;
  }
  std::vector<std::string> rest(segs.begin() + static_cast<long>(i), segs.end());
  if (rest.empty()) {
    r.kind = Route::Kind::ResourceList;
    return r;
  }
  r.kind = Route::Kind::Resource;
  if (rest[0] == "namespaces" && rest.size() >= 3 &&
      !(r.group.empty() && rest.size() == 3 && (rest[2] == "status" || rest[2] == "finalize"))) {
    r.ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  r.plural = rest[0];
  if (rest.size() > 1) r.name = rest[1];
  if (rest.size() > 2) r.sub = rest[2];
  for (std::size_t k = 3; k < rest.size(); ++k) r.rest += (k > 3 ? "/" : "") + rest[k];
  return r;
}

std::string FakeCluster::Impl::verb_of(const HttpRequest& req, const Route& route) {
  const std::string& m = req.method;
  if (m == "GET" || m == "HEAD") {
    if (route.name.empty()) return req.param_true("watch") ? "watch" : "list";
    if (route.sub == "exec" || route.sub == "portforward" || route.sub == "attach")
      return "create";  // the real server authorizes these upgrades as create
    return req.param_true("watch") ? "watch" : "get";
  }
  if (m == "POST") return "create";
  if (m == "PUT") return "update";
  if (m == "PATCH") return "patch";
  if (m == "DELETE") return route.name.empty() ? "deletecollection" : "delete";
  return "";
}

std::optional<ApiError> FakeCluster::Impl::authorize(const HttpRequest& req, const Route& route,
                                                     const User& user) const {
  if (route.kind != Route::Kind::Resource) return std::nullopt;
  Attributes a{verb_of(req, route), route.group, route.plural, route.sub, route.ns, route.name};
  if (req.method == "GET" && route.name.empty() && req.param_true("watch")) a.verb = "watch";
  // Reviews of one's own access are open to every authenticated user.
  if (route.group == "authorization.k8s.io" &&
      (route.plural == "selfsubjectaccessreviews" || route.plural == "selfsubjectrulesreviews"))
    return std::nullopt;
  if (route.group == "authentication.k8s.io" && route.plural == "selfsubjectreviews")
    return std::nullopt;
  if (permits(user, a)) return std::nullopt;
  return forbidden(user, a);
}

json FakeCluster::Impl::output(const ResourceType& type, json object,
                               const std::string& api_version) const {
  if (type.group == kEventsGroup) object = event_to_events_v1(object);
  object["apiVersion"] = api_version;
  object["kind"] = type.kind;
  return object;
}

Result<> FakeCluster::Impl::create_object(const ResourceType& type, const std::string& ns,
                                          json object) {
  if (!object.is_object()) return std::unexpected(bad_request("the body must be an object"));
  json& m = object["metadata"];
  if (!m.is_object()) m = json::object();
  if (type.namespaced) {
    std::string body_ns = m.value("namespace", "");
    if (!body_ns.empty() && !ns.empty() && body_ns != ns)
      return std::unexpected(bad_request(
          "the namespace of the provided object does not match the namespace sent on the request"));
    std::string target = ns.empty() ? body_ns : ns;
    if (target.empty()) target = "default";
    m["namespace"] = target;
    auto ns_type = find_type("", "v1", "namespaces");
    if (ns_type) {
      auto nso = store.get(*ns_type, "", target);
      if (!nso) return std::unexpected(not_found("", "namespaces", target));
      if (nso->value("status", json::object()).value("phase", "") == "Terminating")
        return std::unexpected(ApiError{
            403, "Forbidden",
            fmt::format("{} \"{}\" is forbidden: unable to create new content in namespace {} "
                        "because it is being terminated",
                        type.qualified(), m.value("name", ""), target),
            json{{"name", m.value("name", "")}, {"kind", type.plural}}});
    }
  }
  apply_defaults(type, object);
  auto stored = store.create(type, std::move(object));
  if (stored) after_change(type, *stored, false);
  return stored;
}

Result<> FakeCluster::Impl::delete_object(const ResourceType& type, const std::string& ns,
                                          const std::string& name, const json& opts) {
  auto current = store.get(type, ns, name);
  if (!current) return std::unexpected(not_found(type.group, type.plural, name));
  const json& pre = opts.value("preconditions", json::object());
  if (pre.contains("uid") && pre["uid"] != (*current)["metadata"].value("uid", ""))
    return std::unexpected(ApiError{
        409, "Conflict",
        fmt::format("Operation cannot be fulfilled on {} \"{}\": Precondition failed: UID in "
                    "precondition: {}, UID in object meta: {}",
                    type.qualified(), name, pre["uid"].get<std::string>(),
                    (*current)["metadata"].value("uid", "")),
        json{{"name", name}, {"kind", type.plural}}});
  if (pre.contains("resourceVersion") &&
      pre["resourceVersion"] != (*current)["metadata"].value("resourceVersion", ""))
    return std::unexpected(conflict(type.group, type.plural, name));
  std::string policy = opts.value("propagationPolicy", "");
  if (policy.empty() && opts.value("orphanDependents", false)) policy = "Orphan";
  if (policy.empty()) policy = "Background";
  if (policy != "Background" && policy != "Foreground" && policy != "Orphan")
    return std::unexpected(invalid("", "DeleteOptions", "", "propagationPolicy",
                                   "FieldValueNotSupported",
                                   fmt::format("Unsupported value: \"{}\": supported values: "
                                               "\"Foreground\", \"Background\", \"Orphan\"",
                                               policy)));
  std::string uid = (*current)["metadata"].value("uid", "");
  // Dependents keep living when orphaned: their owner references to this object go.
  if (policy == "Orphan") {
    std::shared_lock lock(types_mutex);
    for (const auto& t : resources.all()) {
      if (t.group == "metrics.k8s.io" || !t.namespaced) continue;
      for (auto& o : store.list(t, ns)) {
        auto refs = o["metadata"].value("ownerReferences", json::array());
        auto n = refs.size();
        json kept = json::array();
        for (const auto& r : refs)
          if (r.value("uid", "") != uid) kept.push_back(r);
        refs = kept;
        if (refs.size() == n) continue;
        o["metadata"]["ownerReferences"] = refs;
        o["metadata"].erase("resourceVersion");
        (void)store.update(t, o);
      }
    }
  }
  // Pods end gracefully; namespaces and foreground deletions first wait for
  // what they hold. The object stays, marked, until the controller ends it.
  long grace = opts.contains("gracePeriodSeconds") && opts["gracePeriodSeconds"].is_number()
                   ? opts["gracePeriodSeconds"].get<long>()
                   : -1;
  bool is_pod = type.group.empty() && type.plural == "pods";
  bool is_ns = type.group.empty() && type.plural == "namespaces";
  bool has_finalizers = !(*current)["metadata"].value("finalizers", json::array()).empty();
  if (is_pod && grace < 0)
    grace = (*current).value("spec", json::object()).value("terminationGracePeriodSeconds", 30L);
  bool graceful =
      (is_pod && grace > 0 && (*current).value("spec", json::object()).contains("nodeName")) ||
      is_ns || policy == "Foreground" || has_finalizers;
  if (graceful) {
    if ((*current)["metadata"].contains("deletionTimestamp")) return *current;
    auto r = store.modify(
        type, ns, name,
        [&](json o) -> Result<> {
          o["metadata"]["deletionTimestamp"] =
              rfc3339(std::chrono::system_clock::now() + std::chrono::seconds(std::max(0L, grace)));
          if (is_pod) o["metadata"]["deletionGracePeriodSeconds"] = grace;
          if (is_ns) o["status"]["phase"] = "Terminating";
          if (policy == "Foreground") {
            auto f = o["metadata"].value("finalizers", json::array());
            if (std::find(f.begin(), f.end(), "foregroundDeletion") == f.end())
              f.push_back("foregroundDeletion");
            o["metadata"]["finalizers"] = f;
          }
          o["metadata"].erase("resourceVersion");
          return o;
        },
        false, true);
    if (r && is_ns) {
      // Terminating namespaces also show it in status, written through /status.
      (void)store.modify(
          type, ns, name,
          [](json o) -> Result<> {
            o["status"]["phase"] = "Terminating";
            o["metadata"].erase("resourceVersion");
            return o;
          },
          true);
      r = store.get(type, ns, name).value_or(*r);
    }
    if (r) after_change(type, *r, false);
    return r;
  }
  auto gone_object = store.remove(type, ns, name);
  if (gone_object) after_change(type, *gone_object, true);
  return gone_object;
}

HttpReply FakeCluster::Impl::handle(const HttpRequest& req, const User& user) {
  Route route = parse_route(req.path);
  switch (route.kind) {
    case Route::Kind::Version:
      return json_reply(200, {{"major", "1"},
                              {"minor", "32"},
                              {"gitVersion", "v1.32.0"},
                              {"gitCommit", "0000000000000000000000000000000000000000"},
                              {"gitTreeState", "clean"},
                              {"buildDate", "2024-12-11T00:00:00Z"},
                              {"goVersion", "go1.23.3"},
                              {"compiler", "gc"},
                              {"platform", "linux/amd64"}});
    case Route::Kind::Health: {
      HttpReply r;
      r.content_type = "text/plain; charset=utf-8";
      r.body = "ok";
      return r;
    }
    case Route::Kind::Api:
      return json_reply(200, resources.api_versions(fmt::format("127.0.0.1:{}", 0)));
    case Route::Kind::Apis: {
      std::shared_lock lock(types_mutex);
      return json_reply(200, resources.group_list(options.metrics && metrics_registered));
    }
    case Route::Kind::ApiGroup: {
      std::shared_lock lock(types_mutex);
      const json groups = resources.group_list(options.metrics && metrics_registered);
      for (const auto& g : groups["groups"])
        if (g["name"] == route.group) {
          json out = g;
          out["kind"] = "APIGroup";
          out["apiVersion"] = "v1";
          return json_reply(200, out);
        }
      return error_reply(status_for_code(404, "", ""));
    }
    case Route::Kind::ResourceList: {
      if (route.group == "metrics.k8s.io" && options.metrics && metrics_registered &&
          !metrics_available)
        return error_reply(status_for_code(503, "ServiceUnavailable", ""));
      std::shared_lock lock(types_mutex);
      auto list =
          resources.resource_list(route.group, route.version, options.metrics && metrics_registered);
      if (!list) return error_reply(status_for_code(404, "", ""));
      return json_reply(200, *list);
    }
    case Route::Kind::OpenApi: {
      std::shared_lock lock(types_mutex);
      auto doc = openapi_v3(resources, route.rest, options.metrics && metrics_registered);
      if (!doc) return error_reply(status_for_code(404, "NotFound", ""));
      return json_reply(200, *doc);
    }
    case Route::Kind::NotFound:
      return page_not_found();
    case Route::Kind::Resource:
      break;
  }

  auto type_opt = find_type(route.group, route.version, route.plural);
  if (!type_opt || (!type_opt->namespaced && !route.ns.empty()))
    return error_reply(status_for_code(404, "NotFound", ""));
  const ResourceType& type = *type_opt;
  if (type.group == "metrics.k8s.io" && options.metrics && !metrics_registered)
    return page_not_found();
  if (type.group == "metrics.k8s.io" && (!options.metrics || !metrics_available))
    return error_reply(status_for_code(503, "ServiceUnavailable", ""));
  if (auto denied = authorize(req, route, user)) return error_reply(*denied);
  std::string verb = verb_of(req, route);
  if (std::find(type.verbs.begin(), type.verbs.end(), verb) == type.verbs.end() &&
      route.sub.empty())
    return error_reply(method_not_allowed());
  const std::string api_version = api_version_of(route.group, route.version);

  // Reviews: answered, never stored.
  if (type.group == "authorization.k8s.io" || type.group == "authentication.k8s.io") {
    auto body = parse_body(req);
    if (!body) return error_reply(body.error());
    json out;
    if (type.plural == "selfsubjectaccessreviews") {
      out = access_review([&](const Attributes& a) { return permits(user, a); }, *body);
    } else if (type.plural == "selfsubjectrulesreviews") {
      out = rules_review(with_stored_rules(*this, user), *body);
    } else if (type.plural == "selfsubjectreviews") {
      out = self_subject_review(user);
    } else {
      // A SubjectAccessReview asks about the user it names.
      const User subject = review_subject(*this, *body);
      out = access_review([&](const Attributes& a) { return permits(subject, a); }, *body);
    }
    out["apiVersion"] = api_version;
    out["kind"] = type.kind;
    return json_reply(201, out);
  }

  // metrics.k8s.io: figures computed from the pods and nodes in the store.
  if (type.group == "metrics.k8s.io") {
    auto pods_t = find_type("", "v1", "pods");
    auto nodes_t = find_type("", "v1", "nodes");
    auto sel = parse_label_selector(req.param("labelSelector"));
    if (!sel) return error_reply(sel.error());
    bool is_pod = type.plural == "pods";
    auto make = [&](const json& o) {
      json m = is_pod ? pod_metrics(o) : node_metrics(o);
      m["apiVersion"] = api_version;
      m["kind"] = type.kind;
      return m;
    };
    auto ok_obj = [&](const json& o) { return !is_pod || has_usage(o); };
    if (!route.name.empty()) {
      auto o = store.get(is_pod ? *pods_t : *nodes_t, route.ns, route.name);
      if (!o || !ok_obj(*o)) return error_reply(not_found(type.group, type.plural, route.name));
      return json_reply(200, make(*o));
    }
    // A slice of the objects at a time is copied under the store's lock and
    // its figures made and printed outside it: the whole list copied at once
    // held the lock for seconds at 100,000 pods, stalling every other request
    // meanwhile, and left its gigabyte or so of copies to the allocator each
    // time. The text is the one the list's value printed (members in order).
    constexpr std::size_t kSlice = 1000;
    const ResourceType& source = is_pod ? *pods_t : *nodes_t;
    HttpReply reply;
    reply.body = "{\"apiVersion\":" + json(api_version).dump() + ",\"items\":[";
    bool first = true;
    std::string after;
    for (;;) {
      std::vector<json> slice;
      slice.reserve(kSlice);
      store.scan(source, route.ns, after, [&](const std::string& key, const json& o) {
        if (slice.size() == kSlice) return false;
        slice.push_back(o);
        after = key;
        return true;
      });
      for (const auto& o : slice) {
        if (!ok_obj(o) || !sel->matches(o["metadata"].value("labels", json::object()))) continue;
        if (!first) reply.body += ',';
        first = false;
        reply.body += make(o).dump();
      }
      if (slice.size() < kSlice) break;
    }
    reply.body += "],\"kind\":" + json(type.kind + "List").dump() + ",\"metadata\":{}}";
    return reply;
  }

  // Sub-resources.
  if (!route.sub.empty()) {
    const SubResource* sub = type.sub(route.sub);
    if (!sub) return error_reply(status_for_code(404, "NotFound", ""));
    if (route.sub == "log") {
      auto plan = plan_logs(req, route);
      if (!plan) return error_reply(plan.error());
      HttpReply r;
      r.content_type = "text/plain";
      r.body = log_text(*plan);
      return r;
    }
    if (route.sub == "exec" || route.sub == "attach" || route.sub == "portforward") {
      // The pod and container are checked before the upgrade is.
      auto plan = plan_stream(req, route);
      if (!plan) return error_reply(plan.error());
      return error_reply(bad_request("Upgrade request required"));
    }
    if (route.sub == "proxy" && type.plural == "nodes") {
      if (!store.get(type, "", route.name)) return error_reply(not_found("", "nodes", route.name));
      if (route.rest == "stats/summary") {
        if (!options.metrics) return error_reply(status_for_code(503, "ServiceUnavailable", ""));
        return json_reply(200, node_summary(route.name));
      }
      if (route.rest == "healthz") {
        HttpReply r;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "ok";
        return r;
      }
      return error_reply(status_for_code(404, "NotFound", ""));
    }
    if (route.sub == "eviction" && req.method == "POST") {
      auto r = delete_object(type, route.ns, route.name, json::object());
      if (!r) return error_reply(r.error());
      return json_reply(201, success_status());
    }
    if (route.sub == "scale") {
      auto scale_of = [&](const json& o) {
        const json& spec = o.value("spec", json::object());
        return json{{"kind", "Scale"},
                    {"apiVersion", "autoscaling/v1"},
                    {"metadata",
                     {{"name", o["metadata"]["name"]},
                      {"namespace", o["metadata"].value("namespace", "")},
                      {"uid", o["metadata"]["uid"]},
                      {"resourceVersion", o["metadata"]["resourceVersion"]},
                      {"creationTimestamp", o["metadata"]["creationTimestamp"]}}},
                    {"spec", {{"replicas", spec.value("replicas", 1)}}},
                    {"status",
                     {{"replicas", o.value("status", json::object()).value("replicas", 0)},
                      {"selector", selector_text(spec.value("selector", json::object()))}}}};
      };
      if (req.method == "GET") {
        auto o = store.get(type, route.ns, route.name);
        if (!o) return error_reply(not_found(type.group, type.plural, route.name));
        return json_reply(200, scale_of(*o));
      }
      if (req.method != "PUT" && req.method != "PATCH") return error_reply(method_not_allowed());
      auto body = parse_body(req);
      if (!body) return error_reply(body.error());
      auto r = store.modify(type, route.ns, route.name, [&](json o) -> Result<> {
        json scale = scale_of(o);
        json next;
        if (req.method == "PUT") {
          next = *body;
          std::string want = next.value("metadata", json::object()).value("resourceVersion", "");
          if (!want.empty() && want != o["metadata"].value("resourceVersion", ""))
            return std::unexpected(conflict(type.group, type.plural, route.name));
        } else if (req.content_type.find("json-patch") != std::string::npos) {
          auto p = json_patch(scale, *body);
          if (!p) return std::unexpected(p.error());
          next = *p;
        } else {
          next = merge_patch(scale, *body);
        }
        json replicas = next.value("spec", json::object()).value("replicas", json());
        if (!replicas.is_number_integer() || replicas.get<long>() < 0)
          return std::unexpected(invalid("autoscaling", "Scale", route.name, "spec.replicas",
                                         "FieldValueInvalid",
                                         "Invalid value: must be greater than or equal to 0"));
        o["spec"]["replicas"] = replicas;
        o["metadata"].erase("resourceVersion");
        return o;
      });
      if (!r) return error_reply(r.error());
      after_change(type, *r, false);
      return json_reply(200, scale_of(*r));
    }
    if (route.sub != "status" && route.sub != "ephemeralcontainers")
      return error_reply(method_not_allowed());
  }
  bool status_only = route.sub == "status";

  // Lists and single objects.
  if (req.method == "GET" && route.name.empty()) {
    auto labels = parse_label_selector(req.param("labelSelector"));
    if (!labels) return error_reply(labels.error());
    auto fields = parse_field_selector(field_selector_of(req, type), type.kind);
    if (!fields) return error_reply(fields.error());
    std::size_t limit = 0;
    if (!req.param("limit").empty()) {
      try {
        long l = std::stol(req.param("limit"));
        limit = l > 0 ? static_cast<std::size_t>(l) : 0;
      } catch (...) {
        return error_reply(bad_request("limit must be a number"));
      }
    }
    std::int64_t list_rv = store.rv();
    std::string after;
    if (!req.param("continue").empty()) {
      auto token = decode_continue(req.param("continue"));
      if (!token)
        return error_reply(
            bad_request("continue key is not valid: the continue token is malformed"));
      if (token->rv < store.compacted()) {
        ApiError e = gone(
            "The provided continue parameter is too old to display a consistent list result. You "
            "can start a new list without the continue parameter, or use the continue token in "
            "this response to retrieve the remainder of the results. Continuing with the provided "
            "token results in an inconsistent list - objects that were created, modified, or "
            "deleted between the time the first chunk was returned and now may show up in the "
            "list.");
        json body = e.status();
        body["metadata"]["continue"] = encode_continue(store.rv(), token->start);
        return json_reply(410, body);
      }
      list_rv = token->rv;
      after = token->start;
    }
    bool filtered = !labels->requirements.empty() || !fields->terms.empty();
    std::string last_key;
    std::size_t taken = 0;
    bool more = false;
    auto select = [&](const std::string&, const json& o) {
      bool full = limit != 0 && taken >= limit;
      if (filtered && (!labels->matches(labels_of(o)) || !fields->matches(o)))
        return Store::ScanStep::Skip;
      if (full) {
        more = true;
        return Store::ScanStep::Stop;
      }
      ++taken;
      return Store::ScanStep::Take;
    };
    auto list_meta = [&] {
      json meta = {{"resourceVersion", std::to_string(list_rv)}};
      if (more) {
        meta["continue"] = encode_continue(list_rv, last_key);
        // Counting the rest only makes sense without a selector.
        if (!filtered) meta["remainingItemCount"] = store.count_after(type, route.ns, last_key);
      }
      return meta;
    };
    const AnswerForm form = wants_table(req) ? AnswerForm::Objects : answer_form(req.accept, true);
    if (form == AnswerForm::Refused) return error_reply(not_acceptable());
    if (form == AnswerForm::Metadata) {
      json items = json::array();
      store.scan(type, route.ns, after, [&](const std::string& key, const json& o) {
        auto step = select(key, o);
        if (step == Store::ScanStep::Take) {
          items.push_back(metadata_only(o));
          last_key = key;
        }
        return step != Store::ScanStep::Stop;
      });
      HttpReply r = json_reply(200, {{"kind", "PartialObjectMetadataList"},
                                     {"apiVersion", "meta.k8s.io/v1"},
                                     {"metadata", list_meta()},
                                     {"items", std::move(items)}});
      r.content_type = "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1";
      return r;
    }
    if (!wants_table(req) && !type.custom && type.stored_as.empty()) {
      // The store keeps each object's list text: the answer is those texts
      // joined. As an API server writes a list, its kind, version and
      // metadata (the continue token with it) come before the items, so a
      // client can ask for the next page from the first bytes.
      std::string items;
      store.scan_list_items(type, route.ns, after, select,
                            [&](const std::string& key, const std::string& text) {
                              if (!items.empty()) items += ',';
                              items += text;
                              last_key = key;
                            });
      HttpReply r;
      const std::string head = R"({"kind":)" + json(type.kind + "List").dump() +
                               R"(,"apiVersion":)" + json(api_version).dump() +
                               R"(,"metadata":)" + list_meta().dump() + R"(,"items":[)";
      r.body.reserve(head.size() + items.size() + 2);
      r.body += head;
      r.body += items;
      r.body += "]}";
      return r;
    }
    std::vector<json> items;
    store.scan(type, route.ns, after, [&](const std::string& key, const json& o) {
      auto step = select(key, o);
      if (step == Store::ScanStep::Take) {
        items.push_back(o);
        last_key = key;
      }
      return step != Store::ScanStep::Stop;
    });
    json meta = list_meta();
    if (wants_table(req)) {
      json t = make_table(type.kind, items, true, table_objects_of(req.param("includeObject")),
                          api_version);
      t["metadata"] = meta;
      return json_reply(200, t);
    }
    json arr = json::array();
    for (auto& o : items) {
      if (type.group == kEventsGroup) {
        // Items of a built-in kind's list carry no apiVersion and kind.
        arr.push_back(event_to_events_v1(o));
        continue;
      }
      o["apiVersion"] = api_version;
      arr.push_back(std::move(o));
    }
    return json_reply(200, {{"kind", type.kind + "List"},
                            {"apiVersion", api_version},
                            {"metadata", meta},
                            {"items", arr}});
  }

  if (req.method == "GET") {
    auto o = store.get(type, route.ns, route.name);
    if (!o) return error_reply(not_found(type.group, type.plural, route.name));
    if (wants_table(req)) {
      json t = make_table(type.kind, {*o}, true, table_objects_of(req.param("includeObject")),
                          api_version);
      t["metadata"] = {{"resourceVersion", (*o)["metadata"]["resourceVersion"]}};
      return json_reply(200, t);
    }
    const AnswerForm form = answer_form(req.accept, false);
    if (form == AnswerForm::Refused) return error_reply(not_acceptable());
    if (form == AnswerForm::Metadata) {
      HttpReply r = json_reply(200, metadata_only(*o));
      r.content_type = "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1";
      return r;
    }
    return json_reply(200, output(type, *o, api_version));
  }

  bool dry_run = req.param("dryRun") == "All";

  if (req.method == "POST") {
    if (!route.name.empty()) return error_reply(method_not_allowed());
    auto body = parse_body(req);
    if (!body) return error_reply(body.error());
    if (body->value("kind", type.kind) != type.kind)
      return error_reply(bad_request(fmt::format(
          "the API version in the data ({}) does not match the expected API version ({})",
          body->value("apiVersion", ""), api_version)));
    *body = stored_form(type, std::move(*body));
    if (dry_run) {
      json o = *body;
      o["metadata"]["namespace"] = route.ns;
      apply_defaults(type, o);
      return json_reply(201, output(type, o, api_version));
    }
    auto r = create_object(type, route.ns, *body);
    if (!r) return error_reply(r.error());
    return json_reply(201, output(type, *r, api_version));
  }

  if (req.method == "PUT") {
    auto body = parse_body(req);
    if (!body) return error_reply(body.error());
    std::string body_name = body->value("metadata", json::object()).value("name", "");
    if (body_name != route.name)
      return error_reply(bad_request(
          fmt::format("the name of the object ({}) does not match the name on the URL ({})",
                      body_name, route.name)));
    json o = stored_form(type, *body);
    if (type.namespaced) o["metadata"]["namespace"] = route.ns;
    if (!status_only) apply_defaults(type, o);
    if (dry_run) return json_reply(200, output(type, o, api_version));
    auto r = store.update(type, o, status_only);
    if (!r) return error_reply(r.error());
    after_change(type, *r, false);
    return json_reply(200, output(type, *r, api_version));
  }

  if (req.method == "PATCH") {
    const std::string& ct = req.content_type;
    bool apply = ct.starts_with("application/apply-patch");
    bool json_p = ct.starts_with("application/json-patch+json");
    bool merge = ct.starts_with("application/merge-patch+json");
    bool strategic = ct.starts_with("application/strategic-merge-patch+json");
    if (!apply && !json_p && !merge && !strategic) return error_reply(unsupported_media(ct));
    if (strategic && type.custom) return error_reply(unsupported_media(ct));
    std::string manager = req.param("fieldManager");
    if (apply && manager.empty())
      return error_reply(invalid("meta.k8s.io", "PatchOptions", "", "fieldManager",
                                 "FieldValueRequired",
                                 "Required value: is required for apply patch"));
    Result<json> body = apply ? [&]() -> Result<json> {
      auto docs = parse_yaml_documents(req.body);
      if (!docs) return std::unexpected(docs.error());
      if (docs->size() != 1) return std::unexpected(bad_request("the body must hold one object"));
      return (*docs)[0];
    }()
        : [&]() -> Result<json> {
            auto j = json::parse(req.body, nullptr, false);
            if (j.is_discarded())
              return std::unexpected(bad_request("the body of the request is not valid JSON"));
            return j;
          }();
    if (!body) return error_reply(body.error());
    auto managed_entry = [&](const char* op) {
      return json{{"manager", manager.empty() ? "unknown" : manager},
                  {"operation", op},
                  {"apiVersion", api_version},
                  {"time", now_rfc3339()},
                  {"fieldsType", "FieldsV1"},
                  {"fieldsV1", json::object()}};
    };
    auto apply_patch = [&](json current) -> Result<> {
      // A patch reads the object as the client does.
      if (type.group == kEventsGroup) current = event_to_events_v1(current);
      json next;
      if (json_p) {
        auto p = json_patch(current, *body);
        if (!p) return std::unexpected(p.error());
        next = *p;
      } else if (merge) {
        next = merge_patch(current, *body);
      } else {
        next = strategic_merge_patch(current, *body);
      }
      if (next.value("metadata", json::object()).value("name", "") != route.name)
        return std::unexpected(bad_request("metadata.name: the name cannot be changed by a patch"));
      if (apply || !manager.empty()) {
        auto mf = next["metadata"].value("managedFields", json::array());
        json kept = json::array();
        for (const auto& e : mf)
          if (e.value("manager", "") != manager) kept.push_back(e);
        mf = kept;
        mf.push_back(managed_entry(apply ? "Apply" : "Update"));
        next["metadata"]["managedFields"] = mf;
      }
      // A patch only checks the version when it names one.
      std::string want = body->is_object()
                             ? body->value("metadata", json::object()).value("resourceVersion", "")
                             : "";
      if (want.empty()) next["metadata"].erase("resourceVersion");
      next = stored_form(type, std::move(next));
      if (!status_only) apply_defaults(type, next);
      return next;
    };
    if (!store.get(type, route.ns, route.name)) {
      if (!apply) return error_reply(not_found(type.group, type.plural, route.name));
      json o = stored_form(type, *body);
      o["metadata"]["managedFields"] = json::array({managed_entry("Apply")});
      if (dry_run) return json_reply(201, output(type, o, api_version));
      auto r = create_object(type, route.ns, o);
      if (!r) return error_reply(r.error());
      return json_reply(201, output(type, *r, api_version));
    }
    if (dry_run) {
      auto cur = store.get(type, route.ns, route.name);
      auto r = apply_patch(*cur);
      if (!r) return error_reply(r.error());
      return json_reply(200, output(type, *r, api_version));
    }
    auto r = store.modify(type, route.ns, route.name, apply_patch, status_only);
    if (!r) return error_reply(r.error());
    after_change(type, *r, false);
    return json_reply(200, output(type, *r, api_version));
  }

  if (req.method == "DELETE") {
    json opts = json::object();
    if (!req.body.empty()) {
      auto b = json::parse(req.body, nullptr, false);
      if (b.is_object()) opts = b;
    }
    if (!req.param("propagationPolicy").empty())
      opts["propagationPolicy"] = req.param("propagationPolicy");
    if (!req.param("gracePeriodSeconds").empty()) {
      try {
        opts["gracePeriodSeconds"] = std::stol(req.param("gracePeriodSeconds"));
      } catch (...) {
      }
    }
    if (route.name.empty()) {
      auto labels = parse_label_selector(req.param("labelSelector"));
      if (!labels) return error_reply(labels.error());
      auto fields = parse_field_selector(field_selector_of(req, type), type.kind);
      if (!fields) return error_reply(fields.error());
      json items = json::array();
      for (const auto& o : store.list(type, route.ns)) {
        if (!labels->matches(o["metadata"].value("labels", json::object())) || !fields->matches(o))
          continue;
        auto r = delete_object(type, route.ns, o["metadata"]["name"], opts);
        if (r) items.push_back(*r);
      }
      return json_reply(200, {{"kind", type.kind + "List"},
                              {"apiVersion", api_version},
                              {"metadata", {{"resourceVersion", std::to_string(store.rv())}}},
                              {"items", items}});
    }
    if (dry_run) {
      auto o = store.get(type, route.ns, route.name);
      if (!o) return error_reply(not_found(type.group, type.plural, route.name));
      return json_reply(200, output(type, *o, api_version));
    }
    auto r = delete_object(type, route.ns, route.name, opts);
    if (!r) return error_reply(r.error());
    // Objects that linger (graceful pods, terminating namespaces, foreground
    // deletions) and those the real server returns whole come back whole;
    // the rest as a Status naming what went.
    bool lingers = (*r)["metadata"].contains("deletionTimestamp") &&
                   store.get(type, route.ns, route.name).has_value();
    bool returns_object = lingers || type.plural == "pods" || type.plural == "services" ||
                          type.plural == "namespaces" || type.custom;
    if (returns_object) return json_reply(200, output(type, *r, api_version));
    json details = {
        {"name", route.name}, {"kind", type.plural}, {"uid", (*r)["metadata"].value("uid", "")}};
    if (!type.group.empty()) details["group"] = type.group;
    return json_reply(200, success_status(details));
  }
  return error_reply(method_not_allowed());
}

Result<WatchPlan> FakeCluster::Impl::plan_watch(const HttpRequest& req, const Route& route) {
  auto type = find_type(route.group, route.version, route.plural);
  if (!type || (!type->namespaced && !route.ns.empty()))
    return std::unexpected(status_for_code(404, "NotFound", ""));
  WatchPlan plan;
  plan.type = *type;
  plan.ns = route.ns;
  plan.api_version = api_version_of(route.group, route.version);
  auto labels = parse_label_selector(req.param("labelSelector"));
  if (!labels) return std::unexpected(labels.error());
  plan.labels = *labels;
  std::string field_text = field_selector_of(req, *type);
  if (!route.name.empty()) field_text = "metadata.name=" + route.name;
  auto fields = parse_field_selector(field_text, type->kind);
  if (!fields) return std::unexpected(fields.error());
  plan.fields = *fields;
  plan.bookmarks = req.param_true("allowWatchBookmarks");
  plan.table = wants_table(req);
  plan.table_objects = table_objects_of(req.param("includeObject"));
  if (!req.param("timeoutSeconds").empty()) {
    try {
      plan.timeout = std::chrono::seconds(std::stol(req.param("timeoutSeconds")));
    } catch (...) {
    }
  }
  std::string rv_text = req.param("resourceVersion");
  if (rv_text.empty() || rv_text == "0") {
    plan.from_rv = store.rv();
    for (const auto& o : store.list(*type, route.ns)) {
      StoredEvent e{0, "ADDED", type->key(), o["metadata"].value("namespace", ""), o};
      if (watch_matches(plan, e)) plan.initial.push_back(std::move(e));
    }
    return plan;
  }
  std::int64_t rv = 0;
  try {
    rv = std::stoll(rv_text);
  } catch (...) {
    return std::unexpected(bad_request(fmt::format("invalid resource version: {}", rv_text)));
  }
  plan.from_rv = rv;
  if (rv < store.floor())
    plan.expired = gone(fmt::format("too old resource version: {} ({})", rv, store.floor() + 1));
  return plan;
}

bool FakeCluster::Impl::watch_matches(const WatchPlan& plan, const StoredEvent& e) const {
  if (e.resource != plan.type.key()) return false;
  if (!plan.ns.empty() && e.ns != plan.ns) return false;
  return plan.labels.matches(labels_of(e.object)) && plan.fields.matches(e.object);
}

std::string FakeCluster::Impl::watch_line(const WatchPlan& plan, const std::string& type,
                                          const json& object, bool first) const {
  json o;
  if (plan.table) {
    o = make_table(plan.type.kind, {object}, first, plan.table_objects, plan.api_version);
    o["metadata"] = {{"resourceVersion", object["metadata"].value("resourceVersion", "")}};
  } else {
    o = output(plan.type, object, plan.api_version);
  }
  return json{{"type", type}, {"object", o}}.dump() + "\n";
}

std::string FakeCluster::Impl::bookmark_line(const WatchPlan& plan, std::int64_t rv) const {
  json o = {
      {"kind", plan.type.kind},
      {"apiVersion", plan.api_version},
      {"metadata", {{"resourceVersion", std::to_string(rv)}, {"creationTimestamp", nullptr}}}};
  return json{{"type", "BOOKMARK"}, {"object", o}}.dump() + "\n";
}

json FakeCluster::Impl::pod_metrics(const json& pod) const {
  std::string key =
      pod["metadata"].value("namespace", "") + "/" + pod["metadata"].value("name", "");
  const json& figures = member_or_empty(member_or_empty(scenario, "metrics"), "pods");
  json containers = json::array();
  const json& declared = member_or_empty(member_or_empty(pod, "spec"), "containers");
  for (const auto& c : declared.is_array() ? declared : json::array()) {
    std::string cname = c.value("name", "");
    if (!container_running(pod, cname)) continue;
    const json& res = member_or_empty(c, "resources");
    const json& req_ = member_or_empty(res, "requests");
    double cpu = parse_cpu(quantity_of(req_.value("cpu", json("50m"))));
    double mem = parse_bytes(quantity_of(req_.value("memory", json("64Mi"))));
    double w = wobble(key + cname);
    double cpu_use = cpu * (0.3 + 0.6 * w);
    double mem_use = mem * (0.5 + 0.4 * w);
    json usage = {{"cpu", fmt::format("{}n", static_cast<long long>(cpu_use * 1e9))},
                  {"memory", fmt::format("{}Ki", static_cast<long long>(mem_use / 1024))}};
    if (figures.contains(key)) {
      const json& f = figures[key];
      // A figure {raw: TEXT} is sent as it stands (a broken metrics adapter's
      // text); any other is a quantity.
      for (const char* name : {"cpu", "memory"}) {
        if (!f.contains(name)) continue;
        const json& given = f[name];
        if (given.is_object() && given.contains("raw")) usage[name] = quantity_of(given["raw"]);
        else if (name == std::string_view("cpu"))
          usage[name] = fmt::format("{}n", static_cast<long long>(parse_cpu(quantity_of(given)) * 1e9));
        else
          usage[name] = fmt::format("{}Ki", static_cast<long long>(parse_bytes(quantity_of(given)) / 1024));
      }
    }
    containers.push_back({{"name", cname}, {"usage", std::move(usage)}});
  }
  return {{"metadata",
           {{"name", pod["metadata"]["name"]},
            {"namespace", pod["metadata"].value("namespace", "")},
            {"labels", pod["metadata"].value("labels", json::object())},
            {"creationTimestamp", now_rfc3339()}}},
          {"timestamp", now_rfc3339()},
          {"window", "15s"},
          {"containers", containers}};
}

json FakeCluster::Impl::node_metrics(const json& node) const {
  std::string name = node["metadata"].value("name", "");
  double cpu = 0.2, mem = 512.0 * 1048576;
  auto pods_t = find_type("", "v1", "pods");
  store.scan_pods_on_node(*pods_t, name, [&](const std::string&, const json& p) {
    if (!has_usage(p)) return true;
    json m = pod_metrics(p);
    for (const auto& c : m["containers"]) {
      cpu += parse_cpu(c["usage"]["cpu"].get<std::string>());
      mem += parse_bytes(c["usage"]["memory"].get<std::string>());
    }
    return true;
  });
  const json& figures = member_or_empty(member_or_empty(scenario, "metrics"), "nodes");
  if (figures.contains(name)) {
    if (figures[name].contains("cpu")) cpu = parse_cpu(quantity_of(figures[name]["cpu"]));
    if (figures[name].contains("memory")) mem = parse_bytes(quantity_of(figures[name]["memory"]));
  }
  return {{"metadata",
           {{"name", name},
            {"labels", node["metadata"].value("labels", json::object())},
            {"creationTimestamp", now_rfc3339()}}},
          {"timestamp", now_rfc3339()},
          {"window", "20s"},
          {"usage",
           {{"cpu", fmt::format("{}n", static_cast<long long>(cpu * 1e9))},
            {"memory", fmt::format("{}Ki", static_cast<long long>(mem / 1024))}}}};
}

// Cumulative traffic counters as a kubelet reports them: each pod sends and
// receives at a steady rate of its own (from its name), counted from a fixed
// origin, so two readings some seconds apart give that rate.
static json pod_network_figures(const json& pod, const std::string& now) {
  const std::string name = pod["metadata"].value("name", "");
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  const auto seconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() -
                                 1700000000);
  const std::uint64_t rx_rate = 200 + h % 60000, tx_rate = 100 + (h >> 20) % 20000;
  const json eth0 = {{"name", "eth0"},
                     {"rxBytes", rx_rate * seconds},
                     {"rxErrors", 0},
                     {"txBytes", tx_rate * seconds},
                     {"txErrors", 0}};
  json figures = eth0;
  figures["time"] = now;
  figures["interfaces"] = json::array({eth0});
  return figures;
}

json FakeCluster::Impl::node_summary(const std::string& node_name) const {
  auto nodes_t = find_type("", "v1", "nodes");
  auto node = store.get(*nodes_t, "", node_name);
  json nm = node_metrics(*node);
  std::string now = now_rfc3339();
  auto nanocores = [](const std::string& q) { return static_cast<long long>(parse_cpu(q) * 1e9); };
  auto bytes = [](const std::string& q) { return static_cast<long long>(parse_bytes(q)); };
  double cap_mem = parse_bytes(quantity_of(node->value("status", json::object())
                                               .value("capacity", json::object())
                                               .value("memory", json("8Gi"))));
  long long used_mem = bytes(nm["usage"]["memory"]);
  json pods = json::array();
  auto pods_t = find_type("", "v1", "pods");
  store.scan_pods_on_node(*pods_t, node_name, [&](const std::string&, const json& p) {
    if (!has_usage(p)) return true;
    json pm = pod_metrics(p);
    json containers = json::array();
    long long pcpu = 0, pmem = 0;
    for (const auto& c : pm["containers"]) {
      long long cc = nanocores(c["usage"]["cpu"]), cmem = bytes(c["usage"]["memory"]);
      pcpu += cc;
      pmem += cmem;
      containers.push_back(
          {{"name", c["name"]},
           {"startTime", p["metadata"].value("creationTimestamp", now)},
           {"cpu", {{"time", now}, {"usageNanoCores", cc}}},
           {"memory", {{"time", now}, {"usageBytes", cmem}, {"workingSetBytes", cmem}}}});
    }
    pods.push_back({{"podRef",
                     {{"name", p["metadata"]["name"]},
                      {"namespace", p["metadata"].value("namespace", "")},
                      {"uid", p["metadata"].value("uid", "")}}},
                    {"startTime", p["metadata"].value("creationTimestamp", now)},
                    {"containers", containers},
                    {"cpu", {{"time", now}, {"usageNanoCores", pcpu}}},
                    {"memory", {{"time", now}, {"usageBytes", pmem}, {"workingSetBytes", pmem}}},
                    {"ephemeral-storage",
                     {{"time", now}, {"usedBytes", 40960}, {"capacityBytes", 100LL << 30}}},
                    {"network", pod_network_figures(p, now)}});
    return true;
  });
  long long cap_fs = 100LL << 30;
  return {{"node",
           {{"nodeName", node_name},
            {"startTime", node->value("metadata", json::object()).value("creationTimestamp", now)},
            {"cpu", {{"time", now}, {"usageNanoCores", nanocores(nm["usage"]["cpu"])}}},
            {"memory",
             {{"time", now},
              {"usageBytes", used_mem},
              {"workingSetBytes", used_mem},
              {"availableBytes", static_cast<long long>(cap_mem) - used_mem}}},
            {"fs",
             {{"time", now},
              {"capacityBytes", cap_fs},
              {"usedBytes", cap_fs / 4},
              {"availableBytes", cap_fs - cap_fs / 4}}}}},
          {"pods", pods}};
}

}  // namespace quillfen::fakecluster
