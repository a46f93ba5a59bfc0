// A list answer's Deployments, StatefulSets or DaemonSets read from its text
// for a rollout row: never a crash, and where the whole objects parse too,
// each item read as the whole object reads.
#include "core/bounded_json.hpp"
#include "core/collector/workload_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

bool same(const quillfen::collector::Workload& a, const quillfen::collector::Workload& b) {
  return a.namespace_ == b.namespace_ && a.name == b.name && a.generation == b.generation &&
         a.revision == b.revision && a.images == b.images && a.condition_times == b.condition_times;
}

}  // namespace

QUILLFEN_FUZZ_TARGET(workload_list) {
  namespace collector = quillfen::collector;
  const auto text = quillfen::fuzz::text_of(data, size);
  const auto read = collector::workloads_of_list(text);
  if (!read) return 0;
  const auto whole = quillfen::bounded_json::parse(text);
  if (!whole || !whole->is_object()) return 0;
  const auto items = whole->find("items");
  if (items == whole->end() || !items->is_array()) return 0;
  QUILLFEN_FUZZ_CHECK(items->size() == read->size());
  for (std::size_t i = 0; i < read->size(); ++i)
    QUILLFEN_FUZZ_CHECK(same((*read)[i], collector::workload_of((*items)[i])));
  return 0;
}
