/*
 * Builds the error and success bodies of the fake API server and supplies its time stamps, random
 * names and base64. The error functions fill an ApiError with code, reason, message and details,
 * and its status() turns that into the JSON a client reads. The time functions all write UTC;
 * those with a fraction share one hand-written formatter. Uids and name suffixes draw from a
 * single random generator, which is guarded by a mutex.
 */
#include "tests/fakecluster/status.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>

namespace quillfen::fakecluster {
namespace {

std::string qualified(const std::string& group, const std::string& plural) {
  return group.empty() ? plural : plural + "." + group;
}

// Empty name and group are left out instead of being written as "". The `kind` field carries
// whatever the caller passes: the plural, such as "pods", from not_found, already_exists and
// conflict, but the real kind from invalid.
json details(const std::string& group, const std::string& kind, const std::string& name) {
  json d = json::object();
  if (!name.empty()) d["name"] = name;
  if (!group.empty()) d["group"] = group;
  d["kind"] = kind;
  return d;
}

std::mt19937_64& rng() {
  // Seeded on first use. The engine is changed by each draw and does not lock itself, so callers
  // must hold `rng_mutex` while they use it.
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}
std::mutex rng_mutex;

}  // namespace

json ApiError::status() const {
  json s = {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object()},
            {"status", "Failure"}, {"message", message}, {"reason", reason}};
  // Null details drop the key, while an empty object is kept and shows as `"details": {}`.
  // bad_request gives the first form, method_not_allowed the second.
  if (!details.is_null()) s["details"] = details;
  s["code"] = code;
  return s;
}

ApiError not_found(const std::string& group, const std::string& plural, const std::string& name) {
  return {404, "NotFound", fmt::format("{} \"{}\" not found", qualified(group, plural), name),
          details(group, plural, name)};
}

ApiError already_exists(const std::string& group, const std::string& plural,
                        const std::string& name) {
  return {409, "AlreadyExists",
          fmt::format("{} \"{}\" already exists", qualified(group, plural), name),
          details(group, plural, name)};
}

// Shares code 409 with already_exists, so a client has to tell the two apart by reason.
ApiError conflict(const std::string& group, const std::string& plural, const std::string& name) {
  return {409, "Conflict",
          fmt::format("Operation cannot be fulfilled on {} \"{}\": the object has been modified; "
                      "please apply your changes to the latest version and try again",
                      qualified(group, plural), name),
          details(group, plural, name)};
}

ApiError bad_request(const std::string& message) {
  return {400, "BadRequest", message, nullptr};
}

ApiError invalid(const std::string& group, const std::string& kind, const std::string& name,
                 const std::string& field, const std::string& cause_reason,
                 const std::string& detail) {
  // The message qualifies the kind, not the plural: "StatefulSet.apps" for a group, plain "Pod"
  // for the core one.
  std::string kind_text = group.empty() ? kind : kind + "." + group;
  json d = details(group, kind, name);
  // The braces make a list holding one cause object; the same field and detail also go into the
  // message.
  d["causes"] = {{{"reason", cause_reason}, {"message", detail}, {"field", field}}};
  return {422, "Invalid",
          fmt::format("{} \"{}\" is invalid: {}: {}", kind_text, name, field, detail), d};
}

// Clients that list or watch take this answer to mean their resource version is too old and they
// must list again.
ApiError gone(const std::string& message) {
  return {410, "Expired", message, nullptr};
}

ApiError unsupported_media(const std::string& content_type) {
  return {415, "UnsupportedMediaType",
          fmt::format("the body of the request was in an unknown format - accepted media types "
                      "include: application/json-patch+json, application/merge-patch+json, "
                      "application/apply-patch+yaml, application/strategic-merge-patch+json "
                      "(got {})",
                      content_type),
          nullptr};
}

ApiError method_not_allowed() {
  return {405, "MethodNotAllowed",
          "the server does not allow this method on the requested resource", json::object()};
}

// Reason and message are filled in separately, so a caller can set either and leave the other
// empty. An empty pair with code 403 gives reason "Forbidden" and the message "the server answered
// 403", as 403 has no wording of its own below.
ApiError status_for_code(int code, std::string reason, std::string message) {
  if (reason.empty()) {
    switch (code) {
      case 400:
        reason = "BadRequest";
        break;
      case 401:
        reason = "Unauthorized";
        break;
      case 403:
        reason = "Forbidden";
        break;
      case 404:
        reason = "NotFound";
        break;
      case 405:
        reason = "MethodNotAllowed";
        break;
      case 409:
        reason = "Conflict";
        break;
      case 410:
        reason = "Expired";
        break;
      case 422:
        reason = "Invalid";
        break;
      case 429:
        reason = "TooManyRequests";
        break;
      case 500:
        reason = "InternalError";
        break;
      case 503:
        reason = "ServiceUnavailable";
        break;
      case 504:
        reason = "Timeout";
        break;
      default:
        reason = "Unknown";
        break;
    }
  }
  if (message.empty()) {
    switch (code) {
      case 401:
        message = "Unauthorized";
        break;
      case 404:
        message = "the server could not find the requested resource";
        break;
      case 429:
        message = "Too many requests, please try again later.";
        break;
      case 500:
        message = "Internal error occurred: injected fault";
        break;
      case 503:
        message = "the server is currently unable to handle the request";
        break;
      case 504:
        message = "the server was unable to return a response in the time allotted";
        break;
      default:
        message = fmt::format("the server answered {}", code);
        break;
    }
  }
  return {code, std::move(reason), std::move(message), json::object()};
}

