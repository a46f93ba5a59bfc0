/*
 * Builds the text of a GET, words an answer that is not a success, and parses an HTTP/1 answer
 * from pieces cut at any byte. The reader gathers bytes until the blank line, picks one framing
 * from the head, then moves body bytes out of `pending_` by length, by chunk or until the close.
 * `done_` and `failure_` are end states after which input is ignored. The caller feeds until one
 * is set, and calls `finish` if the connection closes first.
 */
#include "core/history_bridge/bridge_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/bounded_text.hpp"
#include "core/text.hpp"

namespace quillfen::bridge_client {

namespace {

constexpr std::size_t kHeadLimit = 64 * 1024;

bool header_value_ok(std::string_view v) {
  // `unsigned char` matters: as a signed char, a byte from 0x80 up would be negative and pass for
  // a control character. A tab is allowed.
  return std::none_of(v.begin(), v.end(), [](unsigned char c) {
    return c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Setting bit 0x20 folds ASCII case: 'C' (0x43) becomes 'c' (0x63), while '-' (0x2D)
           // already has the bit.
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace

std::expected<std::string, std::string> request_text(std::string_view target,
                                                     std::string_view token) {
  // A space would end the target early and a line break would start a header of its own, so both
  // are refused along with the other control characters.
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    return std::unexpected(std::string("the request target is not a plain path"));
  // The token is a secret: the text says what is wrong, never what it holds.
  if (!header_value_ok(token))
    return std::unexpected(
        std::string("the bearer token holds a line break or another control character"));
  std::string out;
  // The fixed parts take 86 bytes, so 96 on top of the two values leaves no need to grow.
  out.reserve(target.size() + token.size() + 96);
  out += "GET ";
  out += target;
  out += " HTTP/1.1\r\nHost: quillfen-collector\r\nAuthorization: Bearer ";
  out += token;
  out += "\r\nConnection: close\r\n\r\n";
  return out;
}

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string answered_text(int status, std::string_view body) {
  const std::string valid = bounded_text::valid_utf8(body);
  const std::string_view trimmed = text::trim(valid);
  if (trimmed.empty()) return fmt::format("The history bridge answered {}", status_text(status));
  return fmt::format("The history bridge answered {}: {}", status_text(status),
                     bounded_text::cut(trimmed, kQuotedBodyBytes));
}

// Reads back the number `answered_text` wrote, so the two must keep the same opening words. "The
// history bridge answered 404 Not Found" gives 404; a text of another form, such as a timeout,
// gives 0.
int answered_status(std::string_view failure) {
  constexpr std::string_view kStart = "The history bridge answered ";
  if (!failure.starts_with(kStart)) return 0;
  const std::string_view rest = failure.substr(kStart.size());
  // Three digits, then the reason phrase after a space.
  if (rest.size() < 4 || rest[3] != ' ') return 0;
  int status = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + 3, status);
  if (ec != std::errc() || p != rest.data() + 3 || status < 100) return 0;
  return status;
}

// The first failure stays; a later one is ignored.
void ResponseReader::fail(Stage stage, std::string text) {
  if (!failure_) failure_ = Failure{stage, std::move(text)};
}

// Takes all the bytes or none. Filling the body exactly to the limit is allowed.
bool ResponseReader::append_body(std::string_view bytes) {
  if (body_.size() + bytes.size() > limit_) {
    fail(Stage::Body, "length limit exceeded");
    return false;
  }
  body_.append(bytes);
  return true;
}

void ResponseReader::feed(std::string_view bytes) {
  if (done_ || failure_) return;
  if (!head_done_) {
    pending_.append(bytes);
    parse_head();
    if (!head_done_ || done_ || failure_) return;
  } else if (framing_ == Framing::Chunked) {
    // A chunk or its size line may be split between two reads, so the unread rest is kept. The
    // other framings use up `pending_` on each call, so it can be replaced.
    pending_.append(bytes);
  } else {
    pending_.assign(bytes);
  }
  // Also reached right after the head, even with no bytes behind it: that is how a 204 or a
  // Content-Length of 0 is done without another read.
  take_body();
}

void ResponseReader::parse_head() {
  for (;;) {
    auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending_.size() > kHeadLimit) fail(Stage::Head, "the answer's head is too long");
      return;
    }
    // `head` and the views cut from it point into `pending_`, which must not change until the
    // headers are read.
    std::string_view head(pending_.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // Twelve is the shortest form: "HTTP/1.1 200" has its space at index 8 and the digits at 9 to
    // 11.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ')
      return fail(Stage::Head, "the answer does not start with an HTTP/1 status line");
    int status = 0;
    auto digits = status_line.substr(9, 3);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + 3, status);
    if (ec != std::errc() || p != digits.data() + 3 || status < 100 ||
        (status_line.size() > 12 && status_line[12] != ' '))
      return fail(Stage::Head, "the answer's status line is malformed");

    std::optional<std::uint64_t> length;
    bool chunked = false;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view()
                                                               : head.substr(line_end + 2);
    while (!rest.empty()) {
      auto eol = rest.find("\r\n");
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0)
        return fail(Stage::Head, "the answer holds a malformed header line");
      std::string_view name = line.substr(0, colon);
      std::string_view value = trim_ows(line.substr(colon + 1));
      if (iequals(name, "Content-Length")) {
        std::uint64_t n = 0;
        auto [q, e] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be digits. 5 sent twice passes; 5 and then 6 fails, since the end
        // of the body would be in doubt.
        if (e != std::errc() || q != value.data() + value.size() || (length && *length != n))
          return fail(Stage::Head, "the answer's Content-Length is not one number");
        length = n;
      } else if (iequals(name, "Transfer-Encoding")) {
        // The last coding in the list decides: "gzip, chunked" counts as chunked.
        auto last = value.rfind(',');
        chunked = iequals(trim_ows(last == std::string_view::npos ? value : value.substr(last + 1)),
                          "chunked");
      }
    }
    std::string after = pending_.substr(end + 4);
    if (status < 200) {  // an interim answer: the real one follows
      pending_ = std::move(after);
      continue;
    }
    status_ = status;
    head_done_ = true;
    // The order matters: 204 and 304 have no body whatever their headers say, and chunked wins
    // over a Content-Length.
    if (status == 204 || status == 304) {
      framing_ = Framing::None;
    } else if (chunked) {
      framing_ = Framing::Chunked;
    } else if (length) {
      framing_ = Framing::Length;
      remaining_ = *length;
      if (*length > limit_) return fail(Stage::Body, "length limit exceeded");
    } else {
      framing_ = Framing::UntilClose;
    }
    pending_ = std::move(after);
    return;
  }
}

void ResponseReader::take_body() {
  switch (framing_) {
    case Framing::None:
      done_ = true;
      break;
    case Framing::Length: {
      // The minimum is taken in 64 bits and never exceeds the bytes at hand, so the cast loses
      // nothing. With 10 to go and 14 at hand, 10 are taken and 4 dropped.
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, pending_.size()));
      if (!append_body(std::string_view(pending_).substr(0, n))) return;
      remaining_ -= n;
      pending_.clear();
      if (remaining_ == 0) done_ = true;
      break;
    }
    case Framing::UntilClose:
      if (append_body(pending_)) pending_.clear();
      break;
    case Framing::Chunked:
      take_chunks();
      break;
  }
}

