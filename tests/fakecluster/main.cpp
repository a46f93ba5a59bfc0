// quillfen-fakecluster: serves a fake Kubernetes cluster on 127.0.0.1 and
// writes a kubeconfig for it once it is serving; runs until killed.
#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tests/build_paths.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/metrics_server.hpp"

namespace {

// Goes to stderr even for --help, which keeps stdout for the one "serving" line. It does not end
// the program; the callers do, with 0 for --help and 2 for a bad command line.
void usage() {
  std::cerr << "usage: quillfen-fakecluster [--demo] [--scenario DIR] [--generate "
               "[namespaces=N,pods=N,deployments=N,nodes=N,events=N]]\n"
               "                            [--kubeconfig PATH] [--port N] [--context PREFIX]\n"
               "                            [--no-metrics] [--no-controller] [--pty-exec]\n"
               "                            [--metrics-server STATE]\n"
               "                            [--collector installed|absent|crash-loop]\n"
               "                            [--collector-scans outdated|truncated|off-grid|slow]\n"
               "                            [--no-network-policy] [--forbid-secrets]\n"
               "                            [--answer-delay MS] [--request-log FILE]\n"
               "STATE: missing, no-apiservice, ready, kubelet-cert, image-pull, crash-loop,\n"
               "       unschedulable, no-pod, apiservice-down, starting\n"
               "--collector-scans: the bridge's rule checks answer 404 (a collector too old to\n"
               "       serve them), keep 2 failing objects (truncated), lay their buckets 30 s off\n"
               "       the minute, or answer after 10 s\n"
               "--answer-delay: every API request is answered that late (a slow server)\n"
               "--request-log: one line per request as it is read, appended to FILE: the\n"
               "       Unix time in seconds, the method and the path with its query\n";
}

}  // namespace