json success_status(const json& details) {
  json s = {{"kind", "Status"},
            {"apiVersion", "v1"},
            {"metadata", json::object()},
            {"status", "Success"}};
  if (!details.is_null()) s["details"] = details;
  return s;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r fills the local `tm`, so threads share no buffer, and it gives UTC, which the literal
  // Z in the format promises.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {
// Writes exactly two digits, so 7 becomes "07"; `v` must be below 100.
void two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:MM:SS.<digits>Z" in UTC, written by hand: a long log
// writes one for each of its lines.
void append_rfc3339_fraction(std::string& out, std::chrono::system_clock::time_point t,
                             int digits) {
  using namespace std::chrono;
  // floor, unlike a cast, rounds towards the past, so times before 1970 also land on the right day
  // and leave a time of day that is not negative.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> clock{duration_cast<nanoseconds>(t - day)};
  const int y = static_cast<int>(ymd.year());
  out += static_cast<char>('0' + y / 1000 % 10);
  out += static_cast<char>('0' + y / 100 % 10);
  two(out, static_cast<unsigned>(y % 100));
  out += '-';
  two(out, static_cast<unsigned>(ymd.month()));
  out += '-';
  two(out, static_cast<unsigned>(ymd.day()));
  out += 'T';
  two(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  two(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  two(out, static_cast<unsigned>(clock.seconds().count()));
  out += '.';
  char frac[9];
  auto ns = static_cast<std::uint64_t>(clock.subseconds().count());
  // Fills all nine places from the right, which keeps the leading zeros: 5 ms is 5000000 ns and
  // becomes "005000000". With 6 digits the output is "005000", cut off and not rounded. `digits`
  // must not be above 9, the size of the buffer.
  for (int d = 8; d >= 0; --d, ns /= 10) frac[d] = static_cast<char>('0' + ns % 10);
  out.append(frac, static_cast<std::size_t>(digits));
  out += 'Z';
}

std::string rfc3339_fraction(std::chrono::system_clock::time_point t, int digits) {
  std::string out;
  // The longest form, with nine digits, takes 30 characters, so the string need not grow.
  out.reserve(32);
  append_rfc3339_fraction(out, t, digits);
  return out;
}
}  // namespace

std::string rfc3339_nano(std::chrono::system_clock::time_point t) {
  return rfc3339_fraction(t, 9);
}

void append_rfc3339_nano(std::string& out, std::chrono::system_clock::time_point t) {
  append_rfc3339_fraction(out, t, 9);
}

std::string rfc3339_micro(std::chrono::system_clock::time_point t) {
  return rfc3339_fraction(t, 6);
}

std::string now_rfc3339() {
  return rfc3339(std::chrono::system_clock::now());
}

// Reads only up to the seconds, the first 19 characters of a normal stamp, so a fraction is
// accepted but lost. Shorter text, or text where not all six numbers are found, gives nullopt.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(const std::string& text) {
  std::tm tm{};
  if (text.size() < 19) return std::nullopt;
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
             &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return std::nullopt;
  // `tm` counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string new_uid() {
  std::lock_guard lock(rng_mutex);
  std::uint64_t a = rng()(), b = rng()();
  // Sets the version and variant bits of a random (version 4) UUID. If the low 16 bits of `a` are
  // abcd, the third group becomes 4bcd; top bits ffff in `b` make the fourth group bfff.
  a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xffff,
                     b >> 48, b & 0xffffffffffffULL);
}

std::string random_suffix(std::size_t n) {
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  std::lock_guard lock(rng_mutex);
  std::string s;
  // The `- 1` leaves out the string's closing zero byte, which would otherwise turn up inside
  // names. The alphabet has no vowels, so suffixes hardly ever form words.
  for (std::size_t i = 0; i < n; ++i) s += alphabet[rng()() % (sizeof alphabet - 1)];
  return s;
}

std::string base64_encode(std::string_view data) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes whole groups of three bytes: "Man" becomes "TWFu". Writing the test as `i + 2 < size`
  // avoids an unsigned wrap on short or empty input.
  for (; i + 2 < data.size(); i += 3) {
    // The casts matter for bytes of 0x80 and above: a signed char would be negative and spoil the
    // other bits of `v`.
    unsigned v =
        (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One byte left gives two characters and "==", so "M" becomes "TQ=="; two left give three and
  // "=", so "Ma" becomes "TWE=". With nothing left neither branch runs.
  if (i + 1 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Takes both the standard and the URL alphabet, with or without padding. Any other character, line
// breaks included, makes the whole result nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = val(c);
    if (v < 0) return std::nullopt;
    // Old bits may run off the top of `buf`; only the lowest `bits` of it are still wanted, and
    // unsigned shifts simply drop the rest.
    buf = buf << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "TWE=", T and W give 12 bits: "M" comes out and 4 bits stay. E makes that 10, "a"
      // comes out, and the last 2 bits are filler that is never written.
      out += static_cast<char>((buf >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace quillfen::fakecluster
