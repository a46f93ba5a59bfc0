// The context, the records and their JSON, the host's facts, the crash
// files and the stack's function names.
#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/telemetry/telemetry.hpp"
#include "core/text.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::telemetry {

namespace fs = std::filesystem;

namespace {

using ordered = nlohmann::ordered_json;

// context() gives null until set_context() has run, so a caller must be ready for null. After that
// the pointer stays good to the end of the process, since nothing replaces or deletes the object.
std::once_flag g_context_once;
TelemetryContext* g_context = nullptr;  // set once, never freed

// Two digits for each byte, with a leading zero: 0x0a gives "0a". The fixed width is what lets
// new_session_id() cut the text at known places.
std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The members both records share. The ordered JSON type keeps members in the order they are first
// assigned, so the order of these lines, then of the caller's, is the order in the output.
ordered common(const TelemetryContext& c, std::string_view type, const std::string& timestamp) {
  ordered j;
  j["event_type"] = type;
  j["app_version"] = QUILLFEN_VERSION;
#if defined(__APPLE__)
  j["os"] = "macos";
#elif defined(_WIN32)
  j["os"] = "windows";
#else
  j["os"] = "linux";
#endif
#if defined(__aarch64__)
  j["arch"] = "aarch64";
#else
  j["arch"] = "x86_64";
#endif
  j["timestamp"] = timestamp;
  j["machine_id"] = c.machine_id;
  j["session_id"] = c.session_id;
  return j;
}

// An absent value leaves the member out altogether instead of writing null. A present zero is
// written: a count of 0 and an unknown count look different.
template <typename T>
void put(ordered& j, const char* name, const std::optional<T>& v) {
  if (v) j[name] = *v;
}

// An indent of -1 gives one compact line. The `replace` handler puts U+FFFD for bytes that are not
// UTF-8, where the default handler would throw; write_crash_file() also comes through here, from a
// process that is already dying.
std::string dump(const ordered& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value of the first line that begins with the key; a file that cannot be opened gives an
// empty text. With the key VERSION_ID and '=', the line `VERSION_ID="22.04"` becomes `="22.04"`,
// then `"22.04"`, then `22.04`. The key must stand at the line's start, so NAME does not match
// PRETTY_NAME.
std::string first_line_value(const fs::path& file, std::string_view key, char sep) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    l = text::trim(l);
    if (!l.empty() && l.front() == sep) l = text::trim(l.substr(1));
    // At least two characters, or a lone quote would count as both the opening and the closing
    // one.
    if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
    return std::string(l);
  }
  return {};
}

}  // namespace

void set_context(TelemetryContext c) {
  std::call_once(g_context_once, [&] { g_context = new TelemetryContext(std::move(c)); });
}

const TelemetryContext* context() { return g_context; }

bool should_run(bool enabled, bool debug_build, const char* capture_env) {
  // Only emptiness is tested: the value "0" also counts as capture mode.
  const bool capture = capture_env && *capture_env;
  return enabled && !debug_build && !capture;
}

bool is_debug_build() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

std::string new_session_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) std::memset(b, 0, sizeof b);
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // 10: 0xAB turns into 0x4B and 0xFF into 0xBF. The other 122 bits stay as drawn.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const std::string h = hex(b, 16);
  // 32 digits cut as 8-4-4-4-12, with four dashes: 36 characters.
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

std::string machine_id() {
  std::string id;
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::getline(in, id);
    // The second file is read only when the first is missing or blank.
    if (!text::trim(id).empty()) break;
  }
  // The raw id is never sent: only its salted digest.
  const std::string salted = "quillfen-telemetry:" + std::string(text::trim(id));
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(salted.data()), salted.size(), d);
  // Half of the 32-byte digest, so 32 hex digits. Changing the salt or this length gives every
  // machine a new identifier.
  return hex(d, 16);
}

std::string timestamp_text(std::chrono::system_clock::time_point t) {
  return k8s_time::format_rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(t), k8s_time::Offset::Z);
}

