#pragma once
// A recorded Kubernetes object of tests/fixtures/k8s, parsed.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

inline nlohmann::json k8s_fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLFEN_K8S_FIXTURES_DIR) + "/" + name);
  return nlohmann::json::parse(in);
}
