// The kubelet stats summary: strict reading of the summary, node and pod
// readings, network rates and the overall state of the kubelet source.
#include "core/usage/stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/strict_json.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::usage {

namespace {

using strict_json::Kind;
using strict_json::Value;

// A fault of the summary: the reader's sentence and where it stood.
struct Fault {
  std::string message;
  strict_json::Position at;
};
template <class T>
using Read = std::expected<T, Fault>;

Fault wrong_type(const Value& v, std::string_view expected) {
  auto e = strict_json::invalid_type(v, expected);
  return {std::move(e.message), e.position};
}

// Walks the members of one record: every listed key at most once, a
// handler per key; unlisted keys are skipped.
template <class Handler>
std::optional<Fault> for_members(const Value& object, std::string_view record,
                                 std::initializer_list<std::string_view> keys, Handler&& handle) {
  if (object.kind() != Kind::Object) return wrong_type(object, fmt::format("struct {}", record));
  std::set<std::string_view> seen;
  for (const auto& m : object.members()) {
    for (auto key : keys) {
      if (!m.key_is(key)) continue;
      if (!seen.insert(key).second)
        return Fault{fmt::format("duplicate field `{}`", key), m.key_after()};
      if (auto fault = handle(key, m.value())) return fault;
      break;
    }
  }
  return std::nullopt;
}

// An optional unsigned 64-bit number (null: absent).
std::optional<Fault> read_u64(const Value& v, std::optional<std::uint64_t>& out) {
  if (v.kind() == Kind::Null) return std::nullopt;
  if (v.kind() != Kind::Unsigned) {
    if (v.kind() == Kind::Signed)
      return Fault{fmt::format("invalid value: integer `{}`, expected u64", v.signed_value()),
                   v.before()};
    return wrong_type(v, "u64");
  }
  out = v.unsigned_value();
  return std::nullopt;
}

std::optional<Fault> read_string(const Value& v, std::optional<std::string>& out) {
  if (v.kind() == Kind::Null) return std::nullopt;
  if (v.kind() != Kind::String) return wrong_type(v, "a string");
  out = v.string();
  return std::nullopt;
}

// An optional record: null counts as absent.
template <class Reader>
std::optional<Fault> optional_record(const Value& v, Reader&& read) {
  if (v.kind() == Kind::Null) return std::nullopt;
  return read(v);
}

template <class Reader>
std::optional<Fault> list_of(const Value& v, Reader&& read) {
  if (v.kind() == Kind::Null) return std::nullopt;
  if (v.kind() != Kind::Array) return wrong_type(v, "a sequence");
  for (const auto& item : v.items())
    if (auto fault = read(item)) return fault;
  return std::nullopt;
}

std::optional<Fault> read_single(const Value& v, std::string_view record, std::string_view key,
                                 std::optional<std::uint64_t>& out) {
  return optional_record(v, [&](const Value& o) {
    return for_members(o, record, {key},
                       [&](std::string_view, const Value& x) { return read_u64(x, out); });
  });
}

std::optional<Fault> read_fs(const Value& v, std::optional<std::uint64_t>& used,
                             std::optional<std::uint64_t>* capacity) {
  return optional_record(v, [&](const Value& o) {
    return for_members(o, "RawFs", {"usedBytes", "capacityBytes"},
                       [&](std::string_view key, const Value& x) -> std::optional<Fault> {
                         if (key == "usedBytes") return read_u64(x, used);
                         std::optional<std::uint64_t> ignored;
                         return read_u64(x, capacity ? *capacity : ignored);
                       });
  });
}

std::optional<Fault> read_interface(const Value& o, RawInterface& out) {
  return for_members(o, "RawInterface", {"rxBytes", "txBytes", "rxErrors", "txErrors"},
                     [&](std::string_view key, const Value& x) {
                       if (key == "rxBytes") return read_u64(x, out.rx_bytes);
                       if (key == "txBytes") return read_u64(x, out.tx_bytes);
                       if (key == "rxErrors") return read_u64(x, out.rx_errors);
                       return read_u64(x, out.tx_errors);
                     });
}

std::optional<Fault> read_network(const Value& o, RawNetwork& out) {
  return for_members(o, "RawNetwork",
                     {"time", "interfaces", "rxBytes", "txBytes", "rxErrors", "txErrors"},
                     [&](std::string_view key, const Value& x) -> std::optional<Fault> {
                       if (key == "time") return read_string(x, out.time);
                       if (key == "interfaces") {
                         return list_of(x, [&](const Value& item) {
                           RawInterface i;
                           auto fault = read_interface(item, i);
                           out.interfaces.push_back(i);
                           return fault;
                         });
                       }
                       auto& d = out.default_interface;
                       if (key == "rxBytes") return read_u64(x, d.rx_bytes);
                       if (key == "txBytes") return read_u64(x, d.tx_bytes);
                       if (key == "rxErrors") return read_u64(x, d.rx_errors);
                       return read_u64(x, d.tx_errors);
                     });
}

std::optional<Fault> read_pod(const Value& o, RawPod& out) {
  bool has_ref = false;
  auto fault = for_members(
      o, "RawPod", {"podRef", "containers", "cpu", "memory", "ephemeral-storage", "network"},
      [&](std::string_view key, const Value& x) -> std::optional<Fault> {
        if (key == "podRef") {
          has_ref = true;
          bool has_name = false, has_ns = false;
          auto f = for_members(x, "RawPodRef", {"name", "namespace", "uid"},
                               [&](std::string_view k, const Value& y) -> std::optional<Fault> {
                                 if (k == "uid") return read_string(y, out.uid);
                                 if (y.kind() != Kind::String) return wrong_type(y, "a string");
                                 (k == "name" ? has_name : has_ns) = true;
                                 (k == "name" ? out.name : out.namespace_) = y.string();
                                 return std::nullopt;
                               });
          if (f) return f;
          if (!has_name) return Fault{"missing field `name`", x.after()};
          if (!has_ns) return Fault{"missing field `namespace`", x.after()};
          return std::nullopt;
        }
        if (key == "containers") {
          return list_of(x, [&](const Value& c) {
            std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> figures;
            auto f = for_members(
                c, "RawContainer", {"cpu", "memory"}, [&](std::string_view k, const Value& y) {
                  if (k == "cpu") return read_single(y, "RawCpu", "usageNanoCores", figures.first);
                  return read_single(y, "RawMemory", "workingSetBytes", figures.second);
                });
            out.containers.push_back(figures);
            return f;
          });
        }
        if (key == "cpu") return read_single(x, "RawCpu", "usageNanoCores", out.cpu_nanocores);
        if (key == "memory")
          return read_single(x, "RawMemory", "workingSetBytes", out.working_set_bytes);
        if (key == "ephemeral-storage") return read_fs(x, out.ephemeral_used_bytes, nullptr);
        return optional_record(x, [&](const Value& n) {
          out.network.emplace();
          return read_network(n, *out.network);
        });
      });
  if (fault) return fault;
  if (!has_ref) return Fault{"missing field `podRef`", o.after()};
  return std::nullopt;
}

std::optional<double> millicores(std::optional<std::uint64_t> nanocores) {
  if (!nanocores) return std::nullopt;
  return static_cast<double>(*nanocores) / 1'000'000.0;
}

std::optional<double> as_double(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// The process-wide rate memory.
struct RateEntry {
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
  std::int64_t time_unix = 0;
  bool has_rates = false;
  double rx_rate = 0, tx_rate = 0;
  std::chrono::steady_clock::time_point updated_at;
};
struct RateMemory {
  std::mutex mutex;
  std::unordered_map<std::string, RateEntry> entries;
  // No entry was updated before this: while it is younger than the time to
  // live nothing can have expired, so a call costs one look-up instead of a
  // walk over every pod's entry (which made a read quadratic in pods).
  std::chrono::steady_clock::time_point oldest = std::chrono::steady_clock::time_point::max();
};

void drop_expired(RateMemory& memory, std::chrono::steady_clock::time_point now) {
  if (memory.entries.empty() || now - memory.oldest < kRateMemoryTtl) return;
  std::erase_if(memory.entries,
                [&](const auto& e) { return now - e.second.updated_at >= kRateMemoryTtl; });
  memory.oldest = std::chrono::steady_clock::time_point::max();
  for (const auto& e : memory.entries) memory.oldest = std::min(memory.oldest, e.second.updated_at);
}
RateMemory& rate_memory() {
  static RateMemory* memory = new RateMemory();  // used by worker threads until exit
  return *memory;
}

}  // namespace

std::string node_summary_path(std::string_view node) {
  return fmt::format("/api/v1/nodes/{}/proxy/stats/summary", node);
}

std::expected<KubeletNodeReading, std::string> parse_kubelet_summary(std::string_view text) {
  auto unreadable = [](const Fault& f) {
    return std::unexpected(fmt::format("unreadable kubelet summary: {} at line {} column {}",
                                       f.message, f.at.line, f.at.column));
  };
  auto document = strict_json::parse_borrowed(text);
  if (!document) return unreadable({document.error().message, document.error().position});
  const Value root = document->root;
  KubeletNodeReading reading;
  bool has_node = false;
  std::optional<std::uint64_t> cpu, memory, fs_used, fs_capacity;
  std::vector<RawPod> pods;
  auto fault = for_members(
      root, "RawSummary", {"node", "pods"},
      [&](std::string_view key, const Value& v) -> std::optional<Fault> {
        if (key == "node") {
          has_node = true;
          return for_members(v, "RawNode", {"cpu", "memory", "fs"},
                             [&](std::string_view k, const Value& x) {
                               if (k == "cpu")
                                 return read_single(x, "RawCpu", "usageNanoCores", cpu);
                               if (k == "memory")
                                 return read_single(x, "RawMemory", "workingSetBytes", memory);
                               return read_fs(x, fs_used, &fs_capacity);
                             });
        }
        return list_of(v, [&](const Value& p) {
          RawPod raw;
          auto f = read_pod(p, raw);
          pods.push_back(std::move(raw));
          return f;
        });
      });
  if (fault) return unreadable(*fault);
  if (!has_node) return unreadable({"missing field `node`", root.after()});
  if (document->trailing)
    return unreadable({document->trailing->message, document->trailing->position});
  reading.cpu_millicores = millicores(cpu);
  reading.memory_bytes = as_double(memory);
  reading.fs_used_bytes = as_double(fs_used);
  reading.fs_capacity_bytes = as_double(fs_capacity);
  reading.pods.reserve(pods.size());
  for (const auto& p : pods) reading.pods.push_back(pod_reading(p));
  return reading;
}

KubeletPodReading pod_reading(const RawPod& raw) {
  KubeletPodReading r;
  r.namespace_ = raw.namespace_;
  r.name = raw.name;
  r.uid = raw.uid;
  // The pod's own figure, else the sum of its containers' (absent when none has one).
  auto summed = [&](auto pick) -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> sum;
    for (const auto& c : raw.containers) {
      if (auto v = pick(c)) sum = sum.value_or(0) + *v;
    }
    return sum;
  };
  auto cpu = raw.cpu_nanocores ? raw.cpu_nanocores : summed([](const auto& c) { return c.first; });
  auto mem = raw.working_set_bytes ? raw.working_set_bytes
                                   : summed([](const auto& c) { return c.second; });
  r.cpu_millicores = millicores(cpu);
  r.memory_bytes = as_double(mem);
  r.ephemeral_used_bytes = as_double(raw.ephemeral_used_bytes);
  if (raw.network) r.network = pod_network_reading(*raw.network);
  return r;
}

