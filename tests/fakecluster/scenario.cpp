/*
 * Fills the fake cluster's store with its starting objects, from a folder of recorded files, from
 * generated workloads, or with the few namespaces and the node a bare cluster has. Nearly
 * everything goes through put(), which finds the kind, fills in the namespace and the defaults and
 * loads the object; generated pods skip it because their shared base has been through those steps.
 * Order matters: a CustomResourceDefinition must be put before objects of its kind, since put()
 * refuses kinds it cannot find. Generated objects refer to each other by uid and name, so owners
 * are built before what they own.
 */
#include "tests/fakecluster/scenario.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/controller.hpp"
#include "tests/fakecluster/defaults.hpp"
#include "tests/fakecluster/events_api.hpp"
#include "tests/fakecluster/patch.hpp"
#include "tests/fakecluster/metrics_server.hpp"

namespace quillfen::fakecluster {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives empty text, not an error; for a .json file the parse that
// follows then reports it as invalid.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A whole RFC 3339 time in UTC as the API writes it: seconds, or a fraction.
bool is_time_text(const std::string& s) {
  static const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (s.size() < shape.size() + 1 || s.back() != 'Z') return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
      return false;
  const std::string rest = s.substr(shape.size(), s.size() - shape.size() - 1);
  if (rest.empty()) return true;
  return rest.size() > 1 && rest[0] == '.' &&
         std::all_of(rest.begin() + 1, rest.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Moves every time text inside `o` by `by`, held at `latest`; the object's
// own creationTimestamp (at the top, `top`) is left to the caller.
void shift_times(json& o, std::chrono::system_clock::duration by,
                 std::chrono::system_clock::time_point latest, bool top) {
  if (o.is_object()) {
    for (auto it = o.begin(); it != o.end(); ++it) {
      // Only the outermost call has `top` set, so a creationTimestamp deeper down, as in a pod
      // template, is moved like any other time.
      if (top && it.key() == "metadata" && it->is_object()) {
        for (auto m = it->begin(); m != it->end(); ++m)
          if (m.key() != "creationTimestamp") shift_times(*m, by, latest, false);
        continue;
      }
      shift_times(*it, by, latest, false);
    }
  } else if (o.is_array()) {
    for (auto& e : o) shift_times(e, by, latest, false);
  } else if (o.is_string() && is_time_text(o.get_ref<const std::string&>())) {
    const std::string& text = o.get_ref<const std::string&>();
    if (auto t = parse_rfc3339(text)) {
      const auto moved = std::min(latest, *t + by);
      // Text without a fraction is exactly 20 characters long, so anything longer had one and is
      // written with one again. `text` refers to the string inside `o`, so it must not be read
      // after this assignment.
      o = text.size() > 20 ? rfc3339_micro(moved) : rfc3339(moved);
    }
  }
}

// Returns false, with nothing stored, when the kind is unknown. The object must have a metadata
// object, since reading the namespace from a missing one throws. `o` is a copy: the namespace and
// defaults filled in here do not reach the caller's object.
bool put(FakeCluster::Impl& c, json o) {
  auto type = c.find_kind(o.value("apiVersion", ""), o.value("kind", ""));
  if (!type) return false;
  if (type->namespaced && o["metadata"].value("namespace", "").empty())
    o["metadata"]["namespace"] = "default";
  if (type->group == kEventsGroup) o = event_from_events_v1(o);
  apply_defaults(*type, o);
  if (type->plural == "customresourcedefinitions") {
    // The list of kinds is shared, so it is changed under the exclusive lock, which is released
    // before the store is called. The definition itself is then stored like any other object.
    std::unique_lock lock(c.types_mutex);
    c.resources.add_crd(o);
  }
  c.store.load(*type, std::move(o));
  return true;
}

json ns_object(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Namespace"},
          {"metadata", {{"name", name}, {"labels", {{"kubernetes.io/metadata.name", name}}}}},
          {"spec", {{"finalizers", {"kubernetes"}}}},
          {"status", {{"phase", "Active"}}}};
}

// A machine of the standard shapes (4 GiB a core) and the pods its kubelet
// admits; 4 cores and 110 pods are the defaults.
struct NodeSize {
  int vcpus = 4;
  int max_pods = 110;
};

// What the kubelet keeps for the system on `vcpus` cores, in millicores:
// 6 % of the first core, 1 % of the second, 0.5 % of the next two, 0.25 %
// of every other.
long reserved_millicores(int vcpus) {
  const long v = vcpus;
  return 60 + (v > 1 ? 10 : 0) + std::clamp(v - 2, 0L, 2L) * 5 + std::max(0L, v - 4) * 5 / 2;
}

constexpr long kMemoryKiPerCore = 4098454;  // 16393816Ki on 4 cores
// Taken off once per node whatever its size: 4 cores keep 16393816 - 1062400 = 15331416Ki
// allocatable.
constexpr long kReservedMemoryKi = 1062400;

json node_object(const std::string& name, int index, NodeSize size = {}) {
  const std::string instance =
      fmt::format("{}-standard-{}", size.vcpus <= 32 ? "e2" : "n2", size.vcpus);
  const long memory_ki = kMemoryKiPerCore * size.vcpus;
  return {{"apiVersion", "v1"},
          {"kind", "Node"},
          {"metadata",
           {{"name", name},
            {"labels",
             {{"kubernetes.io/arch", "amd64"},
              {"kubernetes.io/hostname", name},
              {"kubernetes.io/os", "linux"},
              {"node.kubernetes.io/instance-type", instance},
              {"topology.kubernetes.io/zone", fmt::format("zone-{}", "abc"[index % 3])}}},
            {"annotations", {{"node.alpha.kubernetes.io/ttl", "0"}}}}},
          {"spec", {{"podCIDR", fmt::format("10.244.{}.0/24", index % 250)}}},
          {"status",
           {{"addresses",
             {{{"address", fmt::format("10.0.{}.{}", index / 250, index % 250 + 2)},
               {"type", "InternalIP"}},
              {{"address", name}, {"type", "Hostname"}}}},
            {"allocatable",
             {{"cpu", fmt::format("{}m", size.vcpus * 1000L - reserved_millicores(size.vcpus))},
              {"ephemeral-storage", "95551679124"},
              {"memory", fmt::format("{}Ki", memory_ki - kReservedMemoryKi)},
              {"pods", std::to_string(size.max_pods)}}},
            {"capacity",
             {{"cpu", std::to_string(size.vcpus)},
              {"ephemeral-storage", "102821812Ki"},
              {"memory", fmt::format("{}Ki", memory_ki)},
              {"pods", std::to_string(size.max_pods)}}},
            {"conditions",
             {{{"type", "MemoryPressure"},
               {"status", "False"},
               {"reason", "KubeletHasSufficientMemory"},
               {"message", "kubelet has sufficient memory available"}},
              {{"type", "DiskPressure"},
               {"status", "False"},
               {"reason", "KubeletHasNoDiskPressure"},
               {"message", "kubelet has no disk pressure"}},
              {{"type", "PIDPressure"},
               {"status", "False"},
               {"reason", "KubeletHasSufficientPID"},
               {"message", "kubelet has sufficient PID available"}},
              {{"type", "Ready"},
               {"status", "True"},
               {"reason", "KubeletReady"},
               {"message", "kubelet is posting ready status"}}}},
            {"nodeInfo",
             {{"architecture", "amd64"},
              {"containerRuntimeVersion", "containerd://1.7.22"},
              {"kernelVersion", "6.1.0-27-cloud-amd64"},
              {"kubeProxyVersion", "v1.32.0"},
              {"kubeletVersion", "v1.32.0"},
              {"operatingSystem", "linux"},
              {"osImage", "Debian GNU/Linux 12 (bookworm)"}}}}}};
}

// generate_cluster sizes its nodes by the requests here, 100m and 128Mi, and has the numbers
// written out again in its loop. A memory limit above the request, with no CPU limit, is also what
// makes the generated pods' qosClass Burstable.
json container(const std::string& name, const std::string& image) {
  return {
      {"name", name},
      {"image", image},
      {"imagePullPolicy", "IfNotPresent"},
      {"ports", {{{"containerPort", 8080}, {"protocol", "TCP"}}}},
      {"resources",
       {{"limits", {{"memory", "256Mi"}}}, {"requests", {{"cpu", "100m"}, {"memory", "128Mi"}}}}},
      {"terminationMessagePath", "/dev/termination-log"},
      {"terminationMessagePolicy", "File"}};
}

}  // namespace

// Adds namespaces only where they are missing and a node only where there is none, so objects
// already loaded are kept. One node of any name is enough to keep node-1 out.
void seed_minimal(FakeCluster::Impl& c) {
  for (const char* ns : {"default", "kube-system", "kube-public", "kube-node-lease"})
    if (!c.find_type("", "v1", "namespaces") ||
        !c.store.get(*c.find_type("", "v1", "namespaces"), "", ns))
      put(c, ns_object(ns));
  auto nodes = c.find_type("", "v1", "nodes");
  if (c.store.count(*nodes) == 0) put(c, node_object("node-1", 1));
  // The metrics API is an aggregated API; its APIService says whether it is up.
  if (c.options.metrics) put(c, metrics_apiservice(true, "Passed", "all checks passed"));
}

// All files are parsed before the first object is stored, so a file that does not parse leaves the
// store untouched. An object of unknown kind is found later, while loading: the objects before it
// stay in the store when the error is returned.
std::expected<void, std::string> load_scenario(FakeCluster::Impl& c, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(fmt::format("The scenario folder {} does not exist.", folder.string()));
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    // Skipped at every depth, although only the one directly in the folder is read as settings.
    if (e.path().filename() == "scenario.yaml") continue;
    if (ext == ".json" || ext == ".yaml" || ext == ".yml") files.push_back(e.path());
  }
  // Directory order is not defined. Sorting fixes the order of the objects and with it the age
  // each one is given below, so a folder loads the same way each time.
  std::sort(files.begin(), files.end());
  fs::path scenario_file = folder / "scenario.yaml";
  if (fs::exists(scenario_file)) {
    auto docs = parse_yaml_documents(read_file(scenario_file));
    if (!docs)
      return std::unexpected(fmt::format("{}: {}", scenario_file.string(), docs.error().message));
    // Only the first document counts. An empty file leaves c.scenario as it was.
    if (!docs->empty()) c.scenario = (*docs)[0];
  }
  bool refresh = c.scenario.value("refresh_timestamps", true);
  auto now = std::chrono::system_clock::now();
  std::vector<json> objects;
  for (const auto& f : files) {
    std::string text = read_file(f);
    std::vector<json> docs;
    if (f.extension() == ".json") {
      auto j = json::parse(text, nullptr, false);
      if (j.is_discarded())
        return std::unexpected(fmt::format("{} is not valid JSON.", f.string()));
      docs.push_back(j);
    } else {
      auto d = parse_yaml_documents(text);
      if (!d) return std::unexpected(fmt::format("{}: {}", f.string(), d.error().message));
      docs = std::move(*d);
    }
    for (auto& d : docs) {
      // A list is replaced by its items, which are taken as they stand: each needs its own
      // apiVersion and kind, as the list's are not handed down.
      if (d.value("kind", "").ends_with("List") && d.contains("items")) {
        for (auto& i : d["items"]) objects.push_back(i);
      } else {
        objects.push_back(d);
      }
    }
  }
  // CRDs first, so the kinds they add can be loaded; then namespaces.
  std::stable_sort(objects.begin(), objects.end(), [](const json& a, const json& b) {
    auto rank = [](const json& o) {
      std::string k = o.value("kind", "");
      return k == "CustomResourceDefinition" ? 0 : k == "Namespace" ? 1 : 2;
    };
    return rank(a) < rank(b);
  });
  int index = 0;
  for (auto& o : objects) {
    if (!o.is_object() || !o.contains("metadata")) continue;
    if (refresh) {
      // Recorded objects are years old; the demo looks alive with recent ones.
      auto age = std::chrono::minutes(17 + (index * 97) % (60 * 24 * 9));
      // Must be read before the next line overwrites it, because the distance between the old and
      // the new creation time is what all other times move by.
      const auto recorded = parse_rfc3339(o["metadata"].value("creationTimestamp", ""));
      o["metadata"]["creationTimestamp"] = rfc3339(now - age);
      ++index;
      // Every other time of the object (a pod's conditions and container
      // states, a job's end, a cron job's last runs, managed fields) moves
      // with it, never past now: a pod scheduled years before it was made
      // is no pod an API server shows, and durations stay what they were.
      if (recorded)
        shift_times(o, now - age - *recorded, now, true);
      else if (o.contains("status") && o["status"].contains("startTime"))
        o["status"]["startTime"] = o["metadata"]["creationTimestamp"];
    }
    if (!put(c, o))
      return std::unexpected(fmt::format("The scenario holds an object of unknown kind {} {}.",
                                         o.value("apiVersion", ""), o.value("kind", "")));
  }
  // Every namespace objects live in exists.
  auto ns_t = c.find_type("", "v1", "namespaces");
  std::set<std::string> wanted;
  // put() worked on copies, so an object that came without a namespace still has none here; the
  // fallback to "default" matches the one put() applied.
  for (const auto& o : objects)
    if (auto t = c.find_kind(o.value("apiVersion", ""), o.value("kind", "")); t && t->namespaced)
      wanted.insert(o["metadata"].value("namespace", "default"));
  // Only missing namespaces are added, so one that the scenario describes itself keeps its labels
  // and status.
  for (const auto& ns : wanted)
    if (!c.store.get(*ns_t, "", ns)) put(c, ns_object(ns));
  return {};
}

