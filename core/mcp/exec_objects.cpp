// Objects of any kind: one page of rows of a kind, and one object in full.
#include <fmt/format.h>

#include <deque>
#include <mutex>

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
constexpr std::string_view kUnpaged =
    "More objects exist than one answer holds, and the server does not page this kind. Narrow "
    "with namespace, label_selector or field_selector.";
constexpr std::string_view kRedactionNote =
    "Sensitive values are redacted by Quillfen. The user can allow Secret values in Quillfen "
    "settings > MCP server.";
constexpr const char* kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";
// Reads of a page made smaller to fit, before the tool gives up.
constexpr int kFitReads = 4;
// Room left in an answer for a token and a remaining count that a smaller
// page may add.
constexpr std::size_t kFrameSlack = 2'000;
// How far below the rows that fitted the last answer the next page is asked
// for, so that rows a little longer than those still fit.
constexpr double kAskShare = 0.9;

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
  std::size_t skipped = 0;  // rows that could not be written as JSON
  std::string continue_token;
  std::optional<std::int64_t> remaining;
};

// The page size to ask for when a client hands back a token of ours: how
// many rows should fit the answer, learnt from the answer that carried it.
// Without it a page of the client's limit is read and then read again as far
// as the answer holds, for every answer; with it each object is read about
// once. Only a hint: a page that does not fit is still read again to fit,
// and a token from elsewhere (kubectl, another run) is read at the client's
// limit.
class PageSizes {
 public:
  std::optional<std::size_t> rows_for(const std::string& context, const std::string& token) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e.context == context && e.token == token) return e.rows;
    return std::nullopt;
  }
  void learn(std::string context, std::string token, std::size_t rows) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kEntries) entries_.pop_front();
    entries_.push_back(Entry{std::move(context), std::move(token), rows});
  }

 private:
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    std::string context, token;
    std::size_t rows;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

PageSizes& page_sizes() {
  static PageSizes sizes;
  return sizes;
}

// The rows are scrubbed as they are read (`scrub`), so that what is measured
// to fit is what is sent: the answer around them holds only this program's
// texts and the server's continue token, which must reach the server again
// as it was sent.
kube::Task<std::expected<Page, std::string>> read_page(kube::Client client,
                                                       mcp_resolve::KindInfo kind, DynamicApi api,
                                                       kube::ListParams params, std::string context,
                                                       bool scrub) {
  auto list_op = client.list_text(api.resource, api.namespace_, params);
  auto text = co_await std::move(list_op);
  if (!text) co_return std::unexpected(mcp_format::error_text(text.error()));
  auto listed = resources::summarize_list_text(std::move(*text), context, kind.kind, kind.group,
                                               kind.version, kind.plural);
  if (!listed) co_return std::unexpected(mcp_format::error_text(listed.error()));
  Page page;
  page.continue_token = std::move(listed->continue_token);
  page.remaining = listed->remaining_item_count;
  page.rows.reserve(listed->rows.size());
  for (const auto& summary : listed->rows) {
    page.rows.push_back(object_row(summary));
    if (scrub) redact::scrub_strings(page.rows.back());
  }
  co_return page;
}

// Rows that cannot be written as JSON (text that is not UTF-8) are dropped
// and counted; looked for only once the whole answer could not be written.
void drop_unwritable(Page& page) {
  std::erase_if(page.rows, [&](const json& row) {
    if (encode_answer(row, false)) return false;
    ++page.skipped;
    return true;
  });
}

// How many of the page's first `keep` rows fit in `room` characters, each
// with its comma.
std::size_t rows_fitting(const Page& page, std::size_t keep, std::size_t room) {
  std::size_t fit = 0;
  for (std::size_t used = 0; fit < keep; ++fit) {
    used += chars(page.rows[fit].dump()) + 1;
    if (used > room) break;
  }
  return fit;
}

