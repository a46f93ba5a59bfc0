// The kubelet stats summary: strict reading of the summary, node and pod
// readings, network rates and the overall state of the kubelet source.
#include "core/usage/stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <tuple>

#include "core/plain_json.hpp"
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

// A pod's reading from its wire figures, as either reader holds them
// (RawPod, or the plain reader's views into the text).
template <class Network>
std::optional<PodNetworkReading> network_reading_of(const Network& raw) {
  if (!raw.time) return std::nullopt;
  // The reader takes a space for the 'T' as well.
  auto instant = k8s_time::parse_rfc3339(*raw.time);
  if (!instant) return std::nullopt;
  const std::span<const RawInterface> interfaces =
      raw.interfaces.empty() ? std::span<const RawInterface>(&raw.default_interface, 1)
                             : std::span<const RawInterface>(raw.interfaces);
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

template <class Pod>
KubeletPodReading reading_of(const Pod& raw) {
  KubeletPodReading r;
  r.namespace_ = raw.namespace_;
  r.name = raw.name;
  if (raw.uid) r.uid.emplace(*raw.uid);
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
  if (raw.network) r.network = network_reading_of(*raw.network);
  return r;
}

// The plain reader's RawPod: the texts are views into the summary.
struct PlainNetwork {
  std::optional<std::string_view> time;
  std::vector<RawInterface> interfaces;
  RawInterface default_interface;
};
struct PlainPod {
  std::string_view name, namespace_;
  std::optional<std::string_view> uid;
  std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> containers;
  std::optional<std::uint64_t> cpu_nanocores;
  std::optional<std::uint64_t> working_set_bytes;
  std::optional<std::uint64_t> ephemeral_used_bytes;
  PlainNetwork network_figures;
  const PlainNetwork* network = nullptr;  // the figures, when the pod has a network record

  // Empty again, keeping the room of its lists.
  void clear() {
    name = namespace_ = {};
    uid.reset();
    containers.clear();
    cpu_nanocores.reset();
    working_set_bytes.reset();
    ephemeral_used_bytes.reset();
    network_figures.time.reset();
    network_figures.interfaces.clear();
    network_figures.default_interface = {};
    network = nullptr;
  }
};

template <std::size_t N>
using Keys = std::array<std::string_view, N>;
constexpr Keys<2> kSummaryKeys{"node", "pods"};
constexpr Keys<3> kNodeKeys{"cpu", "memory", "fs"};
constexpr Keys<6> kPodKeys{"podRef", "containers", "cpu", "memory", "ephemeral-storage", "network"};
constexpr Keys<3> kPodRefKeys{"name", "namespace", "uid"};
constexpr Keys<2> kContainerKeys{"cpu", "memory"};
constexpr Keys<2> kFsKeys{"usedBytes", "capacityBytes"};
constexpr Keys<6> kNetworkKeys{"time", "interfaces", "rxBytes", "txBytes", "rxErrors", "txErrors"};
constexpr Keys<4> kInterfaceKeys{"rxBytes", "txBytes", "rxErrors", "txErrors"};

// The summary read straight from its text in one pass, without a document
// of its tokens: the strict reading's tokens, a set of keys per record and a
// copy of every pod were a tenth of a collector pass at 10,000 pods. It
// takes text of the plainest form only, which is what kubelets write:
// strings of printable ASCII without escapes, numbers that are unsigned
// integers, nesting under 64 levels. Within that it checks all the strict
// reading does (a listed key given twice, the kind of every value read,
// the required fields, nothing after the value). On anything else it gives
// up, and the strict reading decides and names the fault, so the two give
// the same result for any text.
class PlainReader : plain_json::Scanner {
 public:
  explicit PlainReader(std::string_view text)
      : Scanner(text.data(), text.data() + text.size(), kMaxDepth, Numbers::Unsigned) {}

  bool summary(KubeletNodeReading& out) {
    bool has_node = false;
    std::optional<std::uint64_t> cpu, memory, fs_used, fs_capacity;
    const bool read = record(kSummaryKeys, [&](std::size_t key) {
      if (key == 1) return nullable([&] { return array([&] { return pod(out); }); });
      has_node = true;
      return record(kNodeKeys, [&](std::size_t k) {
        if (k == 0) return single("usageNanoCores", cpu);
        if (k == 1) return single("workingSetBytes", memory);
        return fs(fs_used, fs_capacity);
      });
    });
    if (!read || !has_node || !at_end()) return false;
    out.cpu_millicores = millicores(cpu);
    out.memory_bytes = as_double(memory);
    out.fs_used_bytes = as_double(fs_used);
    out.fs_capacity_bytes = as_double(fs_capacity);
    return true;
  }

 private:
  static constexpr int kMaxDepth = 64;

  PlainPod pod_;  // the pod being read; its lists keep their room from pod to pod

  bool pod(KubeletNodeReading& out) {
    pod_.clear();
    bool has_ref = false;
    const bool read = record(kPodKeys, [&](std::size_t key) {
      switch (key) {
        case 0:
          has_ref = true;
          return pod_ref();
        case 1:
          return nullable([&] {
            return array([&] {
              auto& figures = pod_.containers.emplace_back();
              return record(kContainerKeys, [&](std::size_t k) {
                return k == 0 ? single("usageNanoCores", figures.first)
                              : single("workingSetBytes", figures.second);
              });
            });
          });
        case 2:
          return single("usageNanoCores", pod_.cpu_nanocores);
        case 3:
          return single("workingSetBytes", pod_.working_set_bytes);
        case 4: {
          std::optional<std::uint64_t> capacity;  // read for its kind, not kept
          return fs(pod_.ephemeral_used_bytes, capacity);
        }
        default:
          return nullable([&] {
            pod_.network = &pod_.network_figures;
            return network(pod_.network_figures);
          });
      }
    });
    if (!read || !has_ref) return false;
    out.pods.push_back(reading_of(pod_));
    return true;
  }

  bool pod_ref() {
    bool has_name = false, has_namespace = false;
    return record(kPodRefKeys,
                  [&](std::size_t k) {
                    if (k == 2) return nullable_text(pod_.uid);
                    (k == 0 ? has_name : has_namespace) = true;
                    return text(k == 0 ? pod_.name : pod_.namespace_);
                  }) &&
           has_name && has_namespace;
  }

  bool network(PlainNetwork& n) {
    return record(kNetworkKeys, [&](std::size_t k) {
      if (k == 0) return nullable_text(n.time);
      if (k == 1)
        return nullable(
            [&] { return array([&] { return interface(n.interfaces.emplace_back()); }); });
      return number(counter(n.default_interface, k - 2));
    });
  }

  bool interface(RawInterface& i) {
    return record(kInterfaceKeys, [&](std::size_t k) { return number(counter(i, k)); });
  }

  static std::optional<std::uint64_t>& counter(RawInterface& i, std::size_t k) {
    switch (k) {
      case 0:
        return i.rx_bytes;
      case 1:
        return i.tx_bytes;
      case 2:
        return i.rx_errors;
      default:
        return i.tx_errors;
    }
  }

  // A record of one number (null: absent).
  bool single(std::string_view key, std::optional<std::uint64_t>& out) {
    return nullable([&] { return record(Keys<1>{key}, [&](std::size_t) { return number(out); }); });
  }

  bool fs(std::optional<std::uint64_t>& used, std::optional<std::uint64_t>& capacity) {
    return nullable([&] {
      return record(kFsKeys, [&](std::size_t k) { return number(k == 0 ? used : capacity); });
    });
  }

  // An object whose listed keys each come at most once (`read(i)` reads the
  // value of keys[i]); the values of other keys are skipped.
  template <std::size_t N, class Read>
  bool record(const Keys<N>& keys, Read&& read) {
    unsigned seen = 0;
    return object([&](std::string_view key) {
      for (std::size_t i = 0; i < N; ++i) {
        if (!same(key, keys[i])) continue;
        if (seen & (1u << i)) return false;
        seen |= 1u << i;
        return read(i);
      }
      return skip();
    });
  }

  template <class Read>
  bool nullable(Read&& read) {
    return next_is('n') ? word("null") : read();
  }

  // What `read` takes into `out`, or null (absent: `out` stays as it is).
  template <class T, class Read>
  bool nullable_into(std::optional<T>& out, Read&& read) {
    return nullable([&] {
      T v{};
      if (!read(v)) return false;
      out = v;
      return true;
    });
  }
  bool nullable_text(std::optional<std::string_view>& out) {
    return nullable_into(out, [&](std::string_view& t) { return text(t); });
  }
  bool number(std::optional<std::uint64_t>& out) {
    return nullable_into(out, [&](std::uint64_t& v) { return unsigned_integer(v); });
  }
};

// The process-wide rate memory.
struct RateEntry {
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
  std::int64_t time_unix = 0;
  bool has_rates = false;
  double rx_rate = 0, tx_rate = 0;
  std::chrono::steady_clock::time_point updated_at;
};
// Entries in the order they came, found through a table of their hashes
// (open addressing, a power of two of slots, at most half used). A
// kubelet lists its pods in the same order read after read, so the entry
// after the last one found is tried first: at 100,000 pods a look-up by
// hash of every uid was a tenth of a read.
class RateTable {
 public:
  bool empty() const { return entries_.empty(); }
  const auto& entries() const { return entries_; }

  // The entry of `uid`, made (zeroed) when there is none; whether it was made.
  std::pair<RateEntry*, bool> find_or_add(std::string_view uid) {
    const std::size_t guess = last_ + 1;
    if (guess < entries_.size() && entries_[guess].first == uid) {
      last_ = guess;
      return {&entries_[guess].second, false};
    }
    const std::size_t hash = std::hash<std::string_view>{}(uid);
    if (!slots_.empty()) {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t i = hash & mask; slots_[i].entry; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.hash == static_cast<std::uint32_t>(hash) &&
            entries_[slot.entry - 1].first == uid) {
          last_ = slot.entry - 1;
          return {&entries_[last_].second, false};
        }
      }
    }
    if ((entries_.size() + 1) * 2 > slots_.size()) grow(entries_.size() + 1);
    entries_.emplace_back(std::string(uid), RateEntry{});
    last_ = entries_.size() - 1;
    place(hash, entries_.size());
    return {&entries_.back().second, true};
  }

  template <class Drop>
  void erase_if(Drop&& drop) {
    std::erase_if(entries_, [&](const auto& e) { return drop(e.second); });
    grow(entries_.size());
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;   // the hash's low bits
    std::uint32_t entry = 0;  // its index + 1; 0: a free slot
  };

  // Slots for `count` entries, every entry placed again.
  void grow(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i)
      place(std::hash<std::string_view>{}(entries_[i].first), i + 1);
    last_ = entries_.size();
  }
  void place(std::size_t hash, std::size_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].entry) i = (i + 1) & mask;
    slots_[i] = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(entry)};
  }

  std::vector<std::pair<std::string, RateEntry>> entries_;
  std::vector<Slot> slots_;
  std::size_t last_ = 0;  // the entry last found or made
};

