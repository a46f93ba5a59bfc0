/*
 * Turns the manifest's JSON text into a checked record and decides whether it holds an update for
 * this copy. parse_manifest checks the size, the JSON and the member types before it interprets
 * the version and picks the packages. evaluate_manifest then compares versions and looks up a
 * package by the keys that candidate_keys derives from the install kind and platform. Packages
 * given per platform and a single one at the top level end up in the same map, the latter under an
 * empty key.
 */
#include "core/updates/manifest.hpp"

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/text.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::updater {

namespace {

using json = nlohmann::json;

std::string_view type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "a map";
    // Signed, unsigned and floating-point numbers are separate types in the library; all of them
    // end here.
    default: return "a number";
  }
}

// An optional string member: absent or null gives none; another type fails.
std::expected<std::optional<std::string>, std::string> text_member(const json& obj,
                                                                   const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string for `{}`", type_word(*it), name));
  return it->get<std::string>();
}

std::string fail(std::string_view what) { return fmt::format("latest.json: {}", what); }

// Bytes of 0x80 and above count as visible, so notes made only of a non-ASCII space are kept.
bool has_visible(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return true;
  return false;
}

}  // namespace

// Every error starts with "latest.json: ", added by fail. Unknown members are ignored.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes)
    return std::unexpected(fail(fmt::format("the manifest is larger than {} bytes", kMaxManifestBytes)));
  auto doc = bounded_json::parse(text);
  if (!doc) return std::unexpected(fail(doc.error()));
  if (!doc->is_object())
    return std::unexpected(fail(fmt::format("invalid type: {}, expected a map", type_word(*doc))));
  const json& o = *doc;

  // Every member's type is checked before any value is used, as a reader
  // of the whole record would.
  auto version_it = o.find("version");
  if (version_it == o.end()) return std::unexpected(fail("missing field `version`"));
  if (!version_it->is_string())
    return std::unexpected(fail(fmt::format("invalid type: {}, expected a string for `version`",
                                            type_word(*version_it))));
  // Tied to names by position: 0 notes, 1 pub_date, 2 url, 3 signature, 4 updates_until. The code
  // below reads them by number, so a new name belongs at the end and both sizes must grow.
  std::optional<std::string> fields[5];
  const char* names[] = {"notes", "pub_date", "url", "signature", "updates_until"};
  for (int i = 0; i < 5; ++i) {
    auto v = text_member(o, names[i]);
    if (!v) return std::unexpected(fail(v.error()));
    fields[i] = std::move(*v);
  }
  std::optional<std::map<std::string, Asset>> platforms;
  // A null counts as absent, which lets the top-level url and signature be used instead.
  if (auto it = o.find("platforms"); it != o.end() && !it->is_null()) {
    if (!it->is_object())
      return std::unexpected(fail(
          fmt::format("invalid type: {}, expected a map for `platforms`", type_word(*it))));
    platforms.emplace();
    for (const auto& [key, value] : it->items()) {
      if (!value.is_object())
        return std::unexpected(fail(fmt::format(
            "invalid type: {}, expected a map for `platforms.{}`", type_word(value), key)));
      Asset asset;
      // Both members are required for each platform, and here a null is an error, unlike in the
      // optional top-level members. One bad entry fails the whole manifest, even if it is for
      // another platform.
      for (auto [name, out] : {std::pair{"url", &asset.url}, {"signature", &asset.signature}}) {
        auto f = value.find(name);
        if (f == value.end())
          return std::unexpected(fail(fmt::format("missing field `{}` in `platforms.{}`", name, key)));
        if (!f->is_string())
          return std::unexpected(fail(fmt::format(
              "invalid type: {}, expected a string for `platforms.{}.{}`", type_word(*f), key, name)));
        *out = f->get<std::string>();
      }
      (*platforms)[key] = std::move(asset);
    }
  }

  UpdateManifest m;
  const std::string written = version_it->get<std::string>();
  auto version = parse_release_version(written);
  if (!version) return std::unexpected(fail(fmt::format("version {}: {}", written, version.error())));
  m.version = std::move(*version);
  // platforms wins when both forms are present. An empty map also counts as present: it gives a
  // manifest without packages, not the error below.
  if (platforms) {
    m.packages = std::move(*platforms);
  } else if (fields[2] && fields[3]) {
    // The empty key is the last one candidate_keys tries, so this package serves every known
    // install kind without a closer match.
    m.packages[""] = Asset{std::move(*fields[2]), std::move(*fields[3])};
  } else {
    return std::unexpected(fail("neither `platforms` nor `url` and `signature`"));
  }
  // Blank notes are treated as none.
  if (fields[0] && has_visible(*fields[0])) m.notes = std::move(fields[0]);
  m.pub_date = std::move(fields[1]);
  // A date that does not parse is dropped without failing the manifest; pub_date is kept as plain
  // text and not parsed at all.
  if (fields[4])
    if (auto t = k8s_time::parse_rfc3339(text::trim(*fields[4]))) m.updates_until = *t;
  return m;
}

// Fixed when the program is built, so it names the build's target and not the machine it runs on.
// An unlisted processor gives a key such as linux-unknown.
std::string platform_key() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

std::optional<std::string_view> install_kind_word(const InstallKind& kind) {
  switch (kind.kind) {
    case InstallKind::Kind::AppImage: return "appimage";
    case InstallKind::Kind::Deb: return "deb";
    case InstallKind::Kind::Nsis: return "nsis";
    case InstallKind::Kind::App: return "app";
    case InstallKind::Kind::Unknown: break;
  }
  return std::nullopt;
}

// Ordered from the closest match to the widest. An AppImage on linux-x86_64 tries
// linux-x86_64-appimage, linux-x86_64 and then the empty key. Deb leaves out the bare platform
// key, so it is not given a package listed there for another kind.
std::vector<std::string> candidate_keys(const InstallKind& kind, std::string_view platform) {
  const auto word = install_kind_word(kind);
  // An unknown install kind has no keys, so no package is ever chosen for it.
  if (!word) return {};
  if (kind.kind == InstallKind::Kind::Deb) return {fmt::format("{}-deb", platform), ""};
  return {fmt::format("{}-{}", platform, *word), std::string(platform), ""};
}

UpdateState evaluate_manifest(const UpdateManifest& manifest, std::string_view running_version,
                              const InstallKind& kind, std::string_view platform) {
  // An equal or older manifest version means up to date. If the running version itself cannot be
  // parsed, the comparison is skipped and the manifest's version is offered.
  if (auto running = parse_release_version(running_version);
      running && precedence(manifest.version, *running) != std::strong_ordering::greater)
    return UpToDate{};
  UpdateOffer offer;
  offer.version = canonical_text(manifest.version);
  offer.notes = manifest.notes;
  // The first key found wins. When none matches, the update is still reported as available, just
  // without a package chosen here.
  for (const auto& key : candidate_keys(kind, platform))
    if (auto it = manifest.packages.find(key); it != manifest.packages.end()) {
      offer.package = it->second;
      break;
    }
  return Available{std::move(offer)};
}

}  // namespace quillfen::updater
