/*
 * Checks how share links are built: percent_encode escapes a value, and share_url places the
 * escaped text and address in the query each site expects. Parameter names and order differ by
 * site, so whole queries are compared.
 */
#include <gtest/gtest.h>

#include "app/shell/share_links.hpp"

namespace links = quillfen::share_links;
using links::ShareTarget;

TEST(ShellShare, PercentEncodingKeepsOnlyUnreserved) {
  EXPECT_EQ(links::percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(links::percent_encode("a b,c"), "a%20b%2Cc");
  EXPECT_EQ(links::percent_encode("https://x.y/?q=1&r"), "https%3A%2F%2Fx.y%2F%3Fq%3D1%26r");
  // Japanese text goes as its UTF-8 bytes, upper-case hex.
  EXPECT_EQ(links::percent_encode("日本"), "%E6%97%A5%E6%9C%AC");
  EXPECT_EQ(links::percent_encode(""), "");
}

TEST(ShellShare, EachSiteGetsItsQueryInOrder) {
  const std::string_view text = "Quillfen, a native Kubernetes client";
  // Written out by hand rather than made with percent_encode, so an encoding mistake cannot cancel
  // itself out.
  const std::string t = "Quillfen%2C%20a%20native%20Kubernetes%20client";
  const std::string p = "https%3A%2F%2Fexample.org%2Fq";
  struct Case {
    ShareTarget target;
    std::string query;
  } cases[] = {
      {ShareTarget::LinkedIn, "url=" + p},
      {ShareTarget::X, "text=" + t + "&url=" + p},
      {ShareTarget::Reddit, "url=" + p + "&title=" + t},
      {ShareTarget::HackerNews, "u=" + p + "&t=" + t},
  };
  for (const auto& c : cases) {
    const std::string url = links::share_url(c.target, text, "https://example.org/q");
    ASSERT_NE(url.find('?'), std::string::npos) << url;
    EXPECT_EQ(url.substr(0, 8), "https://") << url;
    // The first question mark starts the query, because one inside a value would be escaped as
    // %3F.
    EXPECT_EQ(url.substr(url.find('?') + 1), c.query) << links::share_target_label(c.target);
  }
  EXPECT_EQ(links::share_target_label(ShareTarget::HackerNews), "Hacker News");
}