struct RateMemory {
  std::mutex mutex;
  RateTable entries;
  // No entry was updated before this: while it is younger than the time to
  // live nothing can have expired, so a call costs one look-up instead of a
  // walk over every pod's entry (which made a read quadratic in pods).
  std::chrono::steady_clock::time_point oldest = std::chrono::steady_clock::time_point::max();
};

void drop_expired(RateMemory& memory, std::chrono::steady_clock::time_point now) {
  if (memory.entries.empty() || now - memory.oldest < kRateMemoryTtl) return;
  memory.entries.erase_if([&](const RateEntry& e) { return now - e.updated_at >= kRateMemoryTtl; });
  memory.oldest = std::chrono::steady_clock::time_point::max();
  for (const auto& e : memory.entries.entries())
    memory.oldest = std::min(memory.oldest, e.second.updated_at);
}
RateMemory& rate_memory() {
  static RateMemory* memory = new RateMemory();  // used by worker threads until exit
  return *memory;
}

// The rates of one reading, remembering it; the memory is held.
std::optional<NetworkRates> rates_held(RateMemory& memory, const std::string& uid,
                                       const PodNetworkReading& reading,
                                       std::chrono::steady_clock::time_point now) {
  std::optional<NetworkRates> rates;
  RateEntry next{reading.rx_bytes, reading.tx_bytes, reading.time_unix, false, 0, 0, now};
  auto [entry, first] = memory.entries.find_or_add(uid);
  if (!first) {
    const RateEntry& last = *entry;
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
  *entry = next;
  memory.oldest = std::min(memory.oldest, now);
  return rates;
}

}  // namespace

