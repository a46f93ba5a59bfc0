// The release feed's manifest: reading never throws, and what it reads is a
// version that writes back to text reading as the same version, with an
// offer for every install kind that names a package from the table.
#include "core/updates/manifest.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(update_manifest) {
  namespace updater = quillfen::updater;
  const auto text = quillfen::fuzz::text_of(data, size);
  auto m = updater::parse_manifest(text);
  if (!m) {
    QUILLFEN_FUZZ_CHECK(m.error().starts_with("latest.json: "));
    return 0;
  }
  auto again = updater::parse_semver(updater::canonical_text(m->version));
  QUILLFEN_FUZZ_CHECK(again && *again == m->version);
  using K = updater::InstallKind::Kind;
  for (auto k : {K::AppImage, K::Deb, K::Nsis, K::App, K::Unknown}) {
    const auto state = updater::evaluate_manifest(*m, "0.0.1", {k, "/x"}, "linux-x86_64");
    if (const auto* a = std::get_if<updater::Available>(&state); a && a->offer.package) {
      bool found = false;
      for (const auto& [key, asset] : m->packages) found |= asset == *a->offer.package;
      QUILLFEN_FUZZ_CHECK(found);
    }
  }
  return 0;
}
