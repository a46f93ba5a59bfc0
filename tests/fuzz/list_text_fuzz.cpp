// List answers on both roads: straight into rows (simdjson), and parsed
// values then rows. (They may differ on texts no server sends: with a
// repeated key, simdjson's first member wins and nlohmann's last.) And a
// refresh pass's page digest, whose continue token is the one the rows'
// road reads wherever both take the text and it names no member twice.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/api_client/client.hpp"
#include "core/resources/summary.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/repeated_member.hpp"

QUILLFEN_FUZZ_TARGET(list_text) {
  namespace resources = quillfen::resources;
  const std::string text(quillfen::fuzz::text_of(data, size));
  auto straight = resources::summarize_list_text(text, "fuzz", "Pod", "", "v1", "pods");
  if (!straight) (void)straight.error().to_string();
  std::string padded = text;
  if (auto digest = resources::page_digest(padded)) {
    if (padded != text) std::abort();
    if (straight && straight->continue_token != digest->continue_token &&
        !quillfen::fuzz::names_a_member_twice(text))
      std::abort();
  }
  std::string copy = text;
  auto list = quillfen::kube::decode_list(copy);
  if (list) {
    auto rows = resources::summarize_objects(std::move(list->items), "fuzz", "Pod", "", "v1",
                                             "pods");
    (void)rows;
  } else {
    (void)list.error().to_string();
  }
  return 0;
}
