#include "core/logs/log_format.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace quillfen::log_format {

namespace {

// The expressions are constants: one that does not compile is a broken
// build, so the program stops with the expression's name.
const RE2& compiled(const char* text, const char* what) {
  auto* re = new RE2(text, RE2::Quiet);  // lives until the process ends
  if (!re->ok()) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
  return *re;
}

std::string value_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::array<std::string_view, 5> kLevelKeys = {"level", "lvl", "severity", "loglevel",
                                                        "log.level"};
constexpr std::array<std::string_view, 4> kMessageKeys = {"msg", "message", "Message", "log"};
constexpr std::array<std::string_view, 9> kHiddenKeys = {
    "ts", "lvl", "time", "level", "severity", "loglevel", "log.level", "timestamp", "@timestamp"};

bool starts_object(std::string_view text) {
  auto p = text.find_first_not_of(" \t\r\n\f\v");
  return p != std::string_view::npos && text[p] == '{';
}

}  // namespace

std::string_view level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERR";
    case LogLevel::Warn:
      return "WRN";
    case LogLevel::Info:
      return "INF";
    case LogLevel::Debug:
      return "DBG";
  }
  return "";
}

// RE2's \d, \s and \b are ASCII; the Unicode forms are spelt out so that a
// digit or space of another script reads as it would in a Unicode engine.
const RE2& klog_pattern() {
  static const RE2& re =
      compiled(R"(^([IWEF])\p{Nd}{4} \p{Nd}{2}:\p{Nd}{2}:\p{Nd}{2})", "klog pattern");
  return re;
}

const RE2& level_pattern() {
  static const RE2& re = compiled(
      R"((?i)(?:^|[\s\p{Z}\[\(|:]|level=|lvl=|severity=)(error|err|fatal|critical|crit|panic|warn|warning|info|notice|debug|trace)(?:$|[\s\p{Z}\]\):|,]))",
      "level pattern");
  return re;
}

const RE2& request_pattern() {
  // The trailing word boundary of the status: end of text or a character
  // that is no letter, digit, mark or underscore.
  static const RE2& re = compiled(
      R"re("(GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS|CONNECT|TRACE) ([^\s\p{Z}]+) HTTP/[0-9.]+" (\p{Nd}{3})(?:$|[^\p{L}\p{N}\p{M}_]))re",
      "request pattern");
  return re;
}

std::optional<LogLevel> level_from_word(std::string_view word) {
  if (word.empty() || word.size() > 8) return std::nullopt;
  char buf[8];
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view w(buf, word.size());
  for (std::string_view e :
       {"e", "f", "err", "crit", "error", "fatal", "panic", "emerg", "alert", "critical"})
    if (w == e) return LogLevel::Error;
  for (std::string_view e : {"w", "warn", "warning"})
    if (w == e) return LogLevel::Warn;
  for (std::string_view e : {"i", "info", "notice"})
    if (w == e) return LogLevel::Info;
  for (std::string_view e : {"d", "t", "debug", "trace", "verbose"})
    if (w == e) return LogLevel::Debug;
  return std::nullopt;
}

std::optional<HttpFacts> parse_http_request(std::string_view text) {
  // Cheap refusal first: every request line holds " HTTP/".
  if (text.find(" HTTP/") == std::string_view::npos) return std::nullopt;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  if (!request_pattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 4))
    return std::nullopt;
  HttpFacts f;
  f.method = std::string(groups[1].data(), groups[1].size());
  f.path = std::string(groups[2].data(), groups[2].size());
  auto offset = [&](const re2::StringPiece& g) {
    return static_cast<std::size_t>(g.data() - text.data());
  };
  f.method_range = {offset(groups[1]), offset(groups[1]) + groups[1].size()};
  f.status_range = {offset(groups[3]), offset(groups[3]) + groups[3].size()};
  // The digits may be of another script; their values are read one by one.
  unsigned status = 0;
  std::size_t digits = 0;
  std::string_view s(groups[3].data(), groups[3].size());
  for (char c : s)
    if (c >= '0' && c <= '9') {
      status = status * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    }
  if (digits != 3) return std::nullopt;  // digits of another script carry no status
  f.status = static_cast<std::uint16_t>(status);
  return f;
}

bool is_extra_json_key(std::string_view key, std::optional<std::string_view> message_key) {
  if (message_key && key == *message_key) return false;
  for (auto k : kHiddenKeys)
    if (key == k) return false;
  return true;
}

LineFacts detect_log_level(std::string_view text) {
  LineFacts facts;
  if (starts_object(text)) {
    // nlohmann's object keeps its keys in byte order, as the fields want.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      for (auto key : kLevelKeys) {
        auto it = j.find(std::string(key));
        if (it == j.end()) continue;
        facts.level = level_from_word(value_text(*it));
        break;
      }
      std::optional<std::string_view> message_key;
      for (auto key : kMessageKeys) {
        auto it = j.find(std::string(key));
        if (it == j.end()) continue;
        facts.message = value_text(*it);
        message_key = key;
        break;
      }
      std::vector<Field> fields;
      fields.reserve(4);
      for (auto it = j.begin(); it != j.end(); ++it)
        if (is_extra_json_key(it.key(), message_key))
          fields.emplace_back(it.key(), value_text(it.value()));
      facts.fields = std::move(fields);
      if (facts.message) facts.http = parse_http_request(*facts.message);
      return facts;
    }
  }
  facts.http = parse_http_request(text);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  if (klog_pattern().Match(input, 0, input.size(), RE2::ANCHOR_START, groups, 2)) {
    facts.level = level_from_word(std::string_view(groups[1].data(), groups[1].size()));
  } else if (level_pattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) {
    facts.level = level_from_word(std::string_view(groups[1].data(), groups[1].size()));
  } else if (facts.http) {
    if (facts.http->status >= 500 && facts.http->status <= 599)
      facts.level = LogLevel::Error;
    else if (facts.http->status >= 400 && facts.http->status <= 499)
      facts.level = LogLevel::Warn;
  }
  return facts;
}

}  // namespace quillfen::log_format
