// The fetch worker's usage bookkeeping: what the usage read of each context
// looks at, when it is due, and whether a reading changed enough to tell
// the UI.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "app/objects/objects_fetch.hpp"
#include "core/siphash.hpp"

namespace quillfen::objects_fetch {

namespace {

// Nearest multiple of `step`, halves away from zero.
double round_to(double v, double step) {
  return std::round(v / step) * step;
}

std::optional<double> coarse(std::optional<double> v, double step) {
  if (!v) return v;
  return round_to(*v, step);
}

double cpu_step(double figure, double reference) {
  if (reference < 1000) return 1;
  return figure >= 100000 ? 1000 : 100;
}

double memory_step(double figure, double reference) {
  constexpr double GiB = 1073741824.0, TiB = 1099511627776.0;
  if (reference < GiB) return 1048576.0;
  double step = reference < TiB ? GiB : TiB;
  if (figure / step < 100) step /= 10;
  return step;
}

double rate_step(double figure) {
  double step;
  if (figure < 1024)
    return 1;
  else if (figure < 1048576)
    step = 1024;
  else if (figure < 1073741824)
    step = 1048576;
  else
    step = 1073741824;
  if (figure / step < 100) step /= 10;
  return step;
}

}  // namespace

std::map<std::string, UsageTarget> usage_targets(const std::vector<ObjectSummary>& rows) {
  // Linear in rows: a list of 50,000 pods names a few dozen nodes, so the
  // nodes are kept once each as they come, and the pods arrive in the
  // server's key order, which the map takes at its end.
  std::map<std::string, UsageTarget> out;
  std::map<std::string, std::unordered_set<std::string_view>> seen_nodes;
  const std::string* last_context = nullptr;
  UsageTarget* t = nullptr;
  std::unordered_set<std::string_view>* seen = nullptr;
  for (const auto& r : rows) {
    const bool node = r.kind == "Node";
    const bool pod = !node && r.kind == "Pod" && r.pod_details && r.pod_details->node_name;
    if (!node && !pod) continue;
    if (!last_context || *last_context != r.context) {
      t = &out[r.context];
      seen = &seen_nodes[r.context];
      last_context = &r.context;
    }
    const std::string& node_name = node ? r.name : *r.pod_details->node_name;
    if (seen->insert(node_name).second) t->nodes.push_back(node_name);
    if (node) {
      t->want_nodes = true;
    } else {
      t->want_pods = t->want_pod_node_stats = true;
      auto key = std::make_pair(r.namespace_.value_or(""), r.name);
      auto it = t->pods.try_emplace(t->pods.end(), std::move(key), r.pod_details->bounds);
      it->second = r.pod_details->bounds;
    }
  }
  for (auto& [context, target] : out) std::sort(target.nodes.begin(), target.nodes.end());
  return out;
}

void add_usage_targets(std::map<std::string, UsageTarget>& targets,
                       const std::vector<ObjectSummary>& rows) {
  for (auto& [context, more] : usage_targets(rows)) {
    UsageTarget& t = targets[context];
    std::vector<std::string> nodes;
    nodes.reserve(t.nodes.size() + more.nodes.size());
    std::set_union(t.nodes.begin(), t.nodes.end(), more.nodes.begin(), more.nodes.end(),
                   std::back_inserter(nodes));
    t.nodes = std::move(nodes);
    for (auto& [key, bounds] : more.pods) t.pods.insert_or_assign(key, bounds);
    t.want_nodes = t.want_nodes || more.want_nodes;
    t.want_pods = t.want_pods || more.want_pods;
    t.want_pod_node_stats = t.want_pod_node_stats || more.want_pod_node_stats;
  }
}

bool usage_due(std::uint64_t pass, std::optional<std::chrono::milliseconds> period) {
  if (!period || period->count() <= 0) return true;
  const auto p = static_cast<std::uint64_t>(period->count());
  const std::uint64_t every = std::max<std::uint64_t>(1, (10000 + p - 1) / p);
  return pass % every == 0;
}

namespace {

void coarsen_node(usage::NodeUsage& n) {
  if (n.cpu_millicores)
    n.cpu_millicores = round_to(*n.cpu_millicores, *n.cpu_millicores >= 100000 ? 1000 : 100);
  if (n.memory_bytes) {
    const double m = std::max(*n.memory_bytes, n.capacity.memory_bytes.value_or(0));
    n.memory_bytes = round_to(*n.memory_bytes, memory_step(*n.memory_bytes, m));
  }
  if (n.fs_used_bytes) {
    const double m = std::max(*n.fs_used_bytes, n.fs_capacity_bytes.value_or(0));
    n.fs_used_bytes = round_to(*n.fs_used_bytes, memory_step(*n.fs_used_bytes, m));
  }
}

void coarsen_pod(usage::PodUsage& p, const ResourceBounds& b) {
  if (p.cpu_millicores) {
    const double ref = std::max(
        *p.cpu_millicores, b.cpu_limit_millicores.value_or(b.cpu_request_millicores.value_or(0)));
    p.cpu_millicores = coarse(p.cpu_millicores, cpu_step(*p.cpu_millicores, ref));
  }
  if (p.memory_bytes) {
    const double ref = std::max(*p.memory_bytes,
                                b.memory_limit_bytes.value_or(b.memory_request_bytes.value_or(0)));
    p.memory_bytes = coarse(p.memory_bytes, memory_step(*p.memory_bytes, ref));
  }
  if (p.network) {
    auto& net = *p.network;
    if (net.rx_bytes_per_second)
      net.rx_bytes_per_second =
          coarse(net.rx_bytes_per_second, rate_step(*net.rx_bytes_per_second));
    if (net.tx_bytes_per_second)
      net.tx_bytes_per_second =
          coarse(net.tx_bytes_per_second, rate_step(*net.tx_bytes_per_second));
  }
  p.ephemeral_used_bytes.reset();
}

ResourceBounds bounds_of(const UsageTarget& target, const usage::PodKey& key) {
  if (auto it = target.pods.find(key); it != target.pods.end()) return it->second;
  return {};
}

// Feeds a value's fields, each told apart from the next (texts and lists by
// their lengths, absent figures by a mark of their own), into a digest two
// coarsened readings that differ share with a chance of 2^-128, whatever
// figures a cluster chooses.
class DigestOf {
 public:
  void bytes(std::string_view b) { hash_.add(b); }
  void word(std::uint64_t w) {
    char raw[8];
    std::memcpy(raw, &w, sizeof raw);
    bytes(std::string_view(raw, sizeof raw));
  }
  void text(std::string_view t) {
    word(t.size());
    bytes(t);
  }
  void figure(double v) {
    // 0 and -0 are one figure, as they compare equal.
    word(std::bit_cast<std::uint64_t>(v + 0.0));
  }
  void figure(const std::optional<double>& v) {
    word(v ? 1 : 0);
    if (v) figure(*v);
  }
  void amounts(const usage::ResourceAmounts& r) {
    figure(r.cpu_millicores), figure(r.memory_bytes), figure(r.ephemeral_storage_bytes),
        figure(r.pods);
  }
  void node(const usage::NodeUsage& n) {
    figure(n.cpu_millicores), figure(n.memory_bytes), figure(n.fs_used_bytes),
        figure(n.fs_capacity_bytes);
    amounts(n.capacity), amounts(n.allocatable);
    word(n.source ? 1 + static_cast<std::uint64_t>(*n.source) : 0);
  }
  void pod(const usage::PodUsage& p) {
    figure(p.cpu_millicores), figure(p.memory_bytes), figure(p.ephemeral_used_bytes);
    word(p.network ? 1 : 0);
    if (p.network) {
      figure(p.network->rx_bytes_per_second), figure(p.network->tx_bytes_per_second);
      word(p.network->rx_errors), word(p.network->tx_errors);
    }
    word(static_cast<std::uint64_t>(p.source));
  }
  UsageDigest finish() const { return hash_.finish(); }

