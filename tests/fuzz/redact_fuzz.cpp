// What leaves towards an AI, redacted: any object a server sends, as the
// kind the first byte picks, and any text (a log, an event's message). The
// redaction never throws and keeps the object writable as JSON (a value cut
// inside a character would fail there); every value of a Secret's data and
// stringData is a marker afterwards; the scrub of an answer's strings keeps
// its shape (the same keys and types, a string holding JSON still holding
// JSON); a second pass over what the first left changes nothing, for
// objects, answers and texts alike; and no address the scrub left has a
// password or token for the addresses' own guard to mask.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/bounded_json.hpp"
#include "core/redact/redact.hpp"
#include "core/strict_json.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace quillfen;
using nlohmann::json;

bool is_marker(const json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return s.starts_with("<redacted ") && s.ends_with(" bytes>");
}

bool holds_json(const json& value) {
  if (!value.is_string()) return false;
  auto doc = bounded_json::parse(value.get_ref<const std::string&>());
  return doc && doc->is_structured();
}

bool same_shape(const json& before, const json& after) {
  if (before.type() != after.type()) return false;
  if (holds_json(before) && !holds_json(after)) return false;
  if (before.is_object()) {
    if (before.size() != after.size()) return false;
    for (auto a = before.begin(), b = after.begin(); a != before.end(); ++a, ++b)
      if (a.key() != b.key() || !same_shape(*a, *b)) return false;
  } else if (before.is_array()) {
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i)
      if (!same_shape(before[i], after[i])) return false;
  }
  return true;
}

void check_values_masked(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return;
  for (const auto& [name, value] : it->items()) QUILLFEN_FUZZ_CHECK(is_marker(value));
}

}  // namespace

QUILLFEN_FUZZ_TARGET(redact) {
  if (size < 1) return 0;
  static constexpr std::string_view kinds[] = {"Secret", "ConfigMap",  "Event",
                                               "Pod",    "Deployment", "secret"};
  const std::string_view kind = kinds[data[0] % std::size(kinds)];
  const std::string text(fuzz::text_of(data + 1, size - 1));

  std::string scrubbed = redact::scrub_text(text);
  if (strict_json::is_valid_utf8(text)) QUILLFEN_FUZZ_CHECK(strict_json::is_valid_utf8(scrubbed));
  std::string again = scrubbed;
  QUILLFEN_FUZZ_CHECK(redact::scrub_in_place(again) == 0 && again == scrubbed);
  // The bundle's last guard over addresses finds nothing the scrub left.
  QUILLFEN_FUZZ_CHECK(redact::scrub_addresses_in_place(again) == 0 && again == scrubbed);

  auto doc = bounded_json::parse(text);
  if (!doc) return 0;
  json answer = *doc;
  (void)redact::scrub_strings(answer);
  QUILLFEN_FUZZ_CHECK(same_shape(*doc, answer));
  (void)answer.dump();
  json answer_again = answer;
  QUILLFEN_FUZZ_CHECK(redact::scrub_strings(answer_again) == 0 && answer_again == answer);

  if (!doc->is_object()) return 0;
  json object = std::move(*doc);
  (void)redact::redact_object_for_ai(kind, object);
  (void)object.dump();  // throws (and fails) on a string that is no UTF-8
  if (kind == "Secret") {
    check_values_masked(object, "data");
    check_values_masked(object, "stringData");
  }
  json twice = object;
  QUILLFEN_FUZZ_CHECK(redact::redact_object_for_ai(kind, twice) == 0);
  QUILLFEN_FUZZ_CHECK(twice == object);
  return 0;
}
