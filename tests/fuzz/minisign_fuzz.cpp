// minisign key and signature files, their base64 wrapping and the trusted
// comment's version rule: reading never throws; a read signature's trusted
// comment is a line's rest; the rule answers for any comment and version.
#include "core/updates/minisign.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(minisign) {
  namespace updater = quillfen::updater;
  const auto text = quillfen::fuzz::text_of(data, size);
  if (auto s = updater::read_signature(text))
    QUILLFEN_FUZZ_CHECK(s->trusted_comment.find('\n') == std::string::npos);
  (void)updater::read_public_key(text);
  if (auto decoded = updater::decode_base64_text(text)) (void)updater::read_signature(*decoded);
  // The first line is the comment, the rest the offered version.
  const auto nl = text.find('\n');
  const std::string_view comment = text.substr(0, nl);
  const std::string_view version = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  auto named = updater::trusted_comment_names(comment, version);
  QUILLFEN_FUZZ_CHECK(named || named.error().starts_with("signed for ") ||
                      named.error().starts_with("signature does not name version "));
  (void)updater::package_kind(text);
  const std::string name = updater::package_file_name(text);
  QUILLFEN_FUZZ_CHECK(!name.empty() && name.front() != '.' && name.find('/') == std::string::npos);
  return 0;
}
