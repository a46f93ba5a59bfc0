/*
 * Keeps the EndpointSlices in the fake cluster's store in step with its Services, pods and nodes.
 * A store listener notes in mutex-guarded marks which namespaces changed, or that all of them need
 * a look; a later sync takes those marks, reads the store afresh and works through the namespaces
 * Service by Service. For one Service it works out the endpoints wanted, fits them into the slices
 * already there, then creates, modifies or removes slices. A per-thread flag makes the listener
 * pass over the controller's own slice writes, so one sync does not cause the next.
 */
#include "tests/fakecluster/endpoint_slices.hpp"

#include <mutex>
#include <set>
#include <vector>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/controller.hpp"

namespace quillfen::fakecluster {
namespace {

constexpr const char* kZoneLabel = "topology.kubernetes.io/zone";

// Set while this thread writes slices: the store tells its listeners of
// those writes too, and they are no news to the controller that made them.
thread_local bool t_writing_slices = false;

// Raises the flag for a scope and lowers it on the way out, also when a write throws. It resets to
// false and not to the earlier value, so a nested instance on the same thread would end the outer
// one's effect.
struct WritingSlices {
  WritingSlices() { t_writing_slices = true; }
  ~WritingSlices() { t_writing_slices = false; }
  WritingSlices(const WritingSlices&) = delete;
  WritingSlices& operator=(const WritingSlices&) = delete;
};

// Gives a reference into `o`, or to one shared null when `o` is no object or lacks the key, so
// lookups can be chained over missing parts without throwing. The result must not outlive `o`, so
// do not keep one taken from a temporary.
const json& field(const json& o, const char* key) {
  static const json null;
  if (!o.is_object()) return null;
  auto it = o.find(key);
  return it == o.end() ? null : *it;
}

std::string text(const json& o, const char* key) {
  const json& v = field(o, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string zone_of(const json& node) {
  return text(field(field(node, "metadata"), "labels"), kZoneLabel);
}

bool managed(const json& slice) {
  return text(field(field(slice, "metadata"), "labels"), kManagedByLabel) == kSliceControllerName;
}

// Each selector pair must be on the pod with an equal string value; further pod labels do not
// matter. An empty selector would match every pod, which is why sync_namespace skips such Services
// first.
bool selects(const json& selector, const json& pod) {
  const json& labels = field(field(pod, "metadata"), "labels");
  for (const auto& [k, v] : selector.items()) {
    const json& have = field(labels, k.c_str());
    if (!have.is_string() || have != v) return false;
  }
  return true;
}

// The first condition of type Ready decides; a pod without one counts as not ready.
bool pod_ready(const json& pod) {
  for (const auto& c : field(field(pod, "status"), "conditions").items())
    if (text(c.value(), "type") == "Ready") return text(c.value(), "status") == "True";
  return false;
}

// The pod's IPv4 address, the only family these slices carry.
std::string ipv4_of(const json& pod) {
  // A dot is what marks an address as IPv4 here. The single podIP is tried when podIPs holds no
  // such address, and a pod with neither gives an empty string, on which sync_service skips it.
  const json& st = field(pod, "status");
  for (const auto& ip : field(st, "podIPs").items()) {
    std::string a = text(ip.value(), "ip");
    if (a.find('.') != std::string::npos) return a;
  }
  std::string a = text(st, "podIP");
  return a.find('.') != std::string::npos ? a : std::string();
}

json endpoint_for(const json& service, const json& pod,
                  const std::map<std::string, std::string>& zones) {
  const json& meta = field(pod, "metadata");
  const bool publish_not_ready = field(field(service, "spec"), "publishNotReadyAddresses") == true;
  const bool ready = publish_not_ready || pod_ready(pod);
  const bool terminating = meta.contains("deletionTimestamp");
  // A Ready pod that is being deleted gets ready false, serving true and terminating true. With
  // publishNotReadyAddresses, ready and serving are both true whatever state the pod is in.
  json ep = {{"addresses", json::array({ipv4_of(pod)})},
             {"conditions",
              {{"ready", publish_not_ready || (ready && !terminating)},
               {"serving", ready},
               {"terminating", terminating}}},
             {"targetRef",
              {{"kind", "Pod"},
               {"namespace", text(meta, "namespace")},
               {"name", text(meta, "name")},
               {"uid", text(meta, "uid")}}}};
  const std::string node = text(field(pod, "spec"), "nodeName");
  if (!node.empty()) {
    ep["nodeName"] = node;
    // A node that is unknown or has no zone label leaves the endpoint without a zone field.
    if (auto z = zones.find(node); z != zones.end() && !z->second.empty()) ep["zone"] = z->second;
  }
  return ep;
}

std::string pod_of(const json& endpoint) {
  return text(field(endpoint, "targetRef"), "name");
}

// Empty lists read back from the API as null, as a real server's stored
// slices show them.
json list_or_null(json list) {
  return list.empty() ? json(nullptr) : std::move(list);
}

// The serialized list is the key by which pods and slices are matched. Slices store an empty list
// as null, so null and an empty array must give the same key, or a slice without ports would not
// be found again for its group.
std::string ports_key(const json& ports) {
  return ports.is_array() && !ports.empty() ? ports.dump() : "[]";
}

json slice_labels(const json& service) {
  const json& meta = field(service, "metadata");
  // The Service's labels are copied first, so that the controller's own two, by which it finds its
  // slices again, win over any the Service has under the same keys.
  json labels = field(meta, "labels").is_object() ? field(meta, "labels") : json::object();
  labels[kServiceNameLabel] = text(meta, "name");
  labels[kManagedByLabel] = kSliceControllerName;
  if (text(field(service, "spec"), "clusterIP") == "None")
    labels["service.kubernetes.io/headless"] = "";
  return labels;
}

json owner_of(const json& service) {
  return json::array({owner_ref("v1", "Service", service)});
}

// The uid, unlike the name, tells a Service from an earlier one that was deleted and made again
// under the same name.
std::string owner_uid(const json& slice) {
  for (const auto& r : field(field(slice, "metadata"), "ownerReferences").items())
    if (text(r.value(), "kind") == "Service") return text(r.value(), "uid");
  return "";
}

}  // namespace

json endpoint_ports(const json& service, const json& pod) {
  json out = json::array();
  const json& pod_spec = field(pod, "spec");
  for (const auto& sp_item : field(field(service, "spec"), "ports").items()) {
    const json& sp = sp_item.value();
    const std::string protocol = sp.contains("protocol") ? text(sp, "protocol") : "TCP";
    // Without a targetPort the Service's port number is the target. A numeric target is taken as
    // it stands, whether or not a container declares that port.
    const json& target = sp.contains("targetPort") ? field(sp, "targetPort") : field(sp, "port");
    json number;
    if (target.is_number_integer()) {
      number = target;
    } else if (target.is_string()) {
      // A named port: the first container port of that name and protocol.
      auto look = [&](const json& containers, bool sidecars_only) {
        for (const auto& c : containers.items()) {
          if (sidecars_only && text(c.value(), "restartPolicy") != "Always") continue;
          for (const auto& p : field(c.value(), "ports").items()) {
            const json& cp = p.value();
            const std::string cp_protocol =
                cp.contains("protocol") ? text(cp, "protocol") : std::string("TCP");
            if (field(cp, "name") == target && cp_protocol == protocol)
              return json(field(cp, "containerPort"));
          }
        }
        return json();
      };
      // Ordinary containers are searched first, then those init containers whose restartPolicy is
      // Always, which Kubernetes keeps running as sidecars. For target "http" and a container port
      // named http with containerPort 8080, the result is 8080.
      number = look(field(pod_spec, "containers"), false);
      if (number.is_null()) number = look(field(pod_spec, "initContainers"), true);
    }
    // A name that does not resolve drops this port alone, so a pod may serve fewer ports than the
    // Service lists, or none at all.
    if (!number.is_number_integer()) continue;
    json port = {{"name", text(sp, "name")}, {"port", number}, {"protocol", protocol}};
    if (sp.contains("appProtocol")) port["appProtocol"] = sp["appProtocol"];
    out.push_back(std::move(port));
  }
  return out;
}

// Shared by the listener, which may run on any writing thread, and sync; hold the mutex for every
// access. The zones here serve to tell whether a node event matters, while the zones written to
// endpoints are read from the store on each sync.
struct EndpointSliceController::Marks {
  std::mutex mutex;
  // Starts true so that the first sync also covers objects stored before the listener was
  // subscribed.
  bool all = true;
  std::set<std::string> namespaces;
  std::map<std::string, std::string> zones;  // node -> its zone label, as last seen
};

EndpointSliceController::EndpointSliceController(FakeCluster::Impl& cluster)
    : cluster_(cluster), marks_(std::make_shared<Marks>()) {
  const std::string pods = cluster_.find_type("", "v1", "pods")->key();
  const std::string services = cluster_.find_type("", "v1", "services")->key();
  const std::string nodes = cluster_.find_type("", "v1", "nodes")->key();
  const std::string slices = cluster_.find_type("discovery.k8s.io", "v1", "endpointslices")->key();
  // The listener holds the marks, not the controller: the store may call a
  // listener it copied just before this controller went.
  listener_ = cluster_.store.subscribe(
      [marks = marks_, pods, services, nodes, slices](const StoredEvent& e) {
        // A slice changed or deleted by someone else marks its namespace too, so the next sync
        // puts it right.
        if (e.resource == pods || e.resource == services ||
            (e.resource == slices && !t_writing_slices)) {
          std::lock_guard lock(marks->mutex);
          marks->namespaces.insert(e.ns);
        } else if (e.resource == nodes) {
          // A node's zone is in its endpoints; nothing else of a node is.
          const std::string name = text(field(e.object, "metadata"), "name");
          const std::string zone = zone_of(e.object);
          std::lock_guard lock(marks->mutex);
          // Comparing with the zone last seen keeps frequent node updates, such as status changes,
          // from causing work. A move from zone a to zone b marks everything, because pods of any
          // namespace may run on that node.
          auto it = marks->zones.find(name);
          if (e.type == "DELETED") {
            if (it != marks->zones.end()) {
              marks->zones.erase(it);
              marks->all = true;
            }
          } else if (it == marks->zones.end() || it->second != zone) {
            marks->zones[name] = zone;
            marks->all = true;
          }
        }
      });
}

EndpointSliceController::~EndpointSliceController() {
  cluster_.store.unsubscribe(listener_);
}

void EndpointSliceController::sync() {
  bool all = false;
  std::set<std::string> namespaces;
  {
    // Marks are taken and cleared before the store is read. A change that arrives during the sync
    // then leaves a new mark for the next one; clearing them afterwards would lose it.
    std::lock_guard lock(marks_->mutex);
    all = marks_->all;
    marks_->all = false;
    namespaces.swap(marks_->namespaces);
  }
  if (!all && namespaces.empty()) return;
  auto& store = cluster_.store;
  std::map<std::string, std::string> zones;
  store.scan(*cluster_.find_type("", "v1", "nodes"), "", "",
             [&](const std::string&, const json& node) {
               zones[text(field(node, "metadata"), "name")] = zone_of(node);
               return true;
             });
  if (all) {
    {
      std::lock_guard lock(marks_->mutex);
      marks_->zones = zones;
    }
    // Only namespaces with Services or slices of ours have anything to do.
    auto visit = [&](const std::string&, const json& o) {
      namespaces.insert(text(field(o, "metadata"), "namespace"));
      return true;
    };
    store.scan(*cluster_.find_type("", "v1", "services"), "", "", visit);
    // Slices are scanned as well as Services because a namespace whose last Service is gone may
    // still hold slices to remove. Those not managed by this controller are passed over.
    store.scan(*cluster_.find_type("discovery.k8s.io", "v1", "endpointslices"), "", "",
               [&](const std::string& key, const json& o) { return !managed(o) || visit(key, o); });
  }
  // Must cover all the writes below; otherwise each would mark its namespace again and every sync
  // would be followed by another.
  WritingSlices writing;
  for (const auto& ns : namespaces)
    if (!ns.empty()) sync_namespace(ns, zones);
}

void EndpointSliceController::sync_namespace(const std::string& ns,
                                             const std::map<std::string, std::string>& zones) {
  auto& store = cluster_.store;
  const auto slice_t = *cluster_.find_type("discovery.k8s.io", "v1", "endpointslices");
  std::map<std::string, std::vector<json>> slices;  // by the Service they are labelled with
  store.scan(slice_t, ns, "", [&](const std::string&, const json& o) {
    if (managed(o))
      slices[text(field(field(o, "metadata"), "labels"), kServiceNameLabel)].push_back(o);
    return true;
  });
  const auto services = store.list(*cluster_.find_type("", "v1", "services"), ns);
  std::vector<json> pods;
  bool pods_read = false;
  for (const auto& s : services) {
    const std::string name = text(field(s, "metadata"), "name");
    // Taken out of the map before the selector is checked, because whatever remains after the loop
    // is removed as belonging to no Service. A Service that lost its selector thus keeps its
    // slices untouched.
    auto mine = slices.extract(name);
    const json& selector = field(field(s, "spec"), "selector");
    // Without a selector the Service's endpoints are someone else's to write.
    if (!selector.is_object() || selector.empty()) continue;
    // The pods are listed at most once per namespace, and not at all when none of its Services has
    // a selector.
    if (!pods_read) {
      pods = store.list(*cluster_.find_type("", "v1", "pods"), ns);
      pods_read = true;
    }
    sync_service(s, pods, mine ? std::move(mine.mapped()) : std::vector<json>{}, zones);
  }
  // The slices of Services that went go with them, as their owner's would.
  for (const auto& [service, gone] : slices)
    for (const auto& slice : gone)
      (void)store.remove(slice_t, ns, text(field(slice, "metadata"), "name"));
}

// Works in four steps: group the wanted endpoints by resolved ports, keep them in the slices that
// already hold them, place the rest, then write the plan to the store. Until that last step only
// slices of another owner are removed.
void EndpointSliceController::sync_service(const json& service, const std::vector<json>& pods,
                                           std::vector<json> slices,
                                           const std::map<std::string, std::string>& zones) {
  auto& store = cluster_.store;
  const auto slice_t = *cluster_.find_type("discovery.k8s.io", "v1", "endpointslices");
  const json& meta = field(service, "metadata");
  const std::string ns = text(meta, "namespace");
  const std::string name = text(meta, "name");
  const json& selector = field(field(service, "spec"), "selector");

  // What the slices should hold: endpoints grouped by the ports they serve
  // (a named port may resolve to a different number on different pods).
  struct Group {
    // If targetPort "http" is 8080 on pod a and 9090 on pod b, there are two groups and so two
    // slices, since a slice has one port list for all its endpoints.
    json ports;
    std::vector<std::string> order;         // pod names as listed
    std::map<std::string, json> endpoints;  // by pod name
    std::set<std::string> placed;           // already in a slice
  };
  std::map<std::string, Group> groups;  // by ports_key
  for (const auto& pod : pods) {
    if (!selects(selector, pod)) continue;
    const std::string phase = text(field(pod, "status"), "phase");
    if (phase == "Succeeded" || phase == "Failed" || ipv4_of(pod).empty()) continue;
    json ports = endpoint_ports(service, pod);
    Group& g = groups[ports_key(ports)];
    // Pods with the same key have equal port lists, so assigning again for each pod changes
    // nothing.
    g.ports = std::move(ports);
    const std::string pod_name = text(field(pod, "metadata"), "name");
    g.order.push_back(pod_name);
    g.endpoints[pod_name] = endpoint_for(service, pod, zones);
  }

  // Slices of an earlier Service of the same name belong to its owner, who is gone.
  const std::string uid = text(meta, "uid");
  std::erase_if(slices, [&](const json& slice) {
    if (owner_uid(slice) == uid) return false;
    (void)store.remove(slice_t, ns, text(field(slice, "metadata"), "name"));
    return true;
  });

  // Existing slices keep the endpoints that are still wanted where they
  // are, so a pod that comes or goes rewrites one slice, not all of them.
  struct Planned {
    std::string name;  // empty: to be created
    std::string key;
    json ports;
    json endpoints = json::array();
  };
  std::vector<Planned> plan;
  for (const auto& slice : slices) {
    // The plan starts with each existing slice, emptied but with its name and ports. One whose
    // ports match no group any more stays empty and can be reused below.
    Planned p{text(field(slice, "metadata"), "name"), ports_key(field(slice, "ports")),
              field(slice, "ports")};
    if (auto g = groups.find(p.key); g != groups.end())
      for (const auto& ep : field(slice, "endpoints").items()) {
        const std::string pod = pod_of(ep.value());
        auto want = g->second.endpoints.find(pod);
        // The insert also catches duplicates: a pod found in two slices stays in the first and is
        // left out of the second.
        if (want == g->second.endpoints.end() || !g->second.placed.insert(pod).second) continue;
        // The endpoint computed in this sync goes in, not the stored one, so changes of readiness,
        // node or zone reach the slice.
        p.endpoints.push_back(want->second);
      }
    plan.push_back(std::move(p));
  }
  // New endpoints fill slices of their ports with room, then emptied slices,
  // then new slices.
  for (auto& [key, g] : groups) {
    for (const auto& pod : g.order) {
      if (g.placed.contains(pod)) continue;
      // Points into `plan`, which may reallocate when a slice is added, so it is looked up anew
      // for each pod and not kept across iterations.
      Planned* into = nullptr;
      for (auto& p : plan)
        if (p.key == key && p.endpoints.size() < kMaxEndpointsPerSlice) {
          into = &p;
          break;
        }
      if (!into)
        for (auto& p : plan)
          if (p.endpoints.empty()) {
            // With the new key, the group's next pods find this slice in the first search until it
            // is full.
            p.key = key;
            into = &p;
            break;
          }
      if (!into) into = &plan.emplace_back(Planned{"", key, g.ports});
      into->ports = g.ports;
      into->endpoints.push_back(g.endpoints[pod]);
      g.placed.insert(pod);
    }
  }
  // Empty slices go, but a Service always has one, empty when it selects nothing.
  bool kept_one = false;
  // If any slice has endpoints, all the empty ones go. If none has, the first is kept with its
  // ports cleared and the others are removed: two slices whose pods are all gone leave one.
  for (const auto& p : plan) kept_one = kept_one || !p.endpoints.empty();
  for (auto& p : plan) {
    if (p.endpoints.empty()) {
      if (!kept_one) {
        kept_one = true;
        p.ports = json::array();
      } else {
        if (!p.name.empty()) (void)store.remove(slice_t, ns, p.name);
        continue;
      }
    }
    // Holds just the fields this controller decides. An update lays them over the stored object,
    // so the slice's name, uid and other metadata survive; a create adds the identifying fields
    // below.
    json body = {{"addressType", "IPv4"},
                 {"endpoints", list_or_null(p.endpoints)},
                 {"ports", list_or_null(p.ports.is_array() ? p.ports : json::array())}};
    const json labels = slice_labels(service);
    if (p.name.empty()) {
      body["apiVersion"] = "discovery.k8s.io/v1";
      body["kind"] = "EndpointSlice";
      body["metadata"] = {{"generateName", name + "-"},
                          {"namespace", ns},
                          {"labels", labels},
                          {"ownerReferences", owner_of(service)}};
      (void)store.create(slice_t, std::move(body));
      continue;
    }
    // The store keeps the version of a write that changes nothing.
    (void)store.modify(slice_t, ns, p.name, [&](json o) -> Result<> {
      for (auto& [k, v] : body.items()) o[k] = v;
      o["metadata"]["labels"] = labels;
      o["metadata"]["ownerReferences"] = owner_of(service);
      o["metadata"].erase("resourceVersion");
      return o;
    });
  }
  // Reached with an empty plan when there was no slice to keep and no pod to place. The loop above
  // then had nothing to write, so the Service's one empty slice is made here.
  if (plan.empty()) {
    json body = {{"apiVersion", "discovery.k8s.io/v1"},
                 {"kind", "EndpointSlice"},
                 {"metadata",
                  {{"generateName", name + "-"},
                   {"namespace", ns},
                   {"labels", slice_labels(service)},
                   {"ownerReferences", owner_of(service)}}},
                 {"addressType", "IPv4"},
                 {"endpoints", nullptr},
                 {"ports", nullptr}};
    (void)store.create(slice_t, std::move(body));
  }
}

}  // namespace quillfen::fakecluster
