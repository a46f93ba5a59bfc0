#pragma once
// A recorded Kubernetes object of tests/fixtures/k8s, parsed.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/build_paths.hpp"

inline nlohmann::json k8s_fixture(const std::string& name) {
  std::ifstream in(std::string(quillfen::build_paths::k8s_fixtures_dir()) + "/" + name);
  return nlohmann::json::parse(in);
}
