// Objects of any kind: one page of rows of a kind, and one object in full.
#include <fmt/format.h>

#include "core/cluster/client.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/format.hpp"
#include "core/object_yaml/text.hpp"
#include "core/redact/redact.hpp"
#include "core/resources/summary.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

constexpr std::string_view kMoreObjects =
    "More objects exist. Prefer narrowing with namespace, label_selector or field_selector; pass "
    "continue_token only to page through.";
constexpr std::string_view kRedactionNote =
    "Sensitive values are redacted by Quillfen. The user can allow Secret values in Quillfen "
    "settings > MCP server.";
constexpr const char* kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";
// Reads of a page made smaller to fit, before the tool gives up.
constexpr int kFitReads = 4;

// A summary as an answer row: what every row shares goes, and nothing null
// stays.
json object_row(const ObjectSummary& summary) {
  json row = summary.serialize();
  for (const char* shared : {"context", "kind", "api_group", "api_version", "resource_plural"})
    row.erase(shared);
  if (auto labels = row.find("labels"); labels != row.end() && labels->empty()) row.erase(labels);
  strip_nulls(row);
  return row;
}

struct Page {
  std::vector<json> rows;
  std::vector<std::size_t> lengths;  // each row's characters and a comma
  std::size_t skipped = 0;           // rows that could not be written as JSON
  std::string continue_token;
  std::optional<std::int64_t> remaining;
};

kube::Task<std::expected<Page, std::string>> read_page(kube::Client client,
                                                       mcp_resolve::KindInfo kind, DynamicApi api,
                                                       kube::ListParams params,
                                                       std::string context) {
  auto list_op = client.list_text(api.resource, api.namespace_, params);
  auto text = co_await std::move(list_op);
  if (!text) co_return std::unexpected(mcp_format::error_text(text.error()));
  auto listed = resources::summarize_list_text(std::move(*text), context, kind.kind, kind.group,
                                               kind.version, kind.plural);
  if (!listed) co_return std::unexpected(mcp_format::error_text(listed.error()));
  Page page;
  page.continue_token = std::move(listed->continue_token);
  page.remaining = listed->remaining_item_count;
  for (const auto& summary : listed->rows) {
    json row = object_row(summary);
    auto encoded = encode_answer(row);
    if (!encoded) {
      ++page.skipped;
      continue;
    }
    page.lengths.push_back(chars(*encoded) + 1);
    page.rows.push_back(std::move(row));
  }
  co_return page;
}

json list_answer(const mcp_resolve::KindInfo& kind, const std::string& context,
                 const std::optional<std::string>& ns, Page& page) {
  json answer{{"apiVersion", kind.group.empty() ? kind.version : kind.group + "/" + kind.version},
              {"context", context},
              {"count", page.rows.size()},
              {"kind", kind.kind},
              {"scope", !kind.namespaced ? "cluster-scoped"
                        : ns             ? *ns
                                         : "all namespaces"}};
  json items = json::array();
  for (auto& row : page.rows) items.push_back(std::move(row));
  answer["items"] = std::move(items);
  if (!page.continue_token.empty())
    answer["truncated"] = json{{"continue_token", page.continue_token},
                               {"hint", kMoreObjects},
                               {"remaining", page.remaining ? json(*page.remaining) : json()}};
  if (page.skipped > 0)
    answer["skipped"] = fmt::format(
        "{} object(s) of this page could not be written as JSON (text that is not UTF-8) and are "
        "left out.",
        page.skipped);
  return answer;
}

}  // namespace

