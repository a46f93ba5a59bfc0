// API discovery's documents as a server sends them (the versions of /api,
// the groups of /apis, one group version's resources): any JSON reads as
// what it lists or as an "Error deserializing response" text, without
// throwing. The records made of a resource list hold each kind once, with
// the plural and scope of its first resource and every short name once;
// merged with a second context's same records, each lists both contexts.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/bounded_json.hpp"
#include "core/resources/discovery.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace quillfen;

template <class Read>
void check_error(const Read& read) {
  if (!read) QUILLFEN_FUZZ_CHECK(read.error().starts_with("Error deserializing response: "));
}

template <class T>
bool each_once(const std::vector<T>& list) {
  return std::set<T>(list.begin(), list.end()).size() == list.size();
}

}  // namespace

QUILLFEN_FUZZ_TARGET(discovery) {
  const auto doc = bounded_json::parse(fuzz::text_of(data, size));
  if (!doc) return 0;
  check_error(resources::parse_api_versions(*doc));
  check_error(resources::parse_api_group_list(*doc));
  const auto list = resources::parse_api_resource_list(*doc);
  check_error(list);
  if (!list) return 0;

  // What the first resource of each kind says.
  std::map<std::string, const resources::ApiResourceRef*> first;
  for (const auto& r : *list) first.try_emplace(r.kind, &r);
  resources::DiscoveryRecords one("one"), two("two");
  for (const auto& r : *list) {
    one.add("g", "v1", r);
    two.add("g", "v1", r);
  }
  const auto records = one.take();
  QUILLFEN_FUZZ_CHECK(records.size() == first.size());
  for (const auto& record : records) {
    const auto* r = first.at(record.kind);
    QUILLFEN_FUZZ_CHECK(record.plural == r->name && record.namespaced == r->namespaced);
    QUILLFEN_FUZZ_CHECK(record.contexts == std::vector<std::string>{"one"});
    QUILLFEN_FUZZ_CHECK(each_once(record.short_names));
  }
  resources::CatalogueMerge merge;
  merge.add(records);
  merge.add(two.take());
  const auto merged = merge.take();
  QUILLFEN_FUZZ_CHECK(merged.size() == records.size());
  for (const auto& record : merged)
    QUILLFEN_FUZZ_CHECK((record.contexts == std::vector<std::string>{"one", "two"}));
  return 0;
}
