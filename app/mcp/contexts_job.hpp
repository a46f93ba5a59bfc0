#pragma once
// The MCP panel's one load of the kubeconfig's context names, on the MCP
// runtime; one result (names in kubeconfig order, or the reader's message),
// then a repaint.
#include <expected>
#include <string>
#include <vector>

#include "app/shell/bg.hpp"

namespace quillfen::mcp_ui {

bg::Receiver<std::expected<std::vector<std::string>, std::string>> contexts_job();

}  // namespace quillfen::mcp_ui
