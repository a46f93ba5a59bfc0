// Base64 as kubeconfig files and HTTP basic auth use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::kube {

std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding optional, white space ignored; nullopt on any
// other character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillfen::kube