// Sets the type, the time and the country only. Host facts come from apply_system_info() and the
// counts from the caller; what nobody sets is left out of the JSON.
UsageEvent build_usage_event(std::string event_type, std::optional<std::string> country) {
  UsageEvent e;
  e.event_type = std::move(event_type);
  e.timestamp = timestamp_text(std::chrono::system_clock::now());
  e.country = std::move(country);
  return e;
}

std::string usage_json(const TelemetryContext& c, const UsageEvent& e) {
  ordered j = common(c, e.event_type, e.timestamp);
  put(j, "country", e.country);
  put(j, "os_name", e.os_name);
  put(j, "os_version", e.os_version);
  put(j, "cpu_brand", e.cpu_brand);
  put(j, "cpu_cores", e.cpu_cores);
  put(j, "memory_total_gb", e.memory_total_gb);
  put(j, "disk_total_gb", e.disk_total_gb);
  put(j, "cluster_count", e.cluster_count);
  put(j, "namespace_count", e.namespace_count);
  put(j, "pod_count", e.pod_count);
  put(j, "cluster_size", e.cluster_size);
  return dump(j);
}

// Used both for the crash file and for a direct send, so the two have the same shape. The
// timestamp is the event's own, not the moment of writing.
std::string error_json(const TelemetryContext& c, const ErrorEvent& e) {
  ordered j = common(c, "error_report", e.timestamp);
  j["severity"] = "panic";
  j["error_type"] = "panic";
  j["message"] = e.message;
  put(j, "stacktrace", e.stacktrace);
  put(j, "component", e.component);
  put(j, "country", e.country);
  return dump(j);
}

// Each bound belongs to the next size up: 49 is "small", 50 "medium", 999 "xlarge", 1000 "xxlarge"
// and 5000 "xxxlarge".
std::string cluster_size(std::uint64_t pods) {
  if (pods < 50) return "small";
  if (pods < 200) return "medium";
  if (pods < 500) return "large";
  if (pods < 1000) return "xlarge";
  if (pods < 5000) return "xxlarge";
  return "xxxlarge";
}

double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

// A fact that cannot be read keeps its default, "Unknown" or 0, and the others are still
// collected.
SystemInfo collect_system_info() {
  SystemInfo info;
  if (auto name = first_line_value("/etc/os-release", "NAME", '='); !name.empty()) info.os_name = name;
  if (auto v = first_line_value("/etc/os-release", "VERSION_ID", '='); !v.empty()) info.os_version = v;
  if (auto brand = first_line_value("/proc/cpuinfo", "model name", ':'); !brand.empty())
    info.cpu_brand = brand;
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which the cast alone would turn into 4294967295.
  info.cpu_cores = cpus > 0 ? static_cast<std::uint32_t>(cpus) : 0;
  // Multiplied as doubles, so the byte total cannot overflow a long. The unit is 2^30 bytes:
  // 4194304 pages of 4096 bytes give 16.0.
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0)
    info.memory_total_gb =
        round_one_decimal(static_cast<double>(pages) * static_cast<double>(page) / 1073741824.0);
  // Every block device the system lists but loop and RAM devices, which
  // are no disks.
  double disk_bytes = 0;
  // With an error code the iterator does not throw when /sys/block cannot be opened: the loop then
  // has no rounds and the total stays 0.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram")) continue;
    // The kernel gives this size in units of 512 bytes, whatever the device's own block size:
    // 1953525168 of them come to 931.5.
    std::ifstream in(e.path() / "size");
    double sectors = 0;
    if (in >> sectors) disk_bytes += sectors * 512.0;
  }
  info.disk_total_gb = round_one_decimal(disk_bytes / 1073741824.0);
  return info;
}

// Copies the defaults too, so after this call all six members are present and an unknown fact is
// sent as "Unknown" or 0.
void apply_system_info(UsageEvent& e, const SystemInfo& info) {
  e.os_name = info.os_name;
  e.os_version = info.os_version;
  e.cpu_brand = info.cpu_brand;
  e.cpu_cores = info.cpu_cores;
  e.memory_total_gb = info.memory_total_gb;
  e.disk_total_gb = info.disk_total_gb;
}

