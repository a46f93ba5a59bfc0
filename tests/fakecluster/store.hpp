// The fake server's object store: objects per kind, one increasing
// resource version for the whole store (as etcd gives), and a bounded
// history of changes that watches read from.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/fakecluster/resources.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

struct StoredEvent {
  std::int64_t rv = 0;
  std::string type;      // ADDED, MODIFIED, DELETED
  std::string resource;  // ResourceType::key()
  std::string ns;
  json object;
};

class Store {
 public:
  explicit Store(std::size_t history) : history_cap_(history) {}

  std::int64_t rv() const;
  // The oldest resource version a watch may start from.
  std::int64_t floor() const;
  // The oldest version a continue token may carry. Like etcd's compaction it
  // moves only when the store is compacted, not as the watch history rolls.
  std::int64_t compacted() const;
  void compact();

  // `object` carries metadata.name (or generateName) and, for namespaced
  // kinds, metadata.namespace. Sets uid, creationTimestamp, resourceVersion
  // and generation.
  Result<> create(const ResourceType& type, json object);
  // Replaces; checks metadata.resourceVersion when the object carries one.
  // `status_only` keeps everything but status; otherwise status is kept for
  // kinds that write it through /status.
  Result<> update(const ResourceType& type, json object, bool status_only = false);
  // Read-modify-write under the store's lock: `change` gets the current object.
  // `trusted` lets the server itself set what clients may not (deletion marks).
  Result<> modify(const ResourceType& type, const std::string& ns, const std::string& name,
                  const std::function<Result<>(json)>& change, bool status_only = false,
                  bool trusted = false);
  // Removes at once and emits DELETED.
  Result<> remove(const ResourceType& type, const std::string& ns, const std::string& name);
  // Creates or replaces without version checks (loading, test set-up).
  json put(const ResourceType& type, json object, bool record = true);
  // put() unrecorded, handing nothing back: a large cluster loads without
  // copying each object again.
  void load(const ResourceType& type, json object);

  std::optional<json> get(const ResourceType& type, const std::string& ns,
                          const std::string& name) const;
  // Sorted by namespace then name; `ns` empty = all namespaces.
  std::vector<json> list(const ResourceType& type, const std::string& ns) const;
  // Objects after `after_key` ("ns/name"), at most `limit` (0 = all); also
  // returns how many remain after the last one given.
  std::vector<json> list_page(const ResourceType& type, const std::string& ns,
                              const std::string& after_key, std::size_t limit,
                              std::size_t* remaining) const;
  std::size_t count(const ResourceType& type) const;
  // How many objects come after `after_key` (in `ns` when not empty), as a
  // page's remainingItemCount says, without walking them.
  std::size_t count_after(const ResourceType& type, const std::string& ns,
                          const std::string& after_key) const;
  // Visits objects in key order after `after_key` (all when empty), under
  // the lock and without copies, until `visit` returns false.
  void scan(const ResourceType& type, const std::string& ns, const std::string& after_key,
            const std::function<bool(const std::string& key, const json& object)>& visit) const;
  // The same walk for a list answer: `select` decides for each object, and
  // `take` gets the compact JSON text of each one taken, as a list of a
  // built-in kind shows its items (no apiVersion, no kind). A text is printed
  // on first use and kept until the object's version changes, so long lists
  // cost copying text rather than copying and printing values.
  enum class ScanStep { Skip, Take, Stop };
  void scan_list_items(
      const ResourceType& type, const std::string& ns, const std::string& after_key,
      const std::function<ScanStep(const std::string& key, const json& object)>& select,
      const std::function<void(const std::string& key, const std::string& text)>& take) const;

  // Visits the pods bound to `node` (spec.nodeName) in key order, under the
  // lock and without copies: a kubelet's view costs its own pods, not a walk
  // of every pod of the cluster.
  void scan_pods_on_node(
      const ResourceType& pods, const std::string& node,
      const std::function<bool(const std::string& key, const json& object)>& visit) const;

  // Changes after `rv` for one kind (and namespace when not empty). An
  // error when `rv` is older than the history holds.
  // The second value is the store's version when read.
  Result<std::pair<std::vector<StoredEvent>, std::int64_t>> events_since(
      const std::string& resource, const std::string& ns, std::int64_t rv) const;

  // Called (outside the lock) after every change.
  int subscribe(std::function<void(const StoredEvent&)> listener);
  void unsubscribe(int id);

  static std::string object_key(const json& object);

 private:
  json stamp_new(const ResourceType& type, json object);
  void put_object(const ResourceType& type, json object, bool record_change, json* stored);
  void record(const ResourceType& type, const std::string& type_name, const json& object,
              std::vector<StoredEvent>& fired);
  void fire(const std::vector<StoredEvent>& events);
  void forget_list_text(const ResourceType& type, const std::string& key);
  // Keeps `keys_` in step with `objects_`.
  void stored(const ResourceType& type, const std::string& key);
  void removed(const ResourceType& type, const std::string& key);
  // Keeps the pods-by-node index in step: `object` is the pod as now stored,
  // or null when it is gone.
  void placed(const ResourceType& type, const std::string& key, const json* object);
  void walk_locked(const ResourceType& type, const std::string& ns, const std::string& after_key,
                   const std::function<bool(const std::string&, const json&)>& visit) const;
  Result<> update_locked(const ResourceType& type, json object, bool status_only, bool trusted,
                         std::vector<StoredEvent>& fired);

  mutable std::mutex mutex_;
  std::int64_t rv_ = 1;
  std::int64_t floor_ = 1;
  std::int64_t compacted_ = 0;
  std::size_t history_cap_;
  std::map<std::string, std::map<std::string, json>> objects_;
  // The keys of each kind's objects, sorted as `objects_` is: a position in
  // a list is found by search, so counting what is left costs no walk.
  struct Keys {
    std::vector<std::string> keys;
    std::size_t sorted = 0;  // keys[0, sorted) are in order; the rest were appended
  };
  mutable std::map<std::string, Keys> keys_;
  // The keys of a kind in order (sorted here when appends left them out of
  // order); under `mutex_`.
  const std::vector<std::string>& sorted_keys(const std::string& kind) const;
  struct ListText {
    std::string resource_version;  // of the object the text was printed from
    std::string text;
  };
  // Kind key -> object key -> list text; read and filled under `mutex_`.
  mutable std::map<std::string, std::unordered_map<std::string, ListText>> list_texts_;
  // Core pods by the node they are bound to, and each bound pod's node.
  std::map<std::string, std::set<std::string>> pods_by_node_;
  std::unordered_map<std::string, std::string> node_of_pod_;
  std::deque<StoredEvent> history_;
  std::mutex listeners_mutex_;
  std::map<int, std::function<void(const StoredEvent&)>> listeners_;
  int next_listener_ = 1;
};

}  // namespace quillfen::fakecluster
