/*
 * Reads message text into JSON and builds the JSON-RPC answers and the server's description of
 * itself. parse_message tries fast_parse first, whose build copies a simdjson document into a
 * nlohmann value by recursion. An empty result from fast_parse is not yet an error:
 * bounded_json::parse then reads the same text again and decides, so error texts come from there
 * alone.
 */
#include "core/mcp_server/messages.hpp"

#include <simdjson.h>

#include "core/bounded_json.hpp"
#include "core/bounded_text.hpp"
#include "core/version.hpp"

namespace quillfen::mcp_protocol {

using nlohmann::json;

namespace {

namespace od = simdjson::ondemand;

// Builds `out` from `value`; false on anything simdjson refuses. The depth
// was bounded before (bounded_json::too_deep_at).
bool build(od::value value, json& out) {
  od::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object)) return false;
      out = json::object();
      // simdjson's on-demand reading only moves forward, so each member is built completely before
      // the loop asks for the next one.
      for (auto field : object) {
        std::string_view key;
        od::value member;
        if (field.unescaped_key().get(key) || field.value().get(member)) return false;
        json child;
        if (!build(member, child)) return false;
        out[std::string(key)] = std::move(child);  // a repeated key: the last one holds
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array)) return false;
      out = json::array();
      for (auto element : array) {
        od::value item;
        if (element.get(item)) return false;
        json child;
        if (!build(item, child)) return false;
        out.push_back(std::move(child));
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      if (value.get_string().get(text)) return false;
      out = std::string(text);
      return true;
    }
    case od::json_type::number: {
      // nlohmann's own reading of the number's text: the same type and value.
      // simdjson's token runs to the next structural character, so it is
      // taken only when it holds number characters and trailing blanks.
      std::string_view token = value.raw_json_token();
      // A token "12 \n" has its last other character at index 1 and is cut to "12". A blank token
      // gives npos + 1, which is 0, and so becomes empty.
      token = token.substr(0, token.find_last_not_of(" \t\r\n") + 1);
      if (token.empty() || token.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
        return false;
      // The character check lets "1-2" through; parsing without exceptions then yields a discarded
      // value, which the next line refuses.
      out = json::parse(token, nullptr, false);
      return !out.is_discarded() && out.is_number();
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (value.get_bool().get(flag)) return false;
      out = flag;
      return true;
    }
    case od::json_type::null: {
      bool null = false;
      if (value.is_null().get(null) || !null) return false;
      out = nullptr;
      return true;
    }
  }
  // Reached only for a type outside the cases above; refusing it leaves the text to
  // bounded_json::parse.
  return false;
}

std::optional<json> fast_parse(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // simdjson does not hand out a top-level scalar as a value, so only objects and arrays take the
  // fast path.
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return std::nullopt;
  // This must come before build, which uses one level of stack for each level of nesting.
  if (bounded_json::too_deep_at(text)) return std::nullopt;
  try {
    // On-demand values read from this padded copy lazily, so the copy, the parser and the document
    // must all outlive the call to build.
    const simdjson::padded_string padded(text);
    od::parser parser;
    od::document document;
    if (parser.iterate(padded).get(document)) return std::nullopt;
    od::value root;
    if (document.get_value().get(root)) return std::nullopt;
    json out;
    if (!build(root, out)) return std::nullopt;
    // Past the value there is nothing more: the location is out of bounds.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory, or a number nlohmann cannot hold
  }
}

}  // namespace

std::expected<json, std::string> parse_message(std::string_view text) {
  if (auto fast = fast_parse(text)) return std::move(*fast);
  return bounded_json::parse(text);
}

json result_response(const json& id, json result) {
  json out = json::object();
  // The id keeps its JSON type: a request with id "7" gets the string back, not the number 7.
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  out["result"] = std::move(result);
  return out;
}

json error_response(const json& id, int code, std::string message, std::optional<json> data) {
  json error = json::object();
  error["code"] = code;
  // Without data the member is left out altogether, not written as null.
  if (data) error["data"] = std::move(*data);
  error["message"] = std::move(message);
  json out = json::object();
  out["error"] = std::move(error);
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return out;
}

json internal_error_response(const json& id, std::string_view what) {
  return error_response(id, -32603, "Internal error: " + bounded_text::cut(what));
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
  // Tells clients to expect no notice when the tool list changes; they have to ask for it again.
  tools["listChanged"] = false;
  json out = json::object();
  out["tools"] = std::move(tools);
  return out;
}

}  // namespace quillfen::mcp_protocol