std::optional<PodNetworkReading> pod_network_reading(const RawNetwork& raw) {
  if (!raw.time) return std::nullopt;
  std::string stamp = *raw.time;
  if (stamp.size() > 10 && stamp[10] == ' ') stamp[10] = 'T';
  auto instant = k8s_time::parse_rfc3339(stamp);
  if (!instant) return std::nullopt;
  std::vector<RawInterface> interfaces = raw.interfaces;
  if (interfaces.empty()) interfaces.push_back(raw.default_interface);
  std::optional<std::uint64_t> rx, tx;
  PodNetworkReading r;
  for (const auto& i : interfaces) {
    if (i.rx_bytes) rx = rx.value_or(0) + *i.rx_bytes;
    if (i.tx_bytes) tx = tx.value_or(0) + *i.tx_bytes;
    r.rx_errors += i.rx_errors.value_or(0);
    r.tx_errors += i.tx_errors.value_or(0);
  }
  if (!rx || !tx) return std::nullopt;
  r.rx_bytes = *rx;
  r.tx_bytes = *tx;
  r.time_unix = std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
  return r;
}

KubeletFailure api_failure(std::uint16_t code, std::string message) {
  if (code == 403) return {KubeletFailure::Kind::Forbidden, std::move(message)};
  return {KubeletFailure::Kind::Failed, fmt::format("{}: {}", code, message)};
}

