// Kubeconfig documents: YAML from the user's files (or anyone who wrote them).
#include "core/api_client/kubeconfig.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(kubeconfig) {
  const auto text = quillfen::fuzz::text_of(data, size);
  // Relative file names resolve against a folder that does not exist.
  auto config = quillfen::kube::parse_kubeconfig(text, "/nonexistent/quillfen-fuzz");
  if (config) {
    for (const auto& context : config->contexts)
      (void)quillfen::kube::config_for_context(*config, context.name);
  }
  return 0;
}
