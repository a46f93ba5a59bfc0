#include "core/mcp/tools.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/workloads/patches.hpp"

namespace quillfen::mcp_tools {

std::expected<std::vector<std::string>, std::string> namespace_list(const nlohmann::json& array,
                                                                    std::string_view argument) {
  std::vector<std::string> names;
  if (!array.is_array()) return std::unexpected(fmt::format("`{}` must hold strings.", argument));
  for (const auto& element : array) {
    if (!element.is_string())
      return std::unexpected(fmt::format("`{}` must hold strings.", argument));
    const auto& name = element.get_ref<const std::string&>();
    if (auto valid = workloads::validate_object_name("namespace", name); !valid)
      return std::unexpected(valid.error());
    names.push_back(name);
  }
  return names;
}

}  // namespace quillfen::mcp_tools
