// One pod's container log tail, and its containers' live usage beside
// their requests and limits.
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>

#include "core/cluster/client.hpp"
#include "core/logs/pod_inspect.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/format.hpp"
#include "core/quantity.hpp"
#include "core/redact/redact.hpp"
#include "core/text.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

// What a log answer keeps of the end of the log at most, before its cut to
// the answer's length.
constexpr std::size_t kLogBytes = 128 * 1024;
// Three bytes in UTF-8 but one character, so `log_tail` takes it off its byte budget and its
// character budget by different amounts.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

// A last line without its line feed is not counted.
std::size_t line_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The byte offset where character `n` of `text` starts (its size past the end).
std::size_t char_offset(std::string_view text, std::size_t n) {
  // Continuation bytes (10xxxxxx) are skipped, so only the first byte of each character is
  // counted. In "aéb" the bytes are a at 0, é at 1 and 2, b at 3; for n = 2 the result is 3. An
  // offset from here never falls inside a valid character.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (seen == n) return i;
    ++seen;
  }
  return text.size();
}

// Decides twice: whether `log_tail` has a long last line worth showing, and whether `get_pod_logs`
// answers "(no log lines)".
bool blank(std::string_view text) {
  return text::trim(text).empty();
}

// The end of a streamed log: each chunk is appended and what lies before
// the last `keep` bytes is dropped as it goes, its line feeds counted.
struct LogEnd {
  explicit LogEnd(std::size_t keep) : keep_(keep) {}
  void add(std::string_view chunk) {
    text.append(chunk);
    // Nothing goes until the text passes twice `keep_`. With 128 KiB that means growing beyond 256
    // KiB, then falling back to 128 KiB, so one erase pays for more than 128 KiB of input instead
    // of the text being shifted at every chunk. The text left after a call can therefore be
    // anywhere up to 2 * `keep_` long, and the exact cut is left to `log_tail`.
    if (text.size() > 2 * keep_) {
      const std::size_t drop = text.size() - keep_;
      // Counted before the erase, while the bytes are still there; the view spares a copy of them.
      dropped_lines += line_feeds(std::string_view(text).substr(0, drop));
      text.erase(0, drop);
      cut = true;
    }
  }
  std::string text;
  std::size_t dropped_lines = 0;
  bool cut = false;

 private:
  std::size_t keep_;
};

// The arguments are taken by value so that they live in the coroutine's frame while it is
// suspended.
kube::Task<std::expected<LogEnd, std::string>> read_log(kube::Client client, std::string ns,
                                                        std::string pod, kube::LogParams params) {
  auto open_op = client.log_stream(ns, pod, params);
  auto stream = co_await std::move(open_op);
  if (!stream) co_return std::unexpected(mcp_format::error_text(stream.error()));
  LogEnd end(kLogBytes);
  for (;;) {
    auto chunk_op = stream->next_chunk();
    auto chunk = co_await std::move(chunk_op);
    // Two layers: an error in the outer one ends the read and discards what was gathered so far,
    // while an empty inner value is the normal end of the stream.
    if (!chunk) co_return std::unexpected(mcp_format::error_text(chunk.error()));
    if (!*chunk) break;
    end.add(**chunk);
  }
  co_return end;
}

// Halves round away from zero: 12.34 gives 12.3 and 12.35 or a little more gives 12.4.
double one_decimal(double v) {
  return std::round(v * 10.0) / 10.0;
}

}  // namespace

// Cuts by bytes first, then by characters at a line start. If that leaves nothing of a text that
// is not blank, it goes back to `text` and takes the end of its last line.
LogTail log_tail(std::string_view text, std::size_t max_bytes, std::size_t max_chars) {
  auto [kept, dropped] = mcp_format::tail_lines(text, max_bytes);
  if (const std::size_t n = chars(kept); n > max_chars) {
    // The first whole line at or after the first character that fits.
    const std::size_t at = char_offset(kept, n - max_chars);
    std::size_t start = at;
    // With "aa\nbbb\ncc\n" (10 characters) and `max_chars` 7, `at` is 3, already a line start, and
    // "bbb\ncc\n" stays. With 6, `at` is 4, inside "bbb", so the cut moves past the next feed to 7
    // and only "cc\n" stays.
    if (at > 0 && kept[at - 1] != '\n') {
      const std::size_t feed = kept.find('\n', at);
      start = feed == std::string::npos ? kept.size() : feed + 1;
    }
    // Adds to the lines that the byte cut dropped already, and must come before the erase.
    dropped += line_feeds(std::string_view(kept).substr(0, start));
    kept.erase(0, start);
  }
  // A last line longer than the whole budget: its end, marked as cut.
  if (kept.empty() && !text.empty() && !blank(text) && max_chars > 1) {
    // One character is set aside for the ellipsis; with `max_chars` 4, "abcdefg" becomes "…efg".
    const std::size_t budget_chars = max_chars - 1;
    const std::size_t budget_bytes =
        max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < budget_chars) {
      // Steps back over continuation bytes to the start of the character, so that it is taken
      // whole or not at all, under both budgets.
      std::size_t prev = start - 1;
      while (prev > 0 && (static_cast<unsigned char>(text[prev]) & 0xc0) == 0x80) --prev;
      if (text.size() - prev > budget_bytes) break;
      start = prev;
      ++taken;
    }
    LogTail out;
    out.text = std::string(kEllipsis) + std::string(text.substr(start));
    // Counted afresh from the start of `text`, replacing the earlier `dropped`. The shortened line
    // is not included, as its own feed does not lie before `start`.
    out.dropped = line_feeds(text.substr(0, start));
    return out;
  }
  return LogTail{std::move(kept), dropped};
}