// `pos` walks over `pending_` and the used part is erased once at the end. For
// "5\r\nhello\r\n0\r\n\r\n" the size line moves it to 3, the data to 8, the line break to 10, the
// zero size to 13 and the empty trailer line to 15, which sets `done_`.
void ResponseReader::take_chunks() {
  std::size_t pos = 0;
  while (!done_ && !failure_) {
    if (in_chunk_) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, pending_.size() - pos));
      if (!append_body(std::string_view(pending_).substr(pos, n))) return;
      pos += n;
      remaining_ -= n;
      if (remaining_ > 0) break;
      // The data is complete but its line break is not. `in_chunk_` stays set with nothing
      // remaining, so the next call takes 0 bytes and comes straight back to this check.
      if (pending_.size() - pos < 2) break;
      if (pending_.compare(pos, 2, "\r\n") != 0)
        return fail(Stage::Body, "a chunk of the answer does not end where its size says");
      pos += 2;
      in_chunk_ = false;
      continue;
    }
    auto eol = pending_.find("\r\n", pos);
    if (eol == std::string::npos) {
      if (pending_.size() - pos > 4096) return fail(Stage::Body, "a chunk size line is too long");
      break;
    }
    std::string_view line(pending_.data() + pos, eol - pos);
    pos = eol + 2;
    if (in_trailer_) {
      if (line.empty()) done_ = true;
      continue;
    }
    auto semi = line.find(';');
    // What follows a semicolon is an extension and is ignored: "1A;x=1" gives 26.
    std::string_view size_text = trim_ows(line.substr(0, semi));
    std::uint64_t size = 0;
    auto [q, e] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (size_text.empty() || e != std::errc() || q != size_text.data() + size_text.size())
      return fail(Stage::Body, "a chunk size of the answer is not a hexadecimal number");
    if (size == 0) {
      in_trailer_ = true;
      continue;
    }
    // Compared by subtraction because `body_.size() + size` could wrap around for a huge size.
    // With a limit of 100 and 90 bytes held, a chunk of 11 is refused before its data is read.
    if (size > limit_ - std::min(limit_, body_.size()))
      return fail(Stage::Body, "length limit exceeded");
    remaining_ = size;
    in_chunk_ = true;
  }
  pending_.erase(0, pos);
}

// To be called when the stream ends. A body without a length is complete then; 7 of 10 announced
// bytes, or chunks without the closing zero, are a failure.
void ResponseReader::finish() {
  if (done_ || failure_) return;
  if (!head_done_) return fail(Stage::Head, "the connection closed before the answer's head");
  if (framing_ == Framing::UntilClose) {
    done_ = true;
    return;
  }
  fail(Stage::Body, "the connection closed before the whole answer arrived");
}

}  // namespace quillfen::bridge_client