 private:
  siphash::KeyedHash128 hash_;
};

}  // namespace

usage::ClusterUsage coarsen_usage(const usage::ClusterUsage& readings, const UsageTarget& target) {
  usage::ClusterUsage c = readings;
  for (auto& [name, n] : c.nodes) coarsen_node(n);
  for (auto& [key, p] : c.pods) coarsen_pod(p, bounds_of(target, key));
  return c;
}

UsageDigest coarse_usage_digest(const std::expected<usage::ClusterUsage, std::string>& result,
                                const UsageTarget& target) {
  DigestOf d;
  if (!result) {
    d.word(0);
    d.text(result.error());
    return d.finish();
  }
  // The coarsened reading, one entry at a time: a copy of a reading of
  // 100,000 pods held some 23 MiB, kept from one read to the next.
  const usage::ClusterUsage& u = *result;
  d.word(1);
  d.word(static_cast<std::uint64_t>(u.kubelet.kind));
  d.text(u.kubelet.text);
  d.word(u.nodes.size());
  for (const auto& [name, node] : u.nodes) {
    usage::NodeUsage n = node;
    coarsen_node(n);
    d.text(name);
    d.node(n);
  }
  d.word(u.pods.size());
  // Both maps are in key order: the target's bounds are met walking beside
  // the pods, not looked up for each.
  auto bounds = target.pods.begin();
  for (const auto& [key, pod] : u.pods) {
    while (bounds != target.pods.end() && bounds->first < key) ++bounds;
    usage::PodUsage p = pod;
    coarsen_pod(p, bounds != target.pods.end() && bounds->first == key ? bounds->second
                                                                        : ResourceBounds{});
    d.text(key.first);
    d.text(key.second);
    d.pod(p);
  }
  d.word(u.node_failures.size());
  for (const auto& [name, failure] : u.node_failures) {
    d.text(name);
    d.word(static_cast<std::uint64_t>(failure.kind));
    d.text(failure.text);
  }
  d.word(u.metrics_api_answered ? 1 : 0);
  d.word(u.metrics_api_forbidden ? 1 : 0);
  return d.finish();
}

bool usage_changed(std::map<std::string, UsageDigest>& last, const std::string& context,
                   const std::expected<usage::ClusterUsage, std::string>& result,
                   const UsageTarget& target) {
  const UsageDigest digest = coarse_usage_digest(result, target);
  auto [it, inserted] = last.try_emplace(context, digest);
  if (inserted) return true;
  if (it->second == digest) return false;
  it->second = digest;
  return true;
}

}  // namespace quillfen::objects_fetch
