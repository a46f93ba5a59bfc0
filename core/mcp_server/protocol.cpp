/*
 * Answers one JSON-RPC message at a time. handle_jsonrpc lets plan check the message, which ends
 * in a reply, in no reply, or in a prepared tool run. A prepared run is raced against the time
 * limit, and finish_tool turns its outcome into the reply. Requests share the state behind
 * context.state: a call counter, and the last call and the client name, each under its own mutex.
 */
#include "core/mcp_server/protocol.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

#include "core/mcp_server/format.hpp"
#include "core/version.hpp"

namespace quillfen::mcp_protocol {

namespace asio = boost::asio;
using nlohmann::json;

// Sent by both mcp_initialize and discover_result, so a client gets the same text whichever way it
// starts.
const std::string_view SERVER_INSTRUCTIONS =
    "Quillfen exposes the Kubernetes clusters of the user's kubeconfig, read through the Quillfen "
    "desktop app. Start with get_cluster_diagnostics to find what is broken, then narrow with "
    "list_objects, get_object, get_events and get_pod_logs. Every tool takes an optional "
    "`context`; list_contexts says which ones exist and which is current. Results are capped to "
    "keep them small: when a result says it was truncated, narrow the query (namespace, "
    "label_selector, field_selector) instead of asking for more. Secret values are redacted "
    "unless the user allowed them in Quillfen. Write tools (delete, scale, restart) exist only "
    "when the user enabled actions in Quillfen settings; never call them without the user's "
    "explicit request.";

namespace {

constexpr std::string_view kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";
constexpr std::size_t kMaxClientNameChars = 64;

// Null means the key is missing or the value is no object; a member holding JSON null still gives
// a pointer. The pointer leads into object, so it lasts only as long as that object stays
// unchanged.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

McpReply error_reply(McpReplyStatus status, const json& id, int code, std::string message,
                     std::optional<json> data = std::nullopt) {
  return McpReply{status, error_response(id, code, std::move(message), std::move(data))};
}

McpReply bad_request(const json& id, int code, std::string message) {
  return error_reply(McpReplyStatus::BadRequest, id, code, std::move(message));
}

// The status is Ok because the failure is told in the JSON-RPC body: over HTTP this is a 200
// carrying error -32603.
McpReply internal_error(const json& id, std::string_view what) {
  return McpReply{McpReplyStatus::Ok, internal_error_response(id, what)};
}

// A tool's outcome, or what it threw. (Not a std::variant: the race below
// would flatten it into its own.)
struct Ran {
  ToolOutcome outcome;
  // When this is set, outcome is only a default-made placeholder, so finish_tool has to look here
  // first.
  std::optional<std::string> thrown;
};

// Runs the tool so that whatever it throws comes back as a value: raced
// against the time limit, a throw would otherwise leave the request waiting
// out the limit.
asio::awaitable<Ran> run_caught(ToolRun run) {
  std::optional<std::string> thrown;
  try {
    // run is a by-value parameter kept in this coroutine's frame, so whatever the callable
    // captured lives until the tool has ended.
    ToolOutcome outcome = co_await run();
    co_return Ran{std::move(outcome), std::nullopt};
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "unknown exception";
  }
  co_return Ran{ToolOutcome{}, std::move(thrown)};
}

// The first `count` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "éa" (C3 A9 61) and
    // a count of 1, C3 is counted, A9 is skipped, and at 61 the first two bytes are returned, so a
    // character is never split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

json discover_result() {
  json out = json::object();
  out["cacheScope"] = "private";
  out["capabilities"] = server_capabilities();
  out["instructions"] = SERVER_INSTRUCTIONS;
  out["supportedVersions"] = supported_versions();
  out["ttlMs"] = 30000;
  return out;
}

// A tool that refuses or fails is reported through isError inside a successful JSON-RPC result,
// not as a JSON-RPC error.
json tool_result(std::string text, bool is_error) {
  json item = json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  json out = json::object();
  out["content"] = json::array({std::move(item)});
  out["isError"] = is_error;
  return out;
}

// One message up to the point where a tool would run: either the reply (or
// none), or the prepared tool call with what its answer needs.
struct Step {
  // With reply and run both empty, nothing is sent back. When run is set, reply stays empty until
  // finish_tool makes it.
  std::optional<McpReply> reply;
  std::optional<ToolRun> run;
  json id;
  bool dated = false;
  std::string tool;
};

// Reads step.id and step.dated, so plan must have set both before calling it. A dated request need
// not be preceded by initialize, which is why its results carry the server info themselves.
McpReply success(const Step& step, json result) {
  if (step.dated) {
    result["resultType"] = "complete";
    json meta = json::object();
    meta[std::string(kMetaServerInfo)] = server_info();
    result["_meta"] = std::move(meta);
  }
  return McpReply{McpReplyStatus::Ok, result_response(step.id, std::move(result))};
}

// Checks run from the envelope inwards: version, method, id, params, declared protocol version,
// then the method itself. step.id is filled only once the id has a permitted type, and every reply
// built through success depends on it.
Step plan(const McpServerContext& context, const json& message) {
  Step step;
  if (!message.is_object()) {
    step.reply = bad_request(nullptr, -32600, "Expected a single JSON-RPC object");
    return step;
  }
  const json* version = member(message, "jsonrpc");
  const json* id = member(message, "id");
  if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    step.reply = bad_request(id != nullptr ? *id : json(nullptr), -32600, "jsonrpc must be \"2.0\"");
    return step;
  }
  const json* method_value = member(message, "method");
  // A message without a string method, such as a client's response, gets no reply even when it has
  // an id.
  if (method_value == nullptr || !method_value->is_string()) return step;
  if (id == nullptr) return step;  // a notification
  // An id of null is present, so it does not count as a notification; it is refused here and
  // answered with a null id.
  if (!id->is_number() && !id->is_string()) {
    step.reply = bad_request(nullptr, -32600, "id must be a string or a number");
    return step;
  }
  step.id = *id;
  // Static, so that params and arguments can point to it when the message leaves them out.
  static const json empty = json::object();
  const json* params = member(message, "params");
  if (params == nullptr) {
    params = &empty;
  } else if (!params->is_object()) {
    step.reply = bad_request(step.id, -32602, "params must be an object");
    return step;
  }