std::string node_summary_path(std::string_view node) {
  return fmt::format("/api/v1/nodes/{}/proxy/stats/summary", node);
}

std::optional<KubeletNodeReading> parse_plain_kubelet_summary(std::string_view text) {
  // The strict reader's limit on the text's size.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  KubeletNodeReading reading;
  if (!PlainReader(text).summary(reading)) return std::nullopt;
  return reading;
}

std::expected<KubeletNodeReading, std::string> parse_kubelet_summary(std::string_view text) {
  if (auto reading = parse_plain_kubelet_summary(text)) return std::move(*reading);
  return parse_kubelet_summary_strict(text);
}

std::expected<KubeletNodeReading, std::string> parse_kubelet_summary_strict(std::string_view text) {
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
  return reading_of(raw);
}

std::optional<PodNetworkReading> pod_network_reading(const RawNetwork& raw) {
  return network_reading_of(raw);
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
  return rates_held(memory, uid, reading, now);
}

// Slots of pods by the hash of their key, open addressing: a look-up is a
// hash and a probe or two instead of some 17 comparisons of two texts at
// 100,000 pods.
struct UsageAssembly::PodIndex {
  using Entry = std::map<PodKey, PodUsage>::value_type;  // stays put in the map
  struct Slot {
    std::size_t hash = 0;
    Entry* entry = nullptr;
  };
  std::vector<Slot> slots;  // a power of two of them, at most half used
  std::size_t used = 0;

