// Filling the store: scenario folders of object files, the minimal cluster,
// and the large-cluster generator.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen::fakecluster {

std::expected<void, std::string> load_scenario(FakeCluster::Impl& cluster,
                                               const std::filesystem::path& folder);
void seed_minimal(FakeCluster::Impl& cluster);
void generate_cluster(FakeCluster::Impl& cluster, const GenerateOptions& options);

}  // namespace quillfen::fakecluster
