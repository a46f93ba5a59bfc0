// Any object an API server sends, as YAML: masked and revealed.
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/object_yaml/text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(object_yaml) {
  auto object = quillfen::bounded_json::parse(quillfen::fuzz::text_of(data, size));
  if (!object) return 0;
  for (bool reveal : {false, true}) (void)quillfen::object_yaml::to_yaml(*object, reveal);
  return 0;
}