// Builds namespaces, nodes, then for each deployment its replica set and pods, and last the events
// about those pods. Statuses are written as if the rollout had finished, with all replicas ready.
// Apart from uids, pod name suffixes and the current time, the result follows from the options.
void generate_cluster(FakeCluster::Impl& c, const GenerateOptions& g) {
  auto now = std::chrono::system_clock::now();
  std::vector<std::string> namespaces;
  for (int i = 0; i < g.namespaces; ++i) {
    namespaces.push_back(fmt::format("team-{:03d}", i));
    put(c, ns_object(namespaces.back()));
  }
  if (namespaces.empty()) namespaces.push_back("default");
  auto deploy_t = c.find_type("apps", "v1", "deployments");
  auto pod_t = c.find_type("", "v1", "pods");
  // Rounds down but gives at least one: 10 pods over 4 deployments make 2 each, so 8 in all, and
  // the remaining 2 are not made. With 3 pods over 5 deployments each asks for one, and the pod
  // loop stops after the third.
  int per_deploy = g.deployments > 0 ? std::max(1, g.pods / g.deployments) : 0;
  // The nodes are large enough for the pods spread over them, each of
  // which asks for 100m of CPU and 128Mi of memory (container()).
  const long pods = std::min<long>(g.pods, static_cast<long>(g.deployments) * per_deploy);
  // Division rounded up, the number of pods on the fullest node: 8 pods on 3 nodes give (8 + 2) /
  // 3 = 3. Zero nodes count as one, since node-1 is then added below.
  const long share = (pods + std::max(1, g.nodes) - 1) / std::max(1, g.nodes);
  NodeSize size;
  size.max_pods = static_cast<int>(std::max(110L, share));
  // Doubles the cores until both CPU and memory hold the share. A share of 39 pods needs 3900m and
  // fits the 3920m of 4 cores; 40 pods need 4000m and move on to 8 cores, with 7910m.
  while (size.vcpus * 1000L - reserved_millicores(size.vcpus) < share * 100 ||
         kMemoryKiPerCore * size.vcpus - kReservedMemoryKi < share * 128 * 1024)
    size.vcpus *= 2;
  std::vector<std::string> nodes;
  for (int i = 0; i < g.nodes; ++i) {
    nodes.push_back(fmt::format("node-{:03d}", i));
    put(c, node_object(nodes.back(), i, size));
  }
  if (nodes.empty()) {
    nodes.push_back("node-1");
    put(c, node_object(nodes.back(), 1, size));
  }
  int pods_made = 0;
  std::vector<std::pair<std::string, std::string>> pod_refs;  // ns, name
  for (int d = 0; d < g.deployments; ++d) {
    const std::string& ns = namespaces[static_cast<std::size_t>(d) % namespaces.size()];
    std::string name = fmt::format("app-{:04d}", d);
    std::string created = rfc3339(now - std::chrono::hours(1 + d % 500));
    json labels = {{"app", name}, {"tier", d % 3 == 0 ? "frontend" : "backend"}};
    json tmpl = {
        {"metadata", {{"labels", labels}}},
        {"spec",
         {{"containers", {container("main", fmt::format("registry.local/{}:1.{}", name, d % 9))}},
          {"restartPolicy", "Always"},
          {"terminationGracePeriodSeconds", 30},
          {"dnsPolicy", "ClusterFirst"},
          {"schedulerName", "default-scheduler"}}}};
    {
      // The replica set is named as the controller names it, so that the
      // controller finds the cluster as it should be and leaves it be.
      json probe = {{"spec", {{"template", tmpl}}}};
      // Defaults apply to a whole object, so the template is wrapped in a bare deployment and
      // taken out again. The hash has to come from the defaulted template, because put() stores
      // the deployment with its defaults filled in.
      apply_defaults(*deploy_t, probe);
      tmpl = probe["spec"]["template"];
    }
    const std::string hash = pod_template_hash(tmpl);
    // Both uids are chosen here, not left to the store, because the replica set and the pods name
    // them in their ownerReferences.
    std::string duid = new_uid();
    std::string ruid = new_uid();
    int replicas = per_deploy;
    put(c, {{"apiVersion", "apps/v1"},
            {"kind", "Deployment"},
            {"metadata",
             {{"name", name},
              {"namespace", ns},
              {"uid", duid},
              {"labels", labels},
              {"creationTimestamp", created},
              {"generation", 1},
              {"annotations", {{"deployment.kubernetes.io/revision", "1"}}}}},
            {"spec",
             {{"replicas", replicas},
              {"selector", {{"matchLabels", labels}}},
              {"template", tmpl},
              {"strategy",
               {{"type", "RollingUpdate"},
                {"rollingUpdate", {{"maxSurge", "25%"}, {"maxUnavailable", "25%"}}}}}}},
            {"status",
             {{"replicas", replicas},
              {"readyReplicas", replicas},
              {"updatedReplicas", replicas},
              {"availableReplicas", replicas},
              {"observedGeneration", 1}}}});
    // The hash label goes only on copies, for the replica set, its template and its pods. The
    // deployment's own labels, selector and template stay without it, and the hash was taken
    // before it was added.
    json rs_labels = labels;
    rs_labels["pod-template-hash"] = hash;
    json rs_tmpl = tmpl;
    rs_tmpl["metadata"]["labels"] = rs_labels;
    std::string rs_name = name + "-" + hash;
    put(c, {{"apiVersion", "apps/v1"},
            {"kind", "ReplicaSet"},
            {"metadata",
             {{"name", rs_name},
              {"namespace", ns},
              {"uid", ruid},
              {"labels", rs_labels},
              {"creationTimestamp", created},
              {"generation", 1},
              {"annotations", {{"deployment.kubernetes.io/revision", "1"}}},
              {"ownerReferences",
               {{{"apiVersion", "apps/v1"},
                 {"kind", "Deployment"},
                 {"name", name},
                 {"uid", duid},
                 {"controller", true},
                 {"blockOwnerDeletion", true}}}}}},
            {"spec",
             {{"replicas", replicas},
              {"selector", {{"matchLabels", rs_labels}}},
              {"template", rs_tmpl}}},
            {"status",
             {{"replicas", replicas},
              {"readyReplicas", replicas},
              {"availableReplicas", replicas},
              {"fullyLabeledReplicas", replicas},
              {"observedGeneration", 1}}}});
    // Every pod of the replica set is this one with its own name, node,
    // addresses and container: built and defaulted once, copied per pod.
    json base = {{"apiVersion", "v1"},
                 {"kind", "Pod"},
                 {"metadata",
                  {{"namespace", ns},
                   {"labels", rs_labels},
                   {"creationTimestamp", created},
                   {"ownerReferences",
                    {{{"apiVersion", "apps/v1"},
                      {"kind", "ReplicaSet"},
                      {"name", rs_name},
                      {"uid", ruid},
                      {"controller", true},
                      {"blockOwnerDeletion", true}}}}}},
                 {"spec", tmpl["spec"]},
                 {"status",
                  {{"phase", "Running"},
                   {"qosClass", "Burstable"},
                   {"startTime", created},
                   {"conditions",
                    {{{"type", "Ready"}, {"status", "True"}},
                     {{"type", "PodScheduled"}, {"status", "True"}},
                     {{"type", "Initialized"}, {"status", "True"}},
                     {{"type", "ContainersReady"}, {"status", "True"}}}},
                   {"containerStatuses",
                    {{{"name", "main"},
                      {"ready", true},
                      {"started", true},
                      {"image", tmpl["spec"]["containers"][0]["image"]},
                      {"imageID", ""},
                      {"state", {{"running", {{"startedAt", created}}}}}}}}}}};
    apply_defaults(*pod_t, base);
    // Two limits apply: the replicas of this deployment and the total over all of them.
    // `pods_made` runs on across deployments, so pods keep going round the nodes instead of
    // starting at the first one again.
    for (int p = 0; p < replicas && pods_made < g.pods; ++p, ++pods_made) {
      std::string pod_name = fmt::format("{}-{}", rs_name, random_suffix(5));
      const std::size_t node_index = static_cast<std::size_t>(pods_made) % nodes.size();
      // The node's address, and one from its pod range (node_object's).
      const int i = static_cast<int>(node_index);
      const std::string host_ip = fmt::format("10.0.{}.{}", i / 250, i % 250 + 2);
      // Dividing by the number of nodes counts the pods already on this node. With 3 nodes, pod 7
      // goes to node index 1 as its third pod and gets 10.244.1.4. The count wraps after 250 pods
      // on a node.
      const std::string ip = fmt::format("10.244.{}.{}", i % 250,
                                         (pods_made / static_cast<int>(nodes.size())) % 250 + 2);
      json pod = base;
      pod["metadata"]["name"] = pod_name;
      pod["spec"]["nodeName"] = nodes[node_index];
      json& status = pod["status"];
      status["hostIP"] = host_ip;
      status["podIP"] = ip;
      status["podIPs"] = json::array({{{"ip", ip}}});
      json& main = status["containerStatuses"][0];
      // Pods 0, 17, 34 and so on show 3 restarts, so that not all look alike.
      main["restartCount"] = (pods_made % 17 == 0) ? 3 : 0;
      main["containerID"] = "containerd://" + new_uid();
      // Loaded straight into the store, as `base` already has its namespace and defaults. `status`
      // and `main` refer into `pod` and must not be used after this move.
      c.store.load(*pod_t, std::move(pod));
      pod_refs.emplace_back(ns, std::move(pod_name));
    }
  }
  // Each row holds type, reason and message. Messages are filled with the pod and then the node;
  // those with fewer placeholders ignore the rest, but a third placeholder would make the
  // formatting throw.
  static const char* reasons[][3] = {
      {"Normal", "Scheduled", "Successfully assigned {} to {}"},
      {"Normal", "Pulled", "Container image already present on machine"},
      {"Normal", "Created", "Created container main"},
      {"Normal", "Started", "Started container main"},
      {"Warning", "BackOff", "Back-off restarting failed container main in pod {}"},
      {"Warning", "Unhealthy", "Readiness probe failed: HTTP probe failed with statuscode: 503"}};
  // Without pods there is nothing to report on, and the remainder by pod_refs.size() would divide
  // by zero, so no events are made.
  for (int e = 0; e < g.events && !pod_refs.empty(); ++e) {
    const auto& [ns, pod] = pod_refs[static_cast<std::size_t>(e) % pod_refs.size()];
    // The 6 is the number of rows in `reasons` and has to change with it.
    const auto& r = reasons[e % 6];
    // Events lie within the last two hours, the first one at `now` and each next one a second
    // older, until the count starts over at 7200.
    std::string when = rfc3339(now - std::chrono::seconds(e % 7200));
    std::string msg = fmt::format(fmt::runtime(r[2]), ns + "/" + pod,
                                  nodes[static_cast<std::size_t>(e) % nodes.size()]);
    // The running number in the name keeps events apart when the loop comes back to a pod: events
    // 0 and 16 end in 180000000000 and 180000000010. With equal names they would be the same
    // object in the namespace.
    put(c, {{"apiVersion", "v1"},
            {"kind", "Event"},
            {"metadata",
             {{"name", fmt::format("{}.{:x}", pod, 0x180000000000LL + e)},
              {"namespace", ns},
              {"creationTimestamp", when}}},
            {"involvedObject",
             {{"apiVersion", "v1"}, {"kind", "Pod"}, {"name", pod}, {"namespace", ns}}},
            {"reason", r[1]},
            {"message", msg},
            {"type", r[0]},
            {"count", 1 + e % 5},
            {"firstTimestamp", when},
            {"lastTimestamp", when},
            {"source", {{"component", "kubelet"}}},
            {"reportingComponent", "kubelet"},
            {"reportingInstance", nodes[static_cast<std::size_t>(e) % nodes.size()]}});
  }
}

}  // namespace quillfen::fakecluster
