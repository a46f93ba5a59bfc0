// Test helper: prints the built-in AppConfig values and the embedded
// config.toml text as one JSON document, so another TOML reader can check
// that both say the same (tests/scripts/config_toml_python.sh).
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/config.hpp"

int main() {
  const quillfen::config::AppConfig builtin;
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  quillfen::config::visit_keys(
      builtin, [&](std::string_view section, std::string_view key, const auto& value) {
        values[std::string(section)][std::string(key)] = value;
      });
  nlohmann::ordered_json out = {
      {"builtin", values},
      {"embedded_text", std::string(quillfen::config::builtin_config_text())},
  };
  std::cout << out.dump(2) << "\n";
}
