// Pod logs, exec and port-forward: what the requests ask for, checked
// against the pod as the kubelet would, and the scripted shell.
#include <fmt/format.h>

#include <algorithm>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/shell.hpp"

namespace quillfen::fakecluster {
namespace {

// Splits a parameter whose values are joined by NUL bytes: "ls", NUL, "-l" gives two strings. An
// empty input gives one empty string, not an empty list.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto p = s.find('\0', start);
    out.push_back(s.substr(start, p == std::string::npos ? p : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::vector<std::string> container_names(const json& pod, const char* field) {
  std::vector<std::string> out;
  for (const auto& c : pod.value("spec", json::object()).value(field, json::array()))
    out.push_back(c.value("name", ""));
  return out;
}

// Looks through the ordinary containers first, then the init containers. The result points into
// `pod`, so the caller must keep that object alive and unchanged while using it. Null means that
// no status has been reported for the name.
const json* find_container_status(const json& pod, const std::string& name) {
  auto sit = pod.find("status");
  if (sit == pod.end() || !sit->is_object()) return nullptr;
  const json& st = *sit;  // into `pod`: the pointer returned must outlive this call
  for (const char* f : {"containerStatuses", "initContainerStatuses"}) {
    if (!st.contains(f)) continue;
    for (const auto& cs : st[f])
      if (cs.value("name", "") == name) return &cs;
  }
  return nullptr;
}

// The container a request names, or the pod's only one.
Result<std::string> pick_container(const json& pod, const std::string& wanted) {
  std::string pod_name = pod["metadata"].value("name", "");
  auto names = container_names(pod, "containers");
  auto inits = container_names(pod, "initContainers");
  if (wanted.empty()) {
    // Init containers don't count here: a pod with one ordinary container and two init containers
    // still has a default.
    if (names.size() == 1) return names[0];
    std::string msg =
        fmt::format("a container name must be specified for pod {}, choose one of: [{}]", pod_name,
                    fmt::join(names, " "));
    if (!inits.empty())
      msg += fmt::format(" or one of the init containers: [{}]", fmt::join(inits, " "));
    return std::unexpected(bad_request(msg));
  }
  if (std::find(names.begin(), names.end(), wanted) == names.end() &&
      std::find(inits.begin(), inits.end(), wanted) == inits.end())
    return std::unexpected(
        bad_request(fmt::format("container {} is not valid for pod {}", wanted, pod_name)));
  return wanted;
}

std::vector<std::string> default_lines(const std::string& pod, const std::string& container) {
  std::vector<std::string> lines;
  static const char* paths[] = {"/", "/healthz", "/api/items", "/api/items/42", "/metrics"};
  for (int i = 0; i < 20; ++i)
    lines.push_back(fmt::format("{} {} GET {} 200 {}ms", i % 7 == 3 ? "WARN" : "INFO", container,
                                paths[i % 5], 3 + (i * 7) % 40));
  lines.insert(lines.begin(), fmt::format("INFO {} starting in pod {}", container, pod));
  return lines;
}

}  // namespace

Result<LogPlan> FakeCluster::Impl::plan_logs(const HttpRequest& req, const Route& route) {
  auto pods_t = find_type("", "v1", "pods");
  auto pod = store.get(*pods_t, route.ns, route.name);
  if (!pod) return std::unexpected(not_found("", "pods", route.name));
  auto container = pick_container(*pod, req.param("container"));
  if (!container) return std::unexpected(container.error());
  const json* cs = find_container_status(*pod, *container);
  bool previous = req.param_true("previous");
  // A container that is waiting but has restarted before still has a log to show, so only one with
  // a restart count of 0 is refused here. A request for the previous log passes on to the next
  // check, which has its own message. Without a status the reason is taken to be
  // ContainerCreating.
  if (!cs || (cs->value("state", json::object()).contains("waiting") &&
              cs->value("restartCount", 0) == 0 && !previous)) {
    std::string reason = cs ? cs->value("state", json::object())
                                  .value("waiting", json::object())
                                  .value("reason", "ContainerCreating")
                            : "ContainerCreating";
    return std::unexpected(bad_request(fmt::format(
        "container \"{}\" in pod \"{}\" is waiting to start: {}", *container, route.name, reason)));
  }
  // `cs` can't be null here, since the check above has returned in that case.
  if (previous && cs->value("restartCount", 0) == 0)
    return std::unexpected(bad_request(fmt::format(
        "previous terminated container \"{}\" in pod \"{}\" not found", *container, route.name)));

  const std::string key = route.ns + "/" + route.name + "/" + *container;
  auto now = std::chrono::system_clock::now();
  std::shared_ptr<const LogSource> source;
  std::chrono::system_clock::time_point written_at = now;
  std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> followed;
  std::size_t follow_from = 0;
  {
    // An entry exists once the log has been read before or set up in advance. Its lines are copied
    // out because other streams may append to it as soon as the lock is released.
    std::lock_guard lock(mutex);
    auto it = logs.find(key);
    if (it != logs.end()) {
      source = it->second.source;
      written_at = it->second.written_at;
      followed.assign(it->second.followed.begin(), it->second.followed.end());
      follow_from = it->second.next_follow;
    }
  }
  // Scenario rules: lines for the pods whose name starts with a prefix.
  if (!source) {
    // The first matching rule wins, so narrow rules must stand before broad ones. A rule that
    // leaves out namespace, container or pod_prefix matches any value of it.
    for (const auto& rule : scenario.value("logs", json::array())) {
      if (rule.contains("namespace") && rule["namespace"] != route.ns) continue;
      if (!route.name.starts_with(rule.value("pod_prefix", ""))) continue;
      if (rule.contains("container") && rule["container"] != *container) continue;
      LogSource s;
      s.lines = rule.value("lines", std::vector<std::string>{});
      s.previous_lines = rule.value("previous", std::vector<std::string>{});
      s.follow_lines = rule.value("follow", std::vector<std::string>{});
      s.follow_interval = std::chrono::milliseconds(rule.value("follow_interval_ms", 1000));
      source = std::make_shared<const LogSource>(std::move(s));
      break;
    }
  }
  if (!source) {
    LogSource s;
    s.lines = default_lines(route.name, *container);
    s.previous_lines = {
        fmt::format("INFO {} starting", *container),
        fmt::format("ERROR {} fatal: lost connection to the database", *container)};
    for (int i = 0; i < 5; ++i)
      s.follow_lines.push_back(fmt::format("INFO {} heartbeat {}", *container, i));
    source = std::make_shared<const LogSource>(std::move(s));
  }
  {
    // First use: the history's stamps are fixed from now on.
    std::lock_guard lock(mutex);
    // try_emplace leaves an existing entry alone, so a later request resets neither the stamps nor
    // the follow lines already written.
    logs.try_emplace(key, WrittenLog{source, written_at, {}, 0});
  }
  LogPlan plan;
  plan.source = source;
  plan.previous = previous;
  plan.written_at = written_at;
  if (!previous) plan.followed = std::move(followed);
  const std::size_t count = plan.lines().size();
  // The history's lines are one second apart, oldest first, so a time cut
  // keeps a tail of them.
  auto line_time = [&](std::size_t i) {
    return written_at - std::chrono::seconds(static_cast<long>(count - 1 - i));
  };
  auto cut_before = [&](std::chrono::system_clock::time_point cut) {
    while (plan.first_line < count && line_time(plan.first_line) < cut) ++plan.first_line;
    std::erase_if(plan.followed, [&](const auto& p) { return p.first < cut; });
  };
  if (!req.param("sinceSeconds").empty()) {
    long since = 0;
    try {
      since = std::stol(req.param("sinceSeconds"));
    } catch (...) {
      return std::unexpected(bad_request("sinceSeconds must be a number"));
    }
    cut_before(now - std::chrono::seconds(since));
  }
  if (!req.param("sinceTime").empty()) {
    // A time that can't be parsed is ignored, unlike a bad sinceSeconds, which is an error.
    if (auto t = parse_rfc3339(req.param("sinceTime"))) cut_before(*t);
  }
  if (!req.param("tailLines").empty()) {
    long tail = 0;
    try {
      tail = std::stol(req.param("tailLines"));
    } catch (...) {
      return std::unexpected(bad_request("tailLines must be a number"));
    }
    // The tail is counted over what the time cuts have left, history first and followed lines
    // after it. With 6 history lines and 3 followed ones, tailLines=2 must drop 7: all 6 from the
    // history and then the oldest followed line. A negative tail keeps everything.
    const std::size_t kept = count - plan.first_line + plan.followed.size();
    if (tail >= 0 && static_cast<std::size_t>(tail) < kept) {
      std::size_t drop = kept - static_cast<std::size_t>(tail);
      const std::size_t from_lines = std::min(drop, count - plan.first_line);
      plan.first_line += from_lines;
      drop -= from_lines;
      plan.followed.erase(plan.followed.begin(),
                          plan.followed.begin() + static_cast<std::ptrdiff_t>(drop));
    }
  }
  plan.timestamps = req.param_true("timestamps");
  if (!req.param("limitBytes").empty()) {
    try {
      plan.limit_bytes = static_cast<std::size_t>(std::stol(req.param("limitBytes")));
    } catch (...) {
    }
  }
  plan.follow = req.param_true("follow") && !previous;
  plan.key = key;
  // Read under the same lock as `followed`, so it is the number of the first line this plan
  // doesn't hold. `write_follow_lines` resumes from such a number without repeating or skipping a
  // line.
  plan.follow_from = follow_from;
  plan.follow_lines = source->follow_lines;
  plan.follow_interval = source->follow_interval;
  // A batch of 0 would make a follower write nothing at each step, so 1 is the least.
  plan.follow_batch = std::max<std::size_t>(1, source->follow_batch);
  plan.drop_after = source->drop_after;
  return plan;
}

// Appends whole lines to `out` until about `piece` bytes have been added; the last line may run
// over. The cursor carries the position between calls, and the result says whether more is left. A
// `piece` of 0 makes no progress and still returns true while lines remain.
bool log_text_piece(const LogPlan& plan, LogTextCursor& at, std::string& out, std::size_t piece) {
  const auto& lines = plan.lines();
  const std::size_t count = lines.size();
  const std::size_t total = count - plan.first_line + plan.followed.size();
  const std::size_t limit = plan.limit_bytes.value_or(std::string::npos);
  const std::size_t start = out.size();
  while (at.line < total && at.written < limit && out.size() - start < piece) {
    const std::size_t before = out.size();
    const std::size_t i = plan.first_line + at.line;
    if (i < count) {
      if (plan.timestamps) {
        append_rfc3339_nano(
            out, plan.written_at - std::chrono::seconds(static_cast<long>(count - 1 - i)));
        out += ' ';
      }
      out += lines[i];
    } else {
      const auto& [stamp, line] = plan.followed[i - count];
      if (plan.timestamps) {
        append_rfc3339_nano(out, stamp);
        out += ' ';
      }
      out += line;
    }
    out += '\n';
    ++at.line;
    const std::size_t n = out.size() - before;
    // The byte limit may cut a line in the middle, and timestamps and newlines count towards it.
    // With a limit of 10, 8 bytes written and a line of 5, only 2 bytes of the line stay.
    if (at.written + n > limit) out.resize(before + (limit - at.written));
    at.written += out.size() - before;
  }
  return at.line < total && at.written < limit;
}

std::string log_text(const LogPlan& plan) {
  std::string out;
  LogTextCursor at;
  while (log_text_piece(plan, at, out, std::string::npos)) {
  }
  return out;
}

// The next `n` follow lines of a source, numbered, kept in its log.
std::vector<std::string> FakeCluster::Impl::write_follow_lines(const LogPlan& plan, std::size_t n,
                                                               std::size_t& from) {
  std::vector<std::string> out;
  if (plan.follow_lines.empty()) return out;
  auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mutex);
  // The log is found by the key that `plan_logs` entered; if that entry is gone, nothing is
  // written and `from` stays as it was.
  auto it = logs.find(plan.key);
  if (it == logs.end()) return out;
  auto& log = it->second;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t number = log.next_follow++;
    std::string line = plan.follow_lines[number % plan.follow_lines.size()];
    if (auto p = line.find("{n}"); p != std::string::npos)
      line.replace(p, 3, std::to_string(number));
    log.followed.emplace_back(now, line);
    // A long follow keeps the newest lines, as a rotated container log does.
    if (log.followed.size() > 200000) log.followed.pop_front();
  }
  // A follower reads the container's log, not only what its own stream
  // wrote: lines another stream of the same container wrote after this
  // one's plan was made (a stream the client has left but the server has
  // not yet noticed) are sent too, as a kubelet following the file would.
  const std::size_t first = log.next_follow - log.followed.size();
  for (std::size_t number = std::max(from, first); number < log.next_follow; ++number) {
    const auto& [stamp, line] = log.followed[number - first];
    out.push_back(plan.timestamps ? rfc3339_nano(stamp) + " " + line : line);
  }
  // Moves past the lines of other streams as well, so the next call doesn't send them again. The
  // result can therefore hold more than `n` lines.
  from = log.next_follow;
  return out;
}

Result<StreamPlan> FakeCluster::Impl::plan_stream(const HttpRequest& req, const Route& route) {
  auto pods_t = find_type("", "v1", "pods");
  auto pod = store.get(*pods_t, route.ns, route.name);
  if (!pod) return std::unexpected(not_found("", "pods", route.name));
  StreamPlan plan;
  plan.ns = route.ns;
  plan.pod = route.name;
  if (route.sub == "portforward") {
    for (const auto& p : split_nul(req.param("ports"))) {
      // "ports=8080,9090" and repeated ports= both occur.
      std::size_t start = 0;
      while (start <= p.size()) {
        auto c = p.find(',', start);
        std::string one = p.substr(start, c == std::string::npos ? c : c - start);
        if (!one.empty()) {
          try {
            long v = std::stol(one);
            // The throw lands in the catch below, so a number out of range gets the same answer as
            // text that is no number.
            if (v <= 0 || v > 65535) throw std::out_of_range("port");
            plan.ports.push_back(static_cast<std::uint16_t>(v));
          } catch (...) {
            return std::unexpected(bad_request(fmt::format("invalid port: {}", one)));
          }
        }
        if (c == std::string::npos) break;
        start = c + 1;
      }
    }
    if (pod->value("status", json::object()).value("phase", "") != "Running")
      return std::unexpected(bad_request(
          fmt::format("unable to upgrade connection: pod {} is not running", route.name)));
    return plan;
  }
  auto container = pick_container(*pod, req.param("container"));
  if (!container) return std::unexpected(container.error());
  plan.container = *container;
  std::string phase = pod->value("status", json::object()).value("phase", "");
  // Tested before the container's state, so a finished pod is reported by its phase rather than as
  // a missing container.
  if (phase == "Succeeded" || phase == "Failed")
    return std::unexpected(bad_request(fmt::format(
        "cannot exec into a container in a completed pod; current phase is {}", phase)));
  const json* cs = find_container_status(*pod, *container);
  if (!cs || !cs->value("state", json::object()).contains("running"))
    return std::unexpected(bad_request(
        fmt::format("unable to upgrade connection: container not found (\"{}\")", *container)));
  if (req.params.contains("command")) plan.command = split_nul(req.param("command"));
  // Other subresources may come without a command; only exec insists on one.
  if (route.sub == "exec" && plan.command.empty())
    return std::unexpected(bad_request("you must specify at least 1 command"));
  plan.stdin_ = req.param_true("stdin") || req.param_true("input");
  // Output and error are on unless the request mentions them, while stdin and tty are off unless
  // asked for. With stdout=false the stream is closed, unless output=true is given as well.
  plan.stdout_ =
      !req.params.contains("stdout") || req.param_true("stdout") || req.param_true("output");
  plan.stderr_ =
      !req.params.contains("stderr") || req.param_true("stderr") || req.param_true("error");
  plan.tty = req.param_true("tty");
  return plan;
}

ExecResult FakeCluster::Impl::run_exec(const StreamPlan& plan, const std::string& input) {
  ExecHook hook;
  {
    // The hook is copied under the lock and called outside it, so it can take its time or call
    // into the cluster without blocking on this mutex. If it returns no answer, the scripted shell
    // handles the command.
    std::lock_guard lock(mutex);
    hook = exec_hook;
  }
  ExecRequest r{plan.ns, plan.pod, plan.container, plan.command, plan.tty};
  if (hook)
    if (auto answer = hook(r, input)) return *answer;
  auto pods_t = find_type("", "v1", "pods");
  // The pod may have been deleted since the plan was made; the shell context is then built from an
  // empty object.
  auto pod = store.get(*pods_t, plan.ns, plan.pod);
  ShellContext ctx = shell_context(pod.value_or(json::object()), plan.container);
  return run_command(ctx, plan.command, input);
}

}  // namespace quillfen::fakecluster
