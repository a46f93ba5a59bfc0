#include "core/mcp_server/messages.hpp"

#include "core/version.hpp"

namespace quillfen::mcp_protocol {

using nlohmann::json;

json result_response(const json& id, json result) {
  json out = json::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  out["result"] = std::move(result);
  return out;
}

json error_response(const json& id, int code, std::string message, std::optional<json> data) {
  json error = json::object();
  error["code"] = code;
  if (data) error["data"] = std::move(*data);
  error["message"] = std::move(message);
  json out = json::object();
  out["error"] = std::move(error);
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return out;
}

json supported_versions() {
  json out = json::array();
  out.push_back(DATED_PROTOCOL_VERSION);
  for (auto v : PROTOCOL_VERSIONS) out.push_back(v);
  return out;
}

json server_info() {
  json out = json::object();
  out["name"] = "quillfen";
  out["title"] = "Quillfen";
  out["version"] = version::text();
  return out;
}

json server_capabilities() {
  json tools = json::object();
  tools["listChanged"] = false;
  json out = json::object();
  out["tools"] = std::move(tools);
  return out;
}

}  // namespace quillfen::mcp_protocol
