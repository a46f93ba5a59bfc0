// The release feed's manifest and the version rules: reading both forms,
// the errors in their order, candidate keys per install kind, and which
// versions are offered to a running copy.
#include <gtest/gtest.h>

#include "core/updates/manifest.hpp"

namespace updater = quillfen::updater;
using updater::InstallKind;

namespace {

// Feeds literal JSON manifests and version strings to the updates core, with no network or disk.
// The two text helpers split the parser's result: one hands back the manifest, the other the
// error, and each records a failure when the opposite came out. Offers go through the same path:
// text, parsed manifest, then evaluation against a running version, an install kind and a
// platform. The package an offer carries depends on the candidate keys, so the key test explains
// the offer test.
updater::UpdateManifest manifest_of(const std::string& text) {
  auto m = updater::parse_manifest(text);
  // The streamed part runs only when the expectation fails, so error() is read only when there is
  // one.
  EXPECT_TRUE(m.has_value()) << m.error();
  return m.value_or(updater::UpdateManifest{});
}

std::string error_of(const std::string& text) {
  auto m = updater::parse_manifest(text);
  EXPECT_FALSE(m.has_value());
  // A manifest accepted by mistake gives an empty string, which matches none of the expected
  // prefixes, so the caller's check fails too.
  return m ? std::string() : m.error();
}

InstallKind kind(InstallKind::Kind k) { return {k, "/opt/quillfen/quillfen"}; }

}  // namespace

TEST(UpdatesVersion, ReadsOrdersAndWrites) {
  // Outer white space and both leading v's go; the pre-release and build parts stay in the
  // canonical text.
  auto v = updater::parse_release_version("  vv1.2.3-rc.1+build.7 \n");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(updater::canonical_text(*v), "1.2.3-rc.1+build.7");
  // In turn: no patch number, a leading zero, an empty pre-release, a numeric pre-release part
  // with a leading zero, empty build metadata, a fourth number, nothing at all, and no number.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3.4", "", "x"})
    EXPECT_FALSE(updater::parse_semver(bad)) << bad;

  // Each row orders before the next.
  const char* order[] = {"0.5.0",      "0.5.1-alpha", "0.5.1-alpha.1", "0.5.1-alpha.beta",
                         "0.5.1-beta", "0.5.1-beta.2", "0.5.1-beta.11", "0.5.1-rc.1",
                         "0.5.1",      "0.6.0-beta.1", "0.6.0",        "1.0.0"};
  // Only neighbours are compared, so a new row must go in its sorted place. Numeric parts compare
  // as numbers (beta.2 before beta.11) and rank below words (alpha.1 before alpha.beta).
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    auto a = updater::parse_semver(order[i]), b = updater::parse_semver(order[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(updater::precedence(*a, *b), std::strong_ordering::less) << order[i] << " < " << order[i + 1];
  }
  // Build metadata is the same release.
  EXPECT_EQ(updater::precedence(*updater::parse_semver("0.5.1+2"), *updater::parse_semver("0.5.1")),
            std::strong_ordering::equal);
}

TEST(UpdatesManifest, BothFormsAndTheirFields) {
  auto m = manifest_of(R"({"version":" v1.2.3 ","notes":"  Fixes.\n","pub_date":"anything",
    "updates_until":" 2027-01-01T00:00:00Z ","url":"https://x/ignored","signature":"s",
    "platforms":{"linux-x86_64":{"url":"https://a/p.AppImage","signature":"sig","size":3}},
    "extra":[1,2]})");
  EXPECT_EQ(updater::canonical_text(m.version), "1.2.3");
  EXPECT_EQ(m.notes, "  Fixes.\n");  // kept as written
  // The publication date is plain text here: a value that is no date is still kept.
  EXPECT_EQ(m.pub_date, "anything");
  EXPECT_TRUE(m.updates_until.has_value());
  ASSERT_EQ(m.packages.size(), 1u);  // the top-level url does not count
  EXPECT_EQ(m.packages.at("linux-x86_64").url, "https://a/p.AppImage");

  // In the single form blank notes, an end date that does not read and a null publication date all
  // become absent; none of them refuses the manifest.
  auto single = manifest_of(R"({"version":"0.6.0","notes":" \n\t ","url":"https://a/p","signature":"s",
                                "updates_until":"soon","pub_date":null})");
  EXPECT_FALSE(single.notes.has_value());
  EXPECT_FALSE(single.updates_until.has_value());
  EXPECT_FALSE(single.pub_date.has_value());
  // The single package is filed under the empty key, the one that ends the candidate lists below.
  ASSERT_EQ(single.packages.count(""), 1u);

  EXPECT_TRUE(manifest_of(R"({"version":"0.6.0","platforms":{}})").packages.empty());
}