std::optional<NetworkRates> network_rates(const std::string& uid,
                                          const PodNetworkReading& reading) {
  return network_rates_at(uid, reading, std::chrono::steady_clock::now());
}

std::optional<NetworkRates> network_rates_at(const std::string& uid,
                                             const PodNetworkReading& reading,
                                             std::chrono::steady_clock::time_point now) {
  auto& memory = rate_memory();
  std::lock_guard lock(memory.mutex);
  drop_expired(memory, now);
  std::optional<NetworkRates> rates;
  RateEntry next{reading.rx_bytes, reading.tx_bytes, reading.time_unix, false, 0, 0, now};
  if (auto it = memory.entries.find(uid); it != memory.entries.end()) {
    const RateEntry& last = it->second;
    if (reading.time_unix == last.time_unix) {
      // The kubelet has not refreshed its figures: the last rates stand.
      next.has_rates = last.has_rates;
      next.rx_rate = last.rx_rate;
      next.tx_rate = last.tx_rate;
    } else if (reading.time_unix > last.time_unix && reading.rx_bytes >= last.rx_bytes &&
               reading.tx_bytes >= last.tx_bytes) {
      const double seconds = static_cast<double>(reading.time_unix - last.time_unix);
      next.has_rates = true;
      next.rx_rate = static_cast<double>(reading.rx_bytes - last.rx_bytes) / seconds;
      next.tx_rate = static_cast<double>(reading.tx_bytes - last.tx_bytes) / seconds;
    }
  }
  if (next.has_rates) rates = NetworkRates{next.rx_rate, next.tx_rate};
  memory.entries.insert_or_assign(uid, next);
  memory.oldest = std::min(memory.oldest, now);
  return rates;
}