  explicit PodIndex(std::map<PodKey, PodUsage>& pods) {
    std::size_t size = 16;
    while (size < pods.size() * 2) size *= 2;
    slots.resize(size);
    for (auto& entry : pods) place(&entry);
  }

  static std::size_t hash_of(std::string_view ns, std::string_view name) {
    const std::size_t a = std::hash<std::string_view>{}(ns);
    const std::size_t b = std::hash<std::string_view>{}(name);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }

  Entry* find(std::string_view ns, std::string_view name) const {
    const std::size_t hash = hash_of(ns, name);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (!s.entry) return nullptr;
      if (s.hash == hash && s.entry->first.second == name && s.entry->first.first == ns)
        return s.entry;
    }
  }

  void add(Entry* entry) {
    if ((used + 1) * 2 > slots.size()) {
      std::vector<Slot> old(slots.size() * 2);
      old.swap(slots);
      used = 0;
      for (const Slot& s : old)
        if (s.entry) place(s.entry);
    }
    place(entry);
  }

 private:
  void place(Entry* entry) {
    const std::size_t hash = hash_of(entry->first.first, entry->first.second);
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i].entry) i = (i + 1) & mask;
    slots[i] = {hash, entry};
    ++used;
  }
};

UsageAssembly::UsageAssembly(ClusterUsage& usage, const UsageOptions& options,
                             bool node_metrics_failed, bool pod_metrics_failed)
    : usage_(usage),
      options_(options),
      node_metrics_failed_(node_metrics_failed),
      pod_metrics_failed_(pod_metrics_failed) {}

UsageAssembly::~UsageAssembly() = default;

UsageAssembly::PodIndex& UsageAssembly::index() {
  if (!index_) index_ = std::make_unique<PodIndex>(usage_.pods);
  return *index_;
}

void UsageAssembly::add(const std::string& node, const KubeletNodeReading& reading) {
  if (options_.nodes) {
    auto& entry = usage_.nodes[node];
    entry.fs_used_bytes = reading.fs_used_bytes;
    entry.fs_capacity_bytes = reading.fs_capacity_bytes;
    if (node_metrics_failed_) {
      entry.cpu_millicores = reading.cpu_millicores;
      entry.memory_bytes = reading.memory_bytes;
      entry.source = UsageSource::Kubelet;
    }
  }
  if (!options_.pods) return;
  // The node's rates under one hold of the rate memory.
  networks_.assign(reading.pods.size(), std::nullopt);
  {
    auto& memory = rate_memory();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(memory.mutex);
    drop_expired(memory, now);
    for (std::size_t i = 0; i < reading.pods.size(); ++i) {
      const auto& p = reading.pods[i];
      if (!p.uid || !p.network) continue;
      auto rates = rates_held(memory, *p.uid, *p.network, now);
      PodNetworkUsage n;
      if (rates) std::tie(n.rx_bytes_per_second, n.tx_bytes_per_second) = *rates;
      n.rx_errors = p.network->rx_errors;
      n.tx_errors = p.network->tx_errors;
      networks_[i] = n;
    }
  }
  for (std::size_t i = 0; i < reading.pods.size(); ++i) {
    const auto& p = reading.pods[i];
    if (!pod_metrics_failed_) {
      if (auto* known = index().find(p.namespace_, p.name)) {
        known->second.ephemeral_used_bytes = p.ephemeral_used_bytes;
        known->second.network = networks_[i];
        continue;
      }
    }
    PodUsage entry;
    entry.cpu_millicores = p.cpu_millicores;
    entry.memory_bytes = p.memory_bytes;
    entry.ephemeral_used_bytes = p.ephemeral_used_bytes;
    entry.network = networks_[i];
    entry.source = UsageSource::Kubelet;
    auto [it, inserted] = usage_.pods.insert_or_assign(PodKey{p.namespace_, p.name}, entry);
    // A pod a later node names again is then found (its figures stay).
    if (inserted && !pod_metrics_failed_) index().add(&*it);
  }
}

void assemble_usage(ClusterUsage& usage, const std::string& node, const KubeletNodeReading& reading,
                    const UsageOptions& options, bool node_metrics_failed,
                    bool pod_metrics_failed) {
  UsageAssembly(usage, options, node_metrics_failed, pod_metrics_failed).add(node, reading);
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
