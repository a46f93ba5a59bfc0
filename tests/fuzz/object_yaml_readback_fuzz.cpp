// A JSON value written as object YAML reads back through yaml-cpp as that
// same value. An input that is not JSON but is UTF-8 is taken as one string,
// written as a key and as a value, so that every text reaches the writer.
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/object_yaml/text.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/object_yaml_readback.hpp"

QUILLFEN_FUZZ_TARGET(object_yaml_readback) {
  using nlohmann::json;
  const auto text = quillfen::fuzz::text_of(data, size);
  json value;
  if (auto parsed = quillfen::bounded_json::parse(text)) {
    value = std::move(*parsed);
  } else {
    try {
      value = json(std::string(text));
      (void)value.dump();  // refuses what is not UTF-8
    } catch (const json::exception&) {
      return 0;
    }
    value = json{{value.get<std::string>(), value}};
  }
  const json object = value.is_object() ? value : json{{"value", value}};
  const auto yaml = quillfen::object_yaml::to_yaml_in_key_order(object);
  if (!yaml) return 0;  // nested too deep: refused, not written
  const auto back = quillfen::fuzz::read_back_yaml(*yaml);
  if (!back || *back != object) {
    std::fprintf(stderr, "YAML written:\n%s\n", yaml->c_str());
    quillfen::fuzz::broken("the YAML does not read back as the value");
  }
  return 0;
}