std::expected<void, std::string> check_base_url(std::string_view url) {
  if (url.starts_with("https://")) return {};
  for (std::string_view loop : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
    if (url.starts_with(loop)) {
      const std::string_view rest = url.substr(loop.size());
      if (rest.empty() || rest.front() == ':' || rest.front() == '/') return {};
    }
  return std::unexpected(fmt::format("the telemetry address must be https: {}", url));
}

std::string endpoint_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

// The country stays unset here; send_error_event() looks it up later.
ErrorEvent crash_event(std::string type_name, std::string stacktrace, std::string component) {
  ErrorEvent e;
  e.timestamp = timestamp_text(std::chrono::system_clock::now());
  e.message = type_name.empty() ? "Unknown panic" : std::move(type_name);
  e.stacktrace = std::move(stacktrace);
  e.component = std::move(component);
  return e;
}

// mkdir makes the last level only, and its result is not looked at: an existing directory is the
// usual case, and a missing one shows when the open fails.
bool write_crash_file(const fs::path& dir, const TelemetryContext& c, const ErrorEvent& e) {
  ::mkdir(dir.c_str(), 0700);
  for (int n = 1; n <= kMaxCrashFiles; ++n) {
    const fs::path file = dir / fmt::format("crash-{}.json", n);
    // O_EXCL makes finding a free number and taking it one step, so an earlier report is never
    // overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken number is worth another try; other errors end the search.
      if (errno == EEXIST) continue;
      return false;
    }
    const std::string body = error_json(c, e);
    const bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ::close(fd);
    return ok;
  }
  return false;  // five are waiting already
}

// Goes by number and skips gaps. The files stay in place: each path is returned so that the caller
// can remove its file. A body stops growing once it has reached 256 KiB, so a longer file comes
// back cut.
std::vector<std::pair<fs::path, std::string>> pending_crash_files(const fs::path& dir) {
  std::vector<std::pair<fs::path, std::string>> out;
  for (int n = 1; n <= kMaxCrashFiles; ++n) {
    const fs::path file = dir / fmt::format("crash-{}.json", n);
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    std::string body;
    char buf[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buf, sizeof buf)) > 0 && body.size() < 256 * 1024) body.append(buf, got);
    ::close(fd);
    out.emplace_back(file, std::move(body));
  }
  return out;
}

// A text that does not demangle comes back as it is; "St13runtime_error" gives
// "std::runtime_error". The result is allocated with malloc, hence free as the deleter.
std::string demangled(const char* mangled) {
  if (!mangled) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string stack_function_names() {
  const char* sw = std::getenv("QUILLFEN_BACKTRACE");
  if (!sw || !*sw || std::string_view(sw) == "0") return "disabled backtrace";
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function itself, so the count starts at 1 and the caller is printed as 0.
  // Skipped frames leave gaps in the numbers.
  for (int i = 1; symbols && i < n; ++i) {
    // "binary(mangled+0x1f) [0x...]": the function's name only, no
    // addresses or paths.
    std::string_view s = symbols[i];
    const auto open = s.find('('), plus = s.find('+', open == std::string_view::npos ? 0 : open);
    // "app(+0x1f)" has an offset but no name, so the frame is skipped. "app(_Z3foov+0x1f)" has its
    // bracket at 3 and its plus at 11, which cuts out the seven characters "_Z3foov", printed as
    // "foo()".
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) continue;
    const std::string name = demangled(std::string(s.substr(open + 1, plus - open - 1)).c_str());
    out += fmt::format("{}: {}\n", i - 1, name);
  }
  // One block holds the array and its texts, so one free is enough, and only after the loop, whose
  // views point into it.
  std::free(symbols);
  return out.empty() ? "no function names" : out;
}

}  // namespace quillfen::telemetry
