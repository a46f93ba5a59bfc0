// The PodMetrics list read from its text (an item at a time, or as one
// document for texts of another shape) against the same text decoded into
// values and read as rows: the text road takes a text exactly when the
// decoder does, and gives the same rows, wherever the text names no member
// twice in one object (simdjson's first member wins there, nlohmann's last,
// and the member read may decide whether the text is a list at all).
// The same items read as NodeMetrics and Node rows give a row only for an
// item with a name.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/usage/live.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/repeated_member.hpp"

namespace {

using nlohmann::json;

bool same_figure(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

QUILLFEN_FUZZ_TARGET(pod_metrics) {
  using namespace quillfen;
  const std::string text(fuzz::text_of(data, size));
  const auto rows = usage::pod_metrics_rows_of_text(text);
  std::string copy = text;
  const auto list = kube::decode_list(copy);
  if (list) {
    const auto names = usage::node_names_of(list->items);
    for (const auto& [name, figures] : usage::node_metrics_rows(list->items))
      QUILLFEN_FUZZ_CHECK(std::find(names.begin(), names.end(), name) != names.end());
    for (const auto& [name, amounts] : usage::node_amounts(list->items))
      QUILLFEN_FUZZ_CHECK(std::find(names.begin(), names.end(), name) != names.end());
  }
  // With a member named twice the two roads read different members (an
  // "items" that is text, then null), so even whether they take the text
  // may differ.
  fuzz::RepeatedMember repeats;
  json::sax_parse(text, &repeats);
  if (repeats.repeated) return 0;
  QUILLFEN_FUZZ_CHECK(rows.has_value() == list.has_value());
  if (!rows) return 0;
  const auto want = usage::pod_metrics_rows(list->items);
  QUILLFEN_FUZZ_CHECK(rows->size() == want.size());
  for (auto got = rows->begin(), expected = want.begin(); got != rows->end(); ++got, ++expected) {
    QUILLFEN_FUZZ_CHECK(got->first == expected->first);
    QUILLFEN_FUZZ_CHECK(same_figure(got->second.first, expected->second.first));
    QUILLFEN_FUZZ_CHECK(same_figure(got->second.second, expected->second.second));
  }
  return 0;
}