void assemble_usage(ClusterUsage& usage, const std::string& node, const KubeletNodeReading& reading,
                    const UsageOptions& options, bool node_metrics_failed,
                    bool pod_metrics_failed) {
  if (options.nodes) {
    auto& entry = usage.nodes[node];
    entry.fs_used_bytes = reading.fs_used_bytes;
    entry.fs_capacity_bytes = reading.fs_capacity_bytes;
    if (node_metrics_failed) {
      entry.cpu_millicores = reading.cpu_millicores;
      entry.memory_bytes = reading.memory_bytes;
      entry.source = UsageSource::Kubelet;
    }
  }
  if (!options.pods) return;
  for (const auto& p : reading.pods) {
    std::optional<PodNetworkUsage> network;
    if (p.uid && p.network) {
      auto rates = network_rates(*p.uid, *p.network);
      PodNetworkUsage n;
      if (rates) std::tie(n.rx_bytes_per_second, n.tx_bytes_per_second) = *rates;
      n.rx_errors = p.network->rx_errors;
      n.tx_errors = p.network->tx_errors;
      network = n;
    }
    const PodKey key{p.namespace_, p.name};
    if (!pod_metrics_failed) {
      if (auto it = usage.pods.find(key); it != usage.pods.end()) {
        it->second.ephemeral_used_bytes = p.ephemeral_used_bytes;
        it->second.network = network;
        continue;
      }
    }
    PodUsage entry;
    entry.cpu_millicores = p.cpu_millicores;
    entry.memory_bytes = p.memory_bytes;
    entry.ephemeral_used_bytes = p.ephemeral_used_bytes;
    entry.network = network;
    entry.source = UsageSource::Kubelet;
    usage.pods.insert_or_assign(key, entry);
  }
}

KubeletSourceStatus kubelet_source_status(const std::vector<const NodeOutcome*>& outcomes) {
  using K = KubeletSourceStatus::Kind;
  if (outcomes.empty()) return {K::NoNodes, {}};
  const KubeletFailure* first_failure = nullptr;
  const KubeletFailure* first_forbidden = nullptr;
  for (const auto* o : outcomes) {
    if (std::holds_alternative<KubeletNodeReading>(*o)) return {K::Available, {}};
    const auto& f = std::get<KubeletFailure>(*o);
    if (!first_failure) first_failure = &f;
    if (!first_forbidden && f.kind == KubeletFailure::Kind::Forbidden) first_forbidden = &f;
  }
  if (first_forbidden) return {K::Forbidden, first_forbidden->text};
  return {K::Unreachable, first_failure->kind == KubeletFailure::Kind::TimedOut
                              ? "timed out"
                              : first_failure->text};
}

}  // namespace quillfen::usage