  // A missing version, or one that is not a string, leaves the request undated. A string must
  // match the dated version exactly; even a version that initialize would accept is refused here.
  if (auto declared = meta_protocol_version(params)) {
    if (*declared != DATED_PROTOCOL_VERSION) {
      json data = json::object();
      data["requested"] = *declared;
      data["supported"] = supported_versions();
      step.reply = error_reply(McpReplyStatus::BadRequest, step.id, -32022,
                               "Unsupported protocol version", std::move(data));
      return step;
    }
    step.dated = true;
    // at cannot throw here, since meta_protocol_version has just found a version inside _meta.
    const json& meta = params->at("_meta");
    const json* capabilities = member(meta, kMetaCapabilities);
    if (capabilities == nullptr || !capabilities->is_object()) {
      step.reply =
          bad_request(step.id, -32602, "_meta must carry " + std::string(kMetaCapabilities));
      return step;
    }
    // Done before the method is looked at, so a request for an unknown method still updates the
    // client name.
    remember_client(*context.state, client_name(member(meta, kMetaClientInfo)));
  }

  const auto& method = method_value->get_ref<const std::string&>();
  if (method == "ping") {
    step.reply = success(step, json::object());
  } else if (method == "initialize") {
    step.reply = success(step, mcp_initialize(*context.state, *params));
  } else if (method == "server/discover") {
    step.reply = success(step, discover_result());
  } else if (method == "tools/list") {
    // The provider is called for each request and its result is not kept, so a list reflects what
    // the provider returns at that moment.
    const McpToolSettings settings = context.settings();
    json result = json::object();
    result["tools"] = context.tools->tools_list(settings);
    if (step.dated) {
      result["cacheScope"] = "private";
      result["ttlMs"] = 30000;
    }
    step.reply = success(step, std::move(result));
  } else if (method == "tools/call") {
    const json* name = member(*params, "name");
    if (name == nullptr || !name->is_string()) {
      step.reply = bad_request(step.id, -32602, "tools/call needs a tool name");
      return step;
    }
    const json* arguments = member(*params, "arguments");
    // Null arguments count as missing ones, whereas params given as null was refused above.
    if (arguments == nullptr || arguments->is_null()) {
      arguments = &empty;
    } else if (!arguments->is_object()) {
      step.reply = bad_request(step.id, -32602, "arguments must be an object");
      return step;
    }
    const McpToolSettings settings = context.settings();
    step.tool = name->get<std::string>();
    // An unknown name is answered without record_tool_call, so it changes neither the counter nor
    // the last call.
    if (!context.tools->is_known_tool(step.tool)) {
      step.reply =
          error_reply(McpReplyStatus::Ok, step.id, -32602, "Unknown tool: " + step.tool);
      return step;
    }
    std::expected<ToolRun, std::string> prepared;
    // Caught here and not left to handle_jsonrpc, whose handler would answer the same way but not
    // record the failed call.
    try {
      prepared = context.tools->prepare(step.tool, *arguments, settings);
    } catch (const std::exception& e) {
      record_tool_call(*context.state, step.tool, false);
      step.reply = internal_error(step.id, e.what());
      return step;
    }
    // A refusal by prepare goes back as a tool result with isError set, so the caller gets its
    // text as content.
    if (!prepared) {
      record_tool_call(*context.state, step.tool, false);
      step.reply = success(step, tool_result(std::move(prepared.error()), true));
      return step;
    }
    // Nothing has run yet; this call is recorded later, in finish_tool.
    step.run = std::move(*prepared);
  } else {
    // The error body is the same for both kinds of request; only the status differs, giving 404
    // over HTTP for a dated request and 200 otherwise.
    step.reply = error_reply(step.dated ? McpReplyStatus::NotFound : McpReplyStatus::Ok, step.id,
                             -32601, "Method not found: " + method);
  }
  return step;
}

// The cast drops fractions: a limit of 1500 ms reads as "1 s" and one of 500 ms as "0 s".
std::string time_limit_text(std::chrono::steady_clock::duration limit) {
  return "The cluster did not answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
         " s. It may be unreachable; try a narrower query or another context.";
}

// An empty ran means that the time limit won the race. Each path through here records the call
// exactly once, and only an outcome holding a value counts as a success.
McpReply finish_tool(const McpServerContext& context, const Step& step, std::optional<Ran> ran) {
  if (ran && ran->thrown) {
    record_tool_call(*context.state, step.tool, false);
    return internal_error(step.id, *ran->thrown);
  }
  std::optional<ToolOutcome> outcome;
  if (ran) outcome = std::move(ran->outcome);
  std::string text;
  bool is_error = true;
  if (!outcome) {
    text = time_limit_text(context.tool_time_limit);
  } else if (*outcome) {
    // Only a successful answer is truncated here; an error text is passed on at its full length.
    text = mcp_format::truncate_mcp_answer(std::move(**outcome));
    is_error = false;
  } else {
    text = std::move(outcome->error());
  }
  record_tool_call(*context.state, step.tool, !is_error);
  return success(step, tool_result(std::move(text), is_error));
}

}  // namespace

