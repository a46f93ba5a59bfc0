#pragma once
// The share dialog's addresses: one page per social site for sharing the
// product's web site with a short text. The program only opens these
// addresses in the browser; it sends nothing itself.
//
// `share_links`: the share dialog's addresses (`share_url` per site, `percent_encode`) and the
// product's web site `kProductWebsite`, which the update dialog opens too.
#include <array>
#include <string>
#include <string_view>

namespace quillfen::share_links {

// The product's web site, the page that every share points to.
inline constexpr std::string_view kProductWebsite = "https://quillfen.dev";

enum class ShareTarget { LinkedIn, X, Reddit, HackerNews };

inline constexpr std::array<ShareTarget, 4> kShareTargets = {
    ShareTarget::LinkedIn, ShareTarget::X, ShareTarget::Reddit, ShareTarget::HackerNews};

// The button text (not translated): "LinkedIn", "X", "Reddit", "Hacker News".
std::string_view share_target_label(ShareTarget target);

// RFC 3986 percent-encoding of the UTF-8 bytes: letters, digits and "-._~"
// stay, every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The address opened for a target, with the page address and the share text.
std::string share_url(ShareTarget target, std::string_view share_text,
                      std::string_view page_address = kProductWebsite);

}  // namespace quillfen::share_links