kube::Task<ToolOutcome> list_objects(mcp_tools::ListObjects args, std::string context) {
  auto kind_op = resolve_kind_for_context(context, args.kind);
  auto kind = co_await std::move(kind_op);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const DynamicApi api = dynamic_api(*kind, args.namespace_);

  kube::ListParams params;
  params.label_selector = args.label_selector.value_or("");
  params.field_selector = args.field_selector.value_or("");
  params.limit = static_cast<std::int64_t>(args.limit);
  params.continue_token = args.continue_token.value_or("");
  // A page that does not fit in an answer is read again, with the rows that
  // fit as its limit and the same token: the cluster's next token then
  // follows the last row sent, and no object is skipped.
  for (int read = 0; read < kFitReads; ++read) {
    auto page_op = read_page(*client, *kind, api, params, context);
    auto page = co_await std::move(page_op);
    if (!page) co_return std::unexpected(std::move(page.error()));
    std::vector<std::size_t> lengths = page->lengths;
    const std::size_t listed = page->rows.size() + page->skipped;
    json answer = list_answer(*kind, context, args.namespace_, *page);
    auto text = encode_answer(answer);
    if (!text) co_return text;
    const std::size_t length = chars(*text);
    if (length <= kAnswerChars) co_return text;
    // What the answer holds besides its rows, and the rows that fit beside it.
    std::size_t rows_chars = 0;
    for (auto l : lengths) rows_chars += l;
    const std::size_t frame = length > rows_chars ? length - rows_chars : 0;
    // Room for a token and a remaining count the smaller page may add.
    const std::size_t room = kAnswerChars > frame + 2'000 ? kAnswerChars - frame - 2'000 : 0;
    std::size_t fit = 0;
    for (std::size_t used = 0; fit < lengths.size() && used + lengths[fit] <= room; ++fit)
      used += lengths[fit];
    if (fit == 0)
      co_return std::unexpected(
          fmt::format("One {} row alone is longer than the {} characters an answer may hold.",
                      kind->kind, kAnswerChars));
    params.limit = static_cast<std::int64_t>(std::min(fit, listed));
  }
  co_return std::unexpected(
      fmt::format("The {} objects kept changing while they were read; try again.", kind->kind));
}

std::size_t strip_object_noise(std::string_view kind, json& object, bool expose_secret_values) {
  if (auto metadata = object.find("metadata"); metadata != object.end() && metadata->is_object()) {
    metadata->erase("managedFields");
    if (auto annotations = metadata->find("annotations");
        annotations != metadata->end() && annotations->is_object()) {
      annotations->erase(kLastApplied);
      if (annotations->empty()) metadata->erase(annotations);
    }
  }
  if (expose_secret_values) return 0;
  return redact::redact_object_for_ai(kind, object);
}

kube::Task<ToolOutcome> get_object(mcp_tools::GetObject args, std::string context,
                                   McpToolSettings settings) {
  auto kind_op = resolve_kind_for_context(context, args.kind);
  auto kind = co_await std::move(kind_op);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  if (kind->namespaced && !args.namespace_)
    co_return std::unexpected(fmt::format("{} is namespaced: pass `namespace`.", kind->kind));
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const DynamicApi api = dynamic_api(*kind, args.namespace_);
  auto get_op = client->get(api.resource, api.namespace_, args.name);
  auto object = co_await std::move(get_op);
  if (!object) co_return std::unexpected(mcp_format::error_text(object.error()));

  const std::size_t masked = strip_object_noise(kind->kind, *object, settings.expose_secret_values);
  const bool note = !settings.expose_secret_values &&
                    (kind->kind == "ConfigMap" || kind->kind == "Secret" || masked > 0);
  if (args.format == mcp_tools::ObjectFormat::Json) {
    json answer{{"object", std::move(*object)}};
    if (note) answer["note"] = kRedactionNote;
    auto text = encode_answer(answer);
    if (!text) co_return text;
    // Cut JSON is no JSON: an object too large for one answer is refused.
    if (const auto length = chars(*text); length > kAnswerChars)
      co_return std::unexpected(fmt::format(
          "{} {} is {} characters as JSON, more than the {} an answer may hold. Read it with "
          "`format` yaml, which is cut at that length, or list it with list_objects.",
          kind->kind, args.name, length, kAnswerChars));
    co_return text;
  }
  auto yaml = object_yaml::to_yaml_in_key_order(*object);
  if (!yaml) co_return std::unexpected(std::move(yaml.error()));
  if (note) co_return fmt::format("# {}\n{}", kRedactionNote, *yaml);
  co_return std::move(*yaml);
}

}  // namespace quillfen::mcp_exec
