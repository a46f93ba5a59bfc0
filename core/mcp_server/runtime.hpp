#pragma once
// The runtime of the MCP HTTP server and of the MCP panel's background jobs:
// two threads named "mcp-http", made on first use and kept for the rest of
// the program.
#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <string>

namespace quillfen::mcp_ui {

// The runtime's executor, or the reason it could not be made.
std::expected<boost::asio::any_io_executor, std::string> http_runtime();

}  // namespace quillfen::mcp_ui