// The answer around the page's first `keep` rows, without them. Rows of the
// page left out can only be reached by reading again: without the server's
// token the answer says how many there are.
json list_frame(const mcp_resolve::KindInfo& kind, const std::string& context,
                const std::optional<std::string>& ns, const Page& page, std::size_t keep) {
  json answer{{"apiVersion", kind.group.empty() ? kind.version : kind.group + "/" + kind.version},
              {"context", context},
              {"count", keep},
              {"items", json::array()},
              {"kind", kind.kind},
              {"scope", !kind.namespaced ? "cluster-scoped"
                        : ns             ? *ns
                                         : "all namespaces"}};
  if (keep < page.rows.size()) {
    const auto left = static_cast<std::int64_t>(page.rows.size() - keep);
    answer["truncated"] =
        json{{"hint", kUnpaged}, {"remaining", left + (page.remaining ? *page.remaining : 0)}};
  } else if (!page.continue_token.empty()) {
    answer["truncated"] = json{{"continue_token", page.continue_token},
                               {"hint", kMoreObjects},
                               {"remaining", page.remaining ? json(*page.remaining) : json()}};
  }
  if (page.skipped > 0)
    answer["skipped"] = fmt::format(
        "{} object(s) of this page could not be written as JSON (text that is not UTF-8) and are "
        "left out.",
        page.skipped);
  return answer;
}

// The frame written with the page's first `keep` rows, lent to it for the
// writing and handed back.
std::expected<std::string, std::string> encode_with_rows(json answer, Page& page,
                                                         std::size_t keep) {
  auto& items = answer["items"].get_ref<json::array_t&>();
  items.assign(std::make_move_iterator(page.rows.begin()),
               std::make_move_iterator(page.rows.begin() + static_cast<std::ptrdiff_t>(keep)));
  auto text = encode_answer(answer, false);  // the rows were scrubbed when read
  std::move(items.begin(), items.end(), page.rows.begin());
  return text;
}

// The room an answer leaves for rows, `frame` being its characters without them.
std::size_t room_beside(std::size_t frame) {
  return kAnswerChars > frame + kFrameSlack ? kAnswerChars - frame - kFrameSlack : 0;
}

// Remembers for the token an answer hands out a page that should fit the
// next answer: a share of the rows of this answer's mean length in the room.
void learn_page_size(const std::string& context, const std::string& token, std::size_t rows,
                     std::size_t rows_chars, std::size_t room) {
  if (token.empty() || rows == 0) return;
  const double mean = std::max(double(rows_chars) / double(rows), 1.0);
  const auto next = static_cast<std::size_t>(kAskShare * double(room) / mean);
  page_sizes().learn(context, token, std::max<std::size_t>(next, 1));
}

}  // namespace

kube::Task<ToolOutcome> list_objects(mcp_tools::ListObjects args, std::string context,
                                     McpToolSettings settings) {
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
  params.continue_token = args.continue_token.value_or("");
  std::size_t ask = args.limit;
  if (!params.continue_token.empty())
    if (auto rows = page_sizes().rows_for(context, params.continue_token))
      ask = std::min(ask, *rows);
  params.limit = static_cast<std::int64_t>(ask);
  // A page that does not fit in an answer is read again, with the rows that
  // fit as its limit and the same token: the cluster's next token then
  // follows the last row sent, and no object is skipped.
  for (int read = 0; read < kFitReads; ++read) {
    auto page_op = read_page(*client, *kind, api, params, context, !settings.expose_secret_values);
    auto page = co_await std::move(page_op);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // A server that ignores the limit (the metrics API does) is cut here,
    // and cannot be read again to end where the answer ends.
    const bool paged = page->rows.size() <= static_cast<std::size_t>(*params.limit);
    std::size_t keep = std::min(page->rows.size(), args.limit);
    auto text =
        encode_with_rows(list_frame(*kind, context, args.namespace_, *page, keep), *page, keep);
    if (!text) {
      drop_unwritable(*page);
      keep = std::min(keep, page->rows.size());
      text =
          encode_with_rows(list_frame(*kind, context, args.namespace_, *page, keep), *page, keep);
      if (!text) co_return text;
    }
    const std::size_t length = chars(*text);
    const auto frame_text =
        encode_answer(list_frame(*kind, context, args.namespace_, *page, keep), false);
    const std::size_t frame = frame_text ? std::min(chars(*frame_text), length) : 0;
    const std::size_t room = room_beside(frame);
    if (length <= kAnswerChars) {
      if (keep == page->rows.size())
        learn_page_size(context, page->continue_token, keep, length - frame, room);
      co_return text;
    }
    const std::size_t fit = rows_fitting(*page, keep, room);
    if (fit == 0)
      co_return std::unexpected(
          fmt::format("One {} row alone is longer than the {} characters an answer may hold.",
                      kind->kind, kAnswerChars));
    if (!paged)
      co_return encode_with_rows(list_frame(*kind, context, args.namespace_, *page, fit), *page,
                                 fit);
    params.limit = static_cast<std::int64_t>(std::min(fit, page->rows.size() + page->skipped));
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
    auto text = encode_answer(answer, !settings.expose_secret_values);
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