// Returns a copy made under the lock, so the caller can read it while other requests go on
// recording calls.
std::optional<McpLastCall> McpServerState::last_call() const {
  std::lock_guard lock(last_call_mutex_);
  return last_call_;
}

std::optional<std::string> McpServerState::client() const {
  std::lock_guard lock(client_mutex_);
  return client_;
}

McpServerContext new_server_context(SettingsProvider settings,
                                    std::shared_ptr<const ToolSet> tools) {
  McpServerContext context;
  context.settings = std::move(settings);
  // Held by shared pointer, so copies of the context, such as the one handle_jsonrpc takes, count
  // into the same state.
  context.state = std::make_shared<McpServerState>();
  context.tools = std::move(tools);
  return context;
}

int http_status(McpReplyStatus status) {
  switch (status) {
    case McpReplyStatus::Ok:
      return 200;
    case McpReplyStatus::BadRequest:
      return 400;
    case McpReplyStatus::NotFound:
      return 404;
  }
  // Reached only by a status value outside the cases above.
  return 500;
}

// Both parameters are taken by value because the coroutine may still need them after it has
// suspended and its caller's own objects are gone.
asio::awaitable<std::optional<McpReply>> handle_jsonrpc(McpServerContext context, json message) {
  Step step;
  try {
    step = plan(context, message);
  } catch (const std::exception& e) {
    // A request is answered whatever failed; a notification never is.
    const json* id = member(message, "id");
    if (id == nullptr) co_return std::nullopt;
    // The id may not have been checked when plan threw, so one of another type is replaced by
    // null.
    co_return internal_error(id->is_number() || id->is_string() ? *id : json(nullptr), e.what());
  }
  // This also covers messages that get no answer, since their reply is empty.
  if (!step.run) co_return std::move(step.reply);
  using namespace asio::experimental::awaitable_operators;
  // The limit starts here, so time spent in plan and in prepare does not count against it.
  asio::steady_timer timer(co_await asio::this_coro::executor, context.tool_time_limit);
  // The operator cancels the loser and waits for it to end. A tool that does not react to
  // cancellation therefore delays the time limit answer until it finishes.
  auto raced = co_await (run_caught(std::move(*step.run)) || timer.async_wait(asio::use_awaitable));
  // A dropped request records nothing, even when its tool finished anyway.
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (cancelled != asio::cancellation_type::none) co_return std::nullopt;
  std::optional<Ran> ran;
  // Index 0 is the tool and index 1 the timer; with the timer, ran stays empty and finish_tool
  // writes the time limit text.
  if (raced.index() == 0) ran = std::move(std::get<0>(raced));
  co_return finish_tool(context, step, std::move(ran));
}

