#pragma once
// The MCP server's JSON-RPC answers and identity: success and error answers
// (members in byte-wise key order: id, jsonrpc, result / error, id, jsonrpc),
// the protocol versions, the server info and capabilities. Plain JSON, no
// network: the transports' readers and the fuzz build use it.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::mcp_protocol {

// The versions initialize negotiates, newest first.
inline constexpr std::string_view PROTOCOL_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};
// Declared in every request instead of negotiated.
inline constexpr std::string_view DATED_PROTOCOL_VERSION = "2026-07-28";

// The JSON of one message, as bounded_json::parse reads it (the same value,
// the same refusals and texts), read faster: an object or array is first
// read with simdjson and built from that (numbers from their own text, as
// nlohmann reads them); whatever simdjson refuses is read by
// bounded_json::parse, which gives its answer.
std::expected<nlohmann::json, std::string> parse_message(std::string_view text);

// The answers.
nlohmann::json result_response(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error_response(const nlohmann::json& id, int code, std::string message,
                              std::optional<nlohmann::json> data = std::nullopt);
// -32603 "Internal error: " and what failed (an exception's text, made
// valid UTF-8 and cut), for a request the server could not carry out.
nlohmann::json internal_error_response(const nlohmann::json& id, std::string_view what);

// "2026-07-28" followed by the four negotiated versions.
nlohmann::json supported_versions();
nlohmann::json server_info();
nlohmann::json server_capabilities();

}  // namespace quillfen::mcp_protocol
