// The fetch worker's usage bookkeeping: what the usage read of each context
// looks at, when it is due, and whether a reading changed enough to tell
// the UI.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/objects/objects_fetch.hpp"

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

bool usage_due(std::uint64_t pass, std::optional<std::chrono::milliseconds> period) {
  if (!period || period->count() <= 0) return true;
  const auto p = static_cast<std::uint64_t>(period->count());
  const std::uint64_t every = std::max<std::uint64_t>(1, (10000 + p - 1) / p);
  return pass % every == 0;
}

usage::ClusterUsage coarsen_usage(const usage::ClusterUsage& readings, const UsageTarget& target) {
  usage::ClusterUsage c = readings;
  for (auto& [name, n] : c.nodes) {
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
  for (auto& [key, p] : c.pods) {
    ResourceBounds b;
    if (auto it = target.pods.find(key); it != target.pods.end()) b = it->second;
    if (p.cpu_millicores) {
      const double ref = std::max(
          *p.cpu_millicores, b.cpu_limit_millicores.value_or(b.cpu_request_millicores.value_or(0)));
      p.cpu_millicores = coarse(p.cpu_millicores, cpu_step(*p.cpu_millicores, ref));
    }
    if (p.memory_bytes) {
      const double ref = std::max(
          *p.memory_bytes, b.memory_limit_bytes.value_or(b.memory_request_bytes.value_or(0)));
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
  return c;
}

bool usage_changed(std::map<std::string, std::expected<usage::ClusterUsage, std::string>>& last,
                   const std::string& context,
                   const std::expected<usage::ClusterUsage, std::string>& result,
                   const UsageTarget& target) {
  std::expected<usage::ClusterUsage, std::string> coarse_result =
      result ? std::expected<usage::ClusterUsage, std::string>(coarsen_usage(*result, target))
             : std::unexpected(result.error());
  auto it = last.find(context);
  if (it != last.end() && it->second == coarse_result) return false;
  last.insert_or_assign(context, std::move(coarse_result));
  return true;
}

}  // namespace quillfen::objects_fetch