std::vector<std::string> other_containers(const std::vector<std::string>& names,
                                          std::string_view chosen) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n != chosen) out.push_back(n);
  return out;
}

// The pod is read before its log because the container's name is checked against the spec, or
// chosen from the pod when none is given.
kube::Task<ToolOutcome> get_pod_logs(mcp_tools::GetPodLogs args, std::string context,
                                     McpToolSettings settings) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto pod_op = client->get(kube::resources::pods(), args.namespace_, args.pod);
  auto pod = co_await std::move(pod_op);
  if (!pod) co_return std::unexpected(mcp_format::error_text(pod.error()));

  // Filled from `spec.containers` alone. It stays empty when the spec is absent or no object, and
  // then a container asked for by name is refused.
  std::vector<std::string> names;
  if (auto spec = pod->find("spec"); spec != pod->end() && spec->is_object())
    if (auto containers = spec->find("containers"); containers != spec->end())
      names = pod_inspect::container_names(*containers);
  std::string container;
  if (args.container) {
    if (std::find(names.begin(), names.end(), *args.container) == names.end()) {
      std::string list;
      for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
      co_return std::unexpected(fmt::format("Pod {}/{} has no container '{}'. Containers: {}.",
                                            args.namespace_, args.pod, *args.container, list));
    }
    container = *args.container;
  } else {
    auto chosen = pod_inspect::default_container(*pod).default_container;
    if (!chosen)
      co_return std::unexpected(
          fmt::format("Pod {}/{} has no container.", args.namespace_, args.pod));
    container = *chosen;
  }

  kube::LogParams params;
  // Named in each request, also when chosen by default: the API wants a name for a pod of several
  // containers.
  params.container = container;
  params.previous = args.previous;
  params.tail_lines = static_cast<std::int64_t>(args.tail_lines);
  if (args.since_seconds) params.since_seconds = static_cast<std::int64_t>(*args.since_seconds);
  auto log_op = read_log(*client, args.namespace_, args.pod, params);
  auto log = co_await std::move(log_op);
  if (!log) co_return std::unexpected(std::move(log.error()));
  // Done before the cut, so that the budgets are measured on the text as it will be shown.
  if (!settings.expose_secret_values) redact::scrub_in_place(log->text);

  // States the number of lines asked for, which can be more than the log holds.
  std::string header =
      fmt::format("Pod {}/{}, container {}{}, last {} lines", args.namespace_, args.pod, container,
                  args.previous ? " (previous instance)" : "", args.tail_lines);
  if (const auto others = other_containers(names, container); !others.empty()) {
    std::string list;
    for (const auto& n : others) list += (list.empty() ? "" : ", ") + n;
    header += fmt::format("; other containers: {}", list);
  }
  // The body gets what the answer leaves beside the header at its longest.
  const std::size_t header_room =
      chars(header) + chars("; 18446744073709551615 older lines dropped to stay under 128 KiB:\n");
  // The longest notice is 66 characters, so a header of 100 leaves 60,000 - 166 = 59,834 for the
  // body. The room is kept even if nothing is dropped, since that is known only after the cut. A
  // header that uses up everything gives 0 instead of wrapping around.
  const std::size_t body_chars = kAnswerChars > header_room ? kAnswerChars - header_room : 0;
  LogTail tail = log_tail(log->text, kLogBytes, body_chars);
  // Swapping with an empty string gives the buffer back, which `clear` need not do;
  // `log->dropped_lines` is still read below.
  std::string().swap(log->text);
  // The two counts do not overlap: `read_log` counted what it discarded while streaming,
  // `log_tail` what it cut from the rest.
  const std::size_t dropped = tail.dropped + log->dropped_lines;
  if (dropped > 0) header += fmt::format("; {} older lines dropped to stay under 128 KiB", dropped);
  header += ":\n";
  if (blank(tail.text)) co_return header + "(no log lines)\n";
  co_return header + tail.text;
}