TEST(UpdatesManifest, ErrorsNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* starts;
  } cases[] = {
      {R"({"version":"1.2"})", "latest.json: version 1.2: "},
      // The version's error comes before the missing package's.
      {R"({"version":"one"})", "latest.json: version one: "},
      {R"({"version":"0.6.0","url":"https://a/p"})",
       "latest.json: neither `platforms` nor `url` and `signature`"},
      {R"({"notes":"x"})", "latest.json: missing field `version`"},
      {R"({"version":6})", "latest.json: invalid type: a number, expected a string for `version`"},
      {R"({"version":"0.6.0","notes":5,"platforms":{}})", "latest.json: invalid type: a number"},
      {R"({"version":"0.6.0","platforms":{"k":{"url":"u"}}})",
       "latest.json: missing field `signature` in `platforms.k`"},
      {R"({"version":"0.6.0","platforms":[]})", "latest.json: invalid type: an array"},
      {"{\"version\":", "latest.json: invalid JSON"},
  };
  // Only the start of each message is compared, so the detail after it, such as the reason behind
  // "version 1.2: ", may change freely.
  for (const auto& c : cases) EXPECT_TRUE(error_of(c.text).starts_with(c.starts)) << error_of(c.text);
  EXPECT_NE(error_of(R"({"version":"1.2"})").find("1.2"), std::string::npos);
  EXPECT_TRUE(error_of(std::string(updater::kMaxManifestBytes + 1, ' ')).starts_with("latest.json: "));
}

TEST(UpdatesManifest, CandidateKeysPerInstallKind) {
  using K = InstallKind::Kind;
  // Keys come in order of preference. A deb copy skips the bare platform key, so a package listed
  // under plain "linux-x86_64" is not taken for it, while an AppImage copy does take it.
  EXPECT_EQ(updater::candidate_keys(kind(K::Deb), "linux-x86_64"),
            (std::vector<std::string>{"linux-x86_64-deb", ""}));
  EXPECT_EQ(updater::candidate_keys(kind(K::AppImage), "linux-x86_64"),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64", ""}));
  EXPECT_EQ(updater::candidate_keys(kind(K::Nsis), "windows-x86_64"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64", ""}));
  EXPECT_EQ(updater::candidate_keys(kind(K::App), "darwin-aarch64").front(), "darwin-aarch64-app");
  // A default install kind has no keys, not even the empty one, so no manifest entry can match it.
  EXPECT_TRUE(updater::candidate_keys(InstallKind{}, "linux-x86_64").empty());
}

TEST(UpdatesManifest, WhatARunningCopyIsOffered) {
  using K = InstallKind::Kind;
  // The platform defaults to Windows even for the deb kind, so cases that depend on a Linux key
  // must pass their own.
  const auto offer = [](const std::string& text, std::string_view running, InstallKind k,
                        std::string_view platform = "windows-x86_64") {
    return updater::evaluate_manifest(manifest_of(text), running, k, platform);
  };
  // This tail closes the object, so the text put before it must leave the object open after a
  // complete member.
  const std::string bare = R"(,"platforms":{}})";
  // Against a running 0.5.1 these are the same release, an older one, its own release candidate,
  // and a build that differs only in metadata; none counts as newer.
  for (const char* v : {"0.5.1", "0.5.0", "0.5.1-rc.1", "0.5.1+2"})
    EXPECT_TRUE(std::holds_alternative<updater::UpToDate>(
        offer(std::string(R"({"version":")") + v + "\"" + bare, "0.5.1", kind(K::Deb))))
        << v;
  // A pre-release of a higher version is offered to a stable copy, and the offer carries the
  // canonical text without the v.
  auto beta = offer(R"({"version":"v0.6.0-beta.1","notes":"n")" + bare, "0.5.1", kind(K::Deb));
  ASSERT_TRUE(std::holds_alternative<updater::Available>(beta));
  const auto& o = std::get<updater::Available>(beta).offer;
  EXPECT_EQ(o.version, "0.6.0-beta.1");
  EXPECT_EQ(o.notes, "n");
  EXPECT_FALSE(o.has_package());  // an empty table offers no package

  const std::string windows_only =
      R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://a/w.exe","signature":"s"}}})";
  // The deb copy looks for "windows-x86_64-deb" and the empty key, finds neither, and still learns
  // of the new version, only without a package. The NSIS copy falls back from
  // "windows-x86_64-nsis" to the bare key and gets the file.
  EXPECT_FALSE(std::get<updater::Available>(offer(windows_only, "0.5.1", kind(K::Deb))).offer.package);
  EXPECT_EQ(std::get<updater::Available>(offer(windows_only, "0.5.1", kind(K::Nsis))).offer.package->url,
            "https://a/w.exe");

  const std::string single = R"({"version":"0.6.0","url":"https://a/p","signature":"s"})";
  // Each of these kinds ends its list with the empty key and so reaches the single package; the
  // default kind below has no keys and gets the version alone.
  for (auto k : {K::AppImage, K::Deb, K::Nsis, K::App})
    EXPECT_TRUE(std::get<updater::Available>(offer(single, "0.5.1", kind(k))).offer.package);
  EXPECT_FALSE(std::get<updater::Available>(offer(single, "0.5.1", InstallKind{})).offer.package);

  // The kind's own entry wins over the bare platform key.
  const std::string both =
      R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://a/bare","signature":"s"},
          "linux-x86_64-appimage":{"url":"https://a/own","signature":"s"}}})";
  EXPECT_EQ(std::get<updater::Available>(offer(both, "0.5.1", kind(K::AppImage), "linux-x86_64"))
                .offer.package->url,
            "https://a/own");
}