json mcp_initialize(McpServerState& state, const json& params) {
  // The newest negotiable version is the fallback for a missing, unreadable or unknown request; a
  // listed one is given back as asked. The dated version is not in that list, so asking for it
  // here also yields the fallback.
  std::string_view answered = PROTOCOL_VERSIONS[0];
  if (const json* asked = member(params, "protocolVersion"); asked && asked->is_string()) {
    for (auto v : PROTOCOL_VERSIONS)
      if (asked->get_ref<const std::string&>() == v) answered = v;
  }
  remember_client(state, client_name(member(params, "clientInfo")));
  json out = json::object();
  out["capabilities"] = server_capabilities();
  out["instructions"] = SERVER_INSTRUCTIONS;
  out["protocolVersion"] = answered;
  out["serverInfo"] = server_info();
  return out;
}

std::optional<std::string> meta_protocol_version(const json* params) {
  if (params == nullptr) return std::nullopt;
  const json* meta = member(*params, "_meta");
  if (meta == nullptr) return std::nullopt;
  const json* version = member(*meta, kMetaVersion);
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

std::optional<std::string> client_name(const json* description) {
  if (description == nullptr || !description->is_object()) return std::nullopt;
  // A title that is present but not a string gives no name at all; name is tried only when title
  // is missing.
  const json* chosen = member(*description, "title");
  if (chosen == nullptr) chosen = member(*description, "name");
  if (chosen == nullptr || !chosen->is_string()) return std::nullopt;
  return first_chars(chosen->get_ref<const std::string&>(), kMaxClientNameChars);
}

void remember_client(McpServerState& state, std::optional<std::string> name) {
  // A request that gives no name leaves the remembered one in place.
  if (!name) return;
  std::lock_guard lock(state.client_mutex_);
  state.client_ = std::move(name);
}

void record_tool_call(McpServerState& state, std::string_view tool, bool ok) {
  // Counted before the last call is stored, so a reader may briefly see the new count beside the
  // previous call.
  state.calls.fetch_add(1);
  std::optional<std::string> client;
  {
    // The name is copied out and this lock released before the other mutex is taken. The two are
    // never held together here, so no lock order has to be kept.
    std::lock_guard lock(state.client_mutex_);
    client = state.client_;
  }
  McpLastCall call{std::string(tool), std::move(client), std::chrono::system_clock::now(), ok};
  std::lock_guard lock(state.last_call_mutex_);
  state.last_call_ = std::move(call);
}

}  // namespace quillfen::mcp_protocol