// Of two readings with the same name the later one wins.
std::map<std::string, ContainerUsage> usage_by_container(
    const std::vector<usage::ContainerReading>& containers) {
  std::map<std::string, ContainerUsage> out;
  for (const auto& c : containers)
    out[c.name] = ContainerUsage{usage::cpu_millicores_of(c.cpu), usage::memory_bytes_of(c.memory)};
  return out;
}

// The declared containers decide the rows and their order; a reading for any other name is left
// out. A value that is not known leaves its key out instead of setting null.
json pod_usage_rows(const std::vector<usage::ContainerResources>& declared,
                    const std::map<std::string, ContainerUsage>& usage) {
  json rows = json::array();
  for (const auto& c : declared) {
    json row{{"container", c.name}};
    if (c.cpu_request) row["cpu_request"] = *c.cpu_request;
    if (c.cpu_limit) row["cpu_limit"] = *c.cpu_limit;
    if (c.memory_request) row["memory_request"] = *c.memory_request;
    if (c.memory_limit) row["memory_limit"] = *c.memory_limit;
    if (auto it = usage.find(c.name); it != usage.end()) {
      // The percentage uses the unrounded usage: 137.26 millicores against a limit of "500m" shows
      // 137.3 and 27.5 percent. A limit that cannot be parsed or is zero is still shown as
      // declared, but without a percentage, which also avoids dividing by zero.
      if (const auto cpu = it->second.cpu_millicores) {
        row["cpu_usage_millicores"] = one_decimal(*cpu);
        if (c.cpu_limit)
          if (auto limit = usage::cpu_millicores_of(*c.cpu_limit); limit && *limit > 0)
            row["cpu_percent_of_limit"] = one_decimal(*cpu * 100.0 / *limit);
      }
      if (const auto memory = it->second.memory_bytes) {
        row["memory_usage_mib"] = one_decimal(*memory / 1'048'576.0);
        if (c.memory_limit)
          if (auto limit = usage::memory_bytes_of(*c.memory_limit); limit && *limit > 0)
            row["memory_percent_of_limit"] = one_decimal(*memory * 100.0 / *limit);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// A pod's declared resources and one reading of its metrics, read with the
// Pod Metrics view's readers of the answers but without its log lines: a pod
// the caller names wrongly is the caller's to hear of, and the API's answer
// stays out of the program's log.
kube::Task<std::expected<usage::PodResources, std::string>> declared_resources(std::string context,
                                                                               std::string ns,
                                                                               std::string pod) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // `pod` is copied here, not moved, because the error text below still needs it.
  auto get_op = client->get(kube::resources::pods(), std::move(ns), pod);
  auto object = co_await std::move(get_op);
  if (!object)
    co_return std::unexpected(
        fmt::format("Failed to get pod '{}': {}", pod, mcp_format::error_text(object.error())));
  co_return usage::pod_resources_of(*object);
}

kube::Task<std::expected<usage::PodMetricsReading, std::string>> live_usage(std::string context,
                                                                            std::string ns,
                                                                            std::string pod) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const kube::Resource metrics{"metrics.k8s.io", "v1beta1", "pods", "PodMetrics", true};
  auto get_op = client->get(metrics, std::move(ns), std::move(pod));
  auto object = co_await std::move(get_op);
  if (!object) {
    const kube::Error& e = object.error();
    // A refusal says nothing of whether metrics-server is there.
    if (e.code() == 403) co_return std::unexpected(e.shown_text());
    co_return std::unexpected(fmt::format(
        "Metrics not available. Make sure metrics-server is installed: {}", e.shown_text()));
  }
  co_return usage::pod_metrics_reading_of(*object);
}

}  // namespace

// The two readings weigh differently: without the declared resources the call fails, without live
// usage it still answers and says why in `note`.
kube::Task<ToolOutcome> get_pod_metrics(mcp_tools::GetPodMetrics args, std::string context,
                                        McpToolSettings settings) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto live_op = live_usage(context, args.namespace_, args.pod);
  auto declared_op = declared_resources(context, args.namespace_, args.pod);
  // Both readings go on together and both are awaited to their end.
  auto both_op = std::move(live_op) && std::move(declared_op);
  // A failed reading comes back as a value, not an exception, so it does not make the operator
  // cancel the other one.
  auto [live, declared] = co_await std::move(both_op);
  if (!declared) co_return std::unexpected(std::move(declared.error()));
  // With an empty table the rows carry only requests and limits.
  const auto table =
      live ? usage_by_container(live->containers) : std::map<std::string, ContainerUsage>{};
  json answer{{"containers", pod_usage_rows(declared->containers, table)},
              {"context", context},
              {"pod", args.namespace_ + "/" + args.pod}};
  if (live)
    answer["sampled_at"] = live->timestamp;
  else
    answer["note"] = fmt::format(
        "Live usage unavailable ({}). metrics-server may be missing or still starting; requests "
        "and limits are shown.",
        live.error());
  co_return encode_answer(answer, !settings.expose_secret_values);
}

}  // namespace quillfen::mcp_exec
