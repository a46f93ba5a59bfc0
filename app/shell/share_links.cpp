/*
 * Builds the address each social site expects for a shared page. share_url encodes the page
 * address and the text, then places them in the chosen site's query; LinkedIn gets the page
 * address alone.
 */
#include "app/shell/share_links.hpp"

#include <fmt/format.h>

namespace quillfen::share_links {

std::string_view share_target_label(ShareTarget target) {
  switch (target) {
    case ShareTarget::LinkedIn:
      return "LinkedIn";
    case ShareTarget::X:
      return "X";
    case ShareTarget::Reddit:
      return "Reddit";
    case ShareTarget::HackerNews:
      return "Hacker News";
  }
  return "";
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, because a negative char would index outside kHex for bytes from 0x80 up.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      // The byte 0xC3 gives "%C3": the high half is 12, the low half 3.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string share_url(ShareTarget target, std::string_view share_text,
                      std::string_view page_address) {
  // Encoded first, so that "&", "=" or "#" inside a value cannot end it or start another
  // parameter.
  const std::string p = percent_encode(page_address);
  const std::string t = percent_encode(share_text);
  switch (target) {
    case ShareTarget::LinkedIn:
      return fmt::format("https://www.linkedin.com/sharing/share-offsite/?url={}", p);
    case ShareTarget::X:
      return fmt::format("https://x.com/intent/post?text={}&url={}", t, p);
    case ShareTarget::Reddit:
      return fmt::format("https://www.reddit.com/submit?url={}&title={}", p, t);
    case ShareTarget::HackerNews:
      return fmt::format("https://news.ycombinator.com/submitlink?u={}&t={}", p, t);
  }
  return std::string(page_address);
}

}  // namespace quillfen::share_links
