// Test helper: writes objects as the YAML tab and get_object write them, so
// that other YAML readers can read them back (tests/scripts/object_yaml_readers.sh).
// Each line of standard input is a JSON object; each line of standard output
// is the JSON string of its YAML, values revealed, or an error naming the line.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/bounded_json.hpp"
#include "core/object_yaml/text.hpp"

int main() {
  std::string line;
  for (std::size_t n = 1; std::getline(std::cin, line); ++n) {
    auto object = quillfen::bounded_json::parse(line);
    if (!object) {
      std::cerr << "line " << n << ": " << object.error() << "\n";
      return 1;
    }
    auto yaml = quillfen::object_yaml::to_yaml(*object, true);
    if (!yaml) {
      std::cerr << "line " << n << ": " << yaml.error() << "\n";
      return 1;
    }
    std::cout << nlohmann::json(*yaml).dump(-1, ' ', true) << "\n";  // ASCII: one line each
  }
}
