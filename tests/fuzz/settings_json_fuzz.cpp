// settings.json: the strict settings reader, and the writer on what it read.
#include "core/settings/settings.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(settings_json) {
  namespace settings = quillfen::settings;
  auto read = settings::parse_settings(quillfen::fuzz::text_of(data, size));
  if (read) {
    // What was read can be written, and reads back the same.
    auto text = settings::settings_text(*read);
    QUILLFEN_FUZZ_CHECK(text.has_value());
    auto again = settings::parse_settings(*text);
    QUILLFEN_FUZZ_CHECK(again.has_value());
    QUILLFEN_FUZZ_CHECK(settings::settings_text(*again) == text);
  }
  return 0;
}
