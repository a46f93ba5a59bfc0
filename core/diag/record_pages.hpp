#pragma once
// One page of a list answer read into records, by a reading rule written
// over the node types of core/resources: text simdjson reads goes through
// its text nodes, text it refuses through parsed values. Includes simdjson:
// for the record readers' own sources only.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/diag/event_records.hpp"
#include "core/resources/json_node.hpp"
#include "core/resources/summary.hpp"
#include "core/resources/text_node.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_records {

// A time member that reads as RFC 3339; absent otherwise.
template <class N>
std::optional<k8s_time::Instant> instant_of(N v) {
  if (!v || !v.is_string()) return std::nullopt;
  return k8s_time::parse_rfc3339(v.str());
}

// `read(node)` makes the record of one item, for either node type.
template <class Record, class Read>
std::expected<RecordPage<Record>, kube::Error> page_from_text(std::string body, Read&& read) {
  auto list = resources::ListText::parse(std::move(body));
  if (!list) return std::unexpected(std::move(list.error()));
  RecordPage<Record> page;
  page.continue_token = std::move(list->continue_token);
  resources::for_each_item(
      *list, [&](resources::rules::TextNode item) { page.records.push_back(read(item)); },
      [&](nlohmann::json&& item) {
        page.records.push_back(read(resources::rules::JsonNode(&item)));
      });
  return page;
}

}  // namespace quillfen::diag_records