// Reads the options first and starts nothing until they are all accepted. The exit code tells the
// cases apart: 2 for a bad command line, 1 when a file, the cluster or a state fails, 0 for --help
// and after a stop signal.
int main(int argc, char** argv) {
  using namespace quillfen::fakecluster;
  Options options;
  std::string kubeconfig;
  KubeconfigOptions kc;
  std::chrono::milliseconds answer_delay{0};
  bool demo = false;
  std::optional<MetricsServerState> metrics_server_state;
  std::FILE* request_log = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as the option's value, whatever it looks like. It captures i by
    // reference and moves it on, so the loop's own ++i then steps past the value. With no argument
    // left it exits at once, so callers need no check.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--demo") {
      demo = true;
    } else if (a == "--scenario") {
      options.scenario = next();
    } else if (a == "--kubeconfig") {
      kubeconfig = next();
    } else if (a == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoi(next()));
    } else if (a == "--context") {
      kc.prefix = next();
    } else if (a == "--no-metrics") {
      options.metrics = false;
    } else if (a == "--metrics-server") {
      auto state = metrics_server_state_named(next());
      if (!state) {
        usage();
        return 2;
      }
      // Held back until the cluster runs, as a state is made of objects put into it. Without the
      // option this stays empty and the scenario's objects are left as they are.
      metrics_server_state = *state;
    } else if (a == "--collector") {
      // installed (as the scenario has it), absent (for an install), crash-loop.
      const std::string state = next();
      if (state == "installed") {
        options.collector_installed = true;
      } else if (state == "absent") {
        options.collector_installed = false;
      } else if (state == "crash-loop") {
        options.collector_crash_loop = true;
      } else {
        usage();
        return 2;
      }
    } else if (a == "--collector-scans") {
      const std::string mode = next();
      if (mode == "outdated") {
        // Each mode stores one function here, replacing an earlier one, so modes do not add up: of
        // two --collector-scans the last counts.
        options.adjust_collector = [](CollectorOptions& c) { c.scans = false; };
      } else if (mode == "truncated") {
        options.adjust_collector = [](CollectorOptions& c) { c.scan_object_cap = 2; };
      } else if (mode == "off-grid") {
        options.adjust_collector = [](CollectorOptions& c) { c.scan_grid_offset = std::chrono::seconds(30); };
      } else if (mode == "slow") {
        options.adjust_collector = [](CollectorOptions& c) { c.scan_delay = std::chrono::seconds(10); };
      } else {
        usage();
        return 2;
      }
    } else if (a == "--answer-delay") {
      answer_delay = std::chrono::milliseconds(std::stoi(next()));
    } else if (a == "--request-log") {
      const std::string path = next();
      // Append mode keeps the lines of earlier runs. Opening it while parsing means a bad path
      // ends the program before any server is up.
      request_log = std::fopen(path.c_str(), "a");
      if (!request_log) {
        std::cerr << "quillfen-fakecluster: cannot open " << path << "\n";
        return 1;
      }
    } else if (a == "--no-network-policy") {
      options.network_policy_api = false;
    } else if (a == "--forbid-secrets") {
      options.secrets_forbidden = true;
    } else if (a == "--no-controller") {
      options.controller = false;
    } else if (a == "--pty-exec") {
      options.pty_exec = true;
    } else if (a == "--generate") {
      GenerateOptions g;
      // The figures are optional, so the next argument is taken only if it has a '=' in it. In
      // "--generate --demo" the second word is left for the loop to read as an option.
      if (i + 1 < argc && std::strchr(argv[i + 1], '=') != nullptr) {
        std::string spec = next();
        std::size_t start = 0;
        while (start < spec.size()) {
          auto comma = spec.find(',', start);
          // For "pods=500,nodes=3" the comma is at 8, giving "pods=500" and a new start of 9; no
          // comma follows, so the length is npos, substr runs to the end with "nodes=3", and the
          // loop breaks. A piece without '=' is skipped.
          std::string kv = spec.substr(start, comma == std::string::npos ? comma : comma - start);
          auto eq = kv.find('=');
          if (eq != std::string::npos) {
            std::string k = kv.substr(0, eq);
            int v = std::atoi(kv.c_str() + eq + 1);
            if (k == "namespaces")
              g.namespaces = v;
            else if (k == "pods")
              g.pods = v;
            else if (k == "deployments")
              g.deployments = v;
            else if (k == "nodes")
              g.nodes = v;
            else if (k == "events")
              g.events = v;
            else {
              std::cerr << "quillfen-fakecluster: unknown generator figure " << k << "\n";
              return 2;
            }
          }
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
      // Set even when no figures came, so a bare --generate still generates, with the defaults of
      // GenerateOptions. Figures that are not named keep those defaults too.
      options.generate = g;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  // Settled after the loop so that --demo and --scenario may come in either order; a scenario
  // given by hand wins over the demo one.
  if (demo && options.scenario.empty())
    options.scenario = std::string(quillfen::build_paths::scenarios_dir()) + "/demo";
  // A prefix of "fake" gives way to "demo", while one such as "staging" stays.
  if (demo) kc.prefix = kc.prefix == "fake" ? "demo" : kc.prefix;
  // Has to be set before FakeCluster::start, which is handed the options. The file is not closed
  // while the server runs, so the captured pointer stays valid for its threads.
  if (request_log)
    options.on_request = [request_log](const RecordedRequest& r) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      // Split into seconds and a remainder padded to three digits: 1700000000042 ms is written as
      // 1700000000.042, where an unpadded 42 would read as 420 ms.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
      // One write a line, flushed at once: a script reads the file while
      // requests still come, and the server's threads write side by side.
      const std::string line = fmt::format("{}.{:03} {} {}{}{}\n", ms / 1000, ms % 1000, r.method,
                                           r.path, r.query.empty() ? "" : "?", r.query);
      std::fwrite(line.data(), 1, line.size(), request_log);
      std::fflush(request_log);
    };

  // SIGINT and SIGTERM are blocked in every thread (the server's threads
  // inherit the mask) and taken by the main thread, which sleeps in
  // sigwait until one comes: idle costs nothing and the answer is at once.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before the cluster starts. A thread created earlier would have the signals
  // unblocked, and SIGTERM delivered there would kill the process without reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up in the middle of an answer then makes the write fail with EPIPE instead
  // of ending the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  auto cluster = FakeCluster::start(options);
  if (!cluster) {
    std::cerr << "quillfen-fakecluster: " << cluster.error() << "\n";
    return 1;
  }
  // Done before the kubeconfig is written, so a script that waits for that file finds the state
  // already in place.
  if (metrics_server_state) {
    auto presented = present_metrics_server(**cluster, *metrics_server_state);
    if (!presented) {
      std::cerr << "quillfen-fakecluster: " << presented.error() << "\n";
      return 1;
    }
  }
  if (answer_delay.count() > 0) {
    // Last, so that the faults of a state keep answering as they do.
    FaultRule slow;
    slow.delay = answer_delay;
    (*cluster)->add_fault(slow);
  }
  if (!kubeconfig.empty()) {
    auto written = (*cluster)->write_kubeconfig(kubeconfig, kc);
    if (!written) {
      std::cerr << "quillfen-fakecluster: " << written.error() << "\n";
      return 1;
    }
  }
  // Flushed because stdout is block buffered when it goes to a pipe, and a script waiting for this
  // line would otherwise not see it.
  std::cout << fmt::format("quillfen-fakecluster serving {}{}\n", (*cluster)->server_url(),
                           kubeconfig.empty() ? "" : "; kubeconfig " + kubeconfig)
            << std::flush;
  int signal_number = 0;
  // Both signals lead to the same orderly end, so the number is not looked at.
  sigwait(&stop_signals, &signal_number);
  (*cluster)->stop();
  // A large generated cluster takes seconds to free object by object; the
  // process ends here instead, as soon as the server has stopped.
  std::fflush(nullptr);
  // Skips destructors and the flushing of stdio streams, which is why fflush(nullptr) has to come
  // first.
  std::_Exit(0);
}
