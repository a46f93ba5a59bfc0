#pragma once
// Telemetry, off unless the user turned it on: the process-wide context
// (service address and key, a hashed machine identifier, a session UUID),
// the two records and their JSON (members in a fixed order, absent ones
// left out), the start-up report, the crash reports, and their posting.
//
// What is sent is the records' members and nothing else. A crash report's
// `message` holds the exception's type name ("Unknown panic" when there is
// none), never its text, which can hold cluster and object names; its
// `stacktrace` holds function names only and `component` the place that
// caught it. The start-up report counts the kubeconfig's contexts and, once
// the program's first read has made its clients, the namespaces and pods of
// those contexts only (one `limit=1` list each, reading
// `remainingItemCount`): no other context is contacted for telemetry, nor
// its credential plugin run.
//
// The service's address must be https (plain http only to the loopback
// address, for tests). A crash that ends the process leaves its report in
// `{local data}/crash-{n}.json` (owner-only, at most 5), sent and removed at
// the next start only when telemetry runs.
//
// `telemetry`: this module. Threads: reports are tasks on the shell runtime
// (the caller hands them over); nothing waits for them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"

namespace quillfen::telemetry {

struct TelemetryContext {
  std::string base_url;
  std::string api_key;
  std::string machine_id;
  std::string session_id;
};

// The process-wide context: set once (a second set is dropped).
void set_context(TelemetryContext context);
const TelemetryContext* context();

// Telemetry runs only when it is on, the build is not a debug build and
// capture mode is off (QUILLFEN_CAPTURE unset or empty).
bool should_run(bool enabled, bool debug_build, const char* capture_env);
// NDEBUG is not defined.
bool is_debug_build();

// 36 lower-case characters, version 4, from the system's random source.
std::string new_session_id();
// SHA-256 of the system's machine id with a product salt, in hex: the same
// on every start of one machine.
std::string machine_id();

struct UsageEvent {
  std::string event_type;
  std::string timestamp;
  std::optional<std::string> country, os_name, os_version, cpu_brand;
  std::optional<std::uint32_t> cpu_cores;
  std::optional<double> memory_total_gb, disk_total_gb;
  std::optional<std::uint32_t> cluster_count, namespace_count, pod_count;
  std::optional<std::string> cluster_size;
};

struct ErrorEvent {
  std::string timestamp;
  std::string message;
  std::optional<std::string> stacktrace, component, country;
};

// RFC 3339 UTC with "Z", a fraction of 3, 6 or 9 digits only when needed.
std::string timestamp_text(std::chrono::system_clock::time_point t);
UsageEvent build_usage_event(std::string event_type, std::optional<std::string> country);

// The records' JSON: compact, members in order, absent ones left out.
std::string usage_json(const TelemetryContext& context, const UsageEvent& event);
std::string error_json(const TelemetryContext& context, const ErrorEvent& event);

// "small" .. "xxxlarge" by the pod total.
std::string cluster_size(std::uint64_t pods);
// Multiplied by 10, rounded half away from zero, divided by 10.
double round_one_decimal(double value);

struct SystemInfo {
  std::string os_name = "Unknown", os_version = "Unknown", cpu_brand = "Unknown";
  std::uint32_t cpu_cores = 0;
  double memory_total_gb = 0, disk_total_gb = 0;
};
// Blocking: reads /etc/os-release, /proc and /sys.
SystemInfo collect_system_info();
void apply_system_info(UsageEvent& event, const SystemInfo& info);

// The service address rule: "https://", or "http://" to 127.0.0.1,
// localhost or [::1]. Error: "the telemetry address must be https: {url}".
std::expected<void, std::string> check_base_url(std::string_view url);
// The base without its trailing slashes, then `path`.
std::string endpoint_url(std::string_view base, std::string_view path);

// Posts one record (10 s in all); logs the outcome under
// quillfen_app::telemetry. True when the service answered 2xx.
kube::Task<bool> post_event(TelemetryContext context, std::string body);
// GET {base}/api/v1/geo: its `country_code`, or none.
kube::Task<std::optional<std::string>> fetch_country(TelemetryContext context);

// The crash report of an exception caught at a task or thread boundary.
ErrorEvent crash_event(std::string type_name, std::string stacktrace, std::string component);
kube::Task<void> send_error_event(TelemetryContext context, ErrorEvent event);

// Namespaces and pods of one context whose client the cache already holds
// (limit=1 lists, remainingItemCount); (0, 0) when it cannot be read.
kube::Task<std::pair<std::uint32_t, std::uint32_t>> count_cluster_objects(std::string context);
// The start-up report: system facts, the kubeconfig's context count, the
// counts of the contexts whose clients exist once `clients_ready` says so
// (waited for at most `wait`), the country; then the post.
struct StartupInputs {
  std::function<bool()> clients_ready;
  std::chrono::milliseconds wait{std::chrono::seconds(60)};
  std::function<std::vector<std::string>()> contexts_with_clients;
  std::function<std::optional<std::uint32_t>()> kubeconfig_context_count;
};
kube::Task<void> send_app_start(TelemetryContext context, StartupInputs inputs);

// ---- crash files ----
inline constexpr int kMaxCrashFiles = 5;
// Writes the report as crash-{n}.json (0600) in `dir` unless 5 are there.
// Async-signal-unsafe but allocation-light: called from the terminate
// handler of a dying process.
bool write_crash_file(const std::filesystem::path& dir, const TelemetryContext& context,
                      const ErrorEvent& event);
// The reports left by earlier runs, oldest first, each with its path.
std::vector<std::pair<std::filesystem::path, std::string>> pending_crash_files(
    const std::filesystem::path& dir);

// Function names of this thread's stack ("disabled backtrace" unless
// QUILLFEN_BACKTRACE is set to something other than "0").
std::string stack_function_names();
// The demangled name of a type (as typeid gives it).
std::string demangled(const char* mangled);

}  // namespace quillfen::telemetry
