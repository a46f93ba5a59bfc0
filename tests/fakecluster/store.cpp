/*
 * Keeps JSON objects in ordered maps per resource type and numbers every stored change from one
 * version counter. Writers take `mutex_`, change the object map and its side indexes, and let
 * `record` append an event to the history. Events also gather in a local vector, which `fire`
 * hands to the listeners once the lock is released. Index helpers and `walk_locked` expect the
 * lock to be held already. `events_since` answers from the history for versions down to `floor_`.
 */
#include "tests/fakecluster/store.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillfen::fakecluster {
namespace {

// Objects of one namespace share the prefix "ns/", so in an ordered map they form one run that a
// walk can enter with lower_bound and leave at the first other prefix. A cluster-scoped object has
// an empty namespace and a key such as "/node-1".
std::string key_of(const std::string& ns, const std::string& name) {
  return ns + "/" + name;
}

std::string meta(const json& o, const char* field) {
  auto m = o.find("metadata");
  if (m == o.end() || !m->is_object()) return "";
  auto f = m->find(field);
  return f != m->end() && f->is_string() ? f->get<std::string>() : "";
}

// The first loop finds members changed or dropped, the second those that exist in `b` alone.
// Raising spec.replicas from 1 to 2 gives true; adding a label gives false, so it leaves the
// generation as it was.
bool spec_differs(const json& a, const json& b) {
  for (const auto& [k, v] : a.items()) {
    if (k == "metadata" || k == "status") continue;
    if (!b.contains(k) || b[k] != v) return true;
  }
  for (const auto& [k, v] : b.items()) {
    if (k == "metadata" || k == "status") continue;
    if (!a.contains(k)) return true;
  }
  return false;
}

}  // namespace

std::string Store::object_key(const json& object) {
  return key_of(meta(object, "namespace"), meta(object, "name"));
}

std::int64_t Store::rv() const {
  std::lock_guard lock(mutex_);
  return rv_;
}

std::int64_t Store::floor() const {
  std::lock_guard lock(mutex_);
  return floor_;
}

std::int64_t Store::compacted() const {
  std::lock_guard lock(mutex_);
  return compacted_;
}

void Store::compact() {
  std::lock_guard lock(mutex_);
  history_.clear();
  floor_ = rv_;
  compacted_ = rv_;
}

// Fills in what is absent and keeps what the object brings, so a loaded object can fix its own
// uid, timestamp or generation. `create` strips those fields first and so gets fresh ones. The
// caller sets the resourceVersion.
json Store::stamp_new(const ResourceType& type, json object) {
  json& m = object["metadata"];
  if (!m.is_object()) m = json::object();
  if (!m.contains("uid") || !m["uid"].is_string() || m["uid"].get<std::string>().empty())
    m["uid"] = new_uid();
  if (!m.contains("creationTimestamp") || m["creationTimestamp"].is_null())
    m["creationTimestamp"] = now_rfc3339();
  if (type.has_generation && !m.contains("generation")) m["generation"] = 1;
  m.erase("selfLink");
  if (!type.namespaced) m.erase("namespace");
  return object;
}

// Call with `mutex_` held and after raising `rv_`, which becomes the event's version. That keeps
// `history_` in rising order, as the search in `events_since` needs.
void Store::record(const ResourceType& type, const std::string& type_name, const json& object,
                   std::vector<StoredEvent>& fired) {
  StoredEvent e{rv_, type_name, type.key(), meta(object, "namespace"), object};
  history_.push_back(e);
  while (history_.size() > history_cap_) {
    // A watcher at the dropped event's version has already seen it, so that version stays a valid
    // start. With room for two events and versions 5, 6 and 7 recorded, the floor becomes 5:
    // starting there still yields 6 and 7, while starting at 4 would miss 5.
    floor_ = history_.front().rv;
    history_.pop_front();
  }
  fired.push_back(std::move(e));
}

void Store::fire(const std::vector<StoredEvent>& events) {
  if (events.empty()) return;
  // Calling from a copy with no lock held lets a listener use the store, subscribe or unsubscribe
  // without deadlock. One unsubscribed after the copy was made can still get these events.
  std::vector<std::function<void(const StoredEvent&)>> copy;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  for (const auto& e : events)
    for (auto& l : copy) l(e);
}

Result<> Store::create(const ResourceType& type, json object) {
  std::vector<StoredEvent> fired;
  json stored;
  {
    std::lock_guard lock(mutex_);
    json& m = object["metadata"];
    if (!m.is_object()) m = json::object();
    std::string name = m.value("name", "");
    if (name.empty()) {
      std::string prefix = m.value("generateName", "");
      if (prefix.empty())
        return std::unexpected(invalid(type.group, type.kind, "", "metadata.name",
                                       "FieldValueRequired",
                                       "Required value: name or generateName is required"));
      auto& bucket = objects_[type.key()];
      do {
        name = prefix + random_suffix(5);
      } while (bucket.contains(key_of(m.value("namespace", ""), name)));
      m["name"] = name;
    }
    if (!type.namespaced) m.erase("namespace");
    std::string key = key_of(type.namespaced ? m.value("namespace", "") : "", name);
    auto& bucket = objects_[type.key()];
    if (bucket.contains(key)) return std::unexpected(already_exists(type.group, type.plural, name));
    m.erase("resourceVersion");
    m.erase("uid");
    m.erase("creationTimestamp");
    m.erase("generation");
    m.erase("deletionTimestamp");
    object = stamp_new(type, std::move(object));
    // Raised after the checks, so a refused create uses up no version.
    ++rv_;
    object["metadata"]["resourceVersion"] = std::to_string(rv_);
    bucket[key] = object;
    this->stored(type, key);
    placed(type, key, &object);
    record(type, "ADDED", object, fired);
    stored = object;
  }
  fire(fired);
  return stored;
}

Result<> Store::update_locked(const ResourceType& type, json object, bool status_only, bool trusted,
                              std::vector<StoredEvent>& fired) {
  std::string ns = type.namespaced ? meta(object, "namespace") : "";
  std::string name = meta(object, "name");
  auto& bucket = objects_[type.key()];
  auto it = bucket.find(key_of(ns, name));
  if (it == bucket.end()) return std::unexpected(not_found(type.group, type.plural, name));
  const json& old = it->second;
  // A request that names version 7 gets a conflict when the stored object is at 8; one that names
  // no version overwrites whatever is there.
  std::string want = meta(object, "resourceVersion");
  if (!want.empty() && want != meta(old, "resourceVersion"))
    return std::unexpected(conflict(type.group, type.plural, name));
  json next;
  if (status_only) {
    // Starting from the stored object discards the rest of the request, metadata included.
    next = old;
    if (object.contains("status"))
      next["status"] = object["status"];
    else
      next.erase("status");
  } else {
    next = std::move(object);
    if (type.has_status) {
      if (old.contains("status"))
        next["status"] = old["status"];
      else
        next.erase("status");
    }
    json& m = next["metadata"];
    const json& om = old["metadata"];
    // Server-owned fields come back from the stored object, and those it lacks are erased, so a
    // client can neither alter nor invent them. Deletion fields sent by a trusted caller pass
    // through; ones it leaves out are still restored.
    for (const char* f : {"uid", "creationTimestamp", "generation", "deletionTimestamp",
                          "deletionGracePeriodSeconds"}) {
      if (trusted && m.contains(f) && std::string_view(f).starts_with("deletion")) continue;
      if (om.contains(f))
        m[f] = om[f];
      else
        m.erase(f);
    }
    m.erase("selfLink");
    // Must follow the loop above, which puts the old generation back. A spec change at generation
    // 3 gives 4; a stored object without the field counts as 1 and gets 2.
    if (type.has_generation && spec_differs(old, next))
      m["generation"] = om.value("generation", 1) + 1;
  }
  if (type.namespaced) next["metadata"]["namespace"] = ns;
  // An update that changes nothing keeps the version, as the real server does.
  json compare_old = old;
  // The version is left out because a request may omit it. When the rest matches, `rv_` and the
  // history stay put and no listener is called.
  compare_old["metadata"].erase("resourceVersion");
  json compare_new = next;
  compare_new["metadata"].erase("resourceVersion");
  if (compare_old == compare_new) return old;
  ++rv_;
  next["metadata"]["resourceVersion"] = std::to_string(rv_);
  // An object with deletionTimestamp and no finalizers left goes away.
  if (next["metadata"].contains("deletionTimestamp") &&
      next["metadata"].value("finalizers", json::array()).empty() && type.plural != "pods") {
    // The helpers take the key by reference, so they must run before the erase destroys it. `next`
    // is a separate value and can still be recorded afterwards. Pods skip this branch: a marked
    // pod without finalizers stays stored.
    forget_list_text(type, it->first);
    removed(type, it->first);
    placed(type, it->first, nullptr);
    bucket.erase(it);
    record(type, "DELETED", next, fired);
    return next;
  }
  it->second = next;
  placed(type, it->first, &it->second);
  record(type, "MODIFIED", next, fired);
  return next;
}

Result<> Store::update(const ResourceType& type, json object, bool status_only) {
  std::vector<StoredEvent> fired;
  Result<> r;
  {
    std::lock_guard lock(mutex_);
    r = update_locked(type, std::move(object), status_only, false, fired);
  }
  fire(fired);
  return r;
}

// `change` runs with the non-recursive `mutex_` held, so it must not call back into the store. It
// works on a copy: if it returns an error, the stored object is untouched and no event is made.
Result<> Store::modify(const ResourceType& type, const std::string& ns, const std::string& name,
                       const std::function<Result<>(json)>& change, bool status_only,
                       bool trusted) {
  std::vector<StoredEvent> fired;
  Result<> r;
  {
    std::lock_guard lock(mutex_);
    auto& bucket = objects_[type.key()];
    auto it = bucket.find(key_of(type.namespaced ? ns : "", name));
    if (it == bucket.end()) return std::unexpected(not_found(type.group, type.plural, name));
    Result<> changed = change(it->second);
    if (!changed) return changed;
    json next = std::move(*changed);
    // Putting the identity back keeps `change` from directing the update at a different object.
    next["metadata"]["name"] = name;
    if (type.namespaced) next["metadata"]["namespace"] = ns;
    r = update_locked(type, std::move(next), status_only, trusted, fired);
  }
  fire(fired);
  return r;
}

Result<> Store::remove(const ResourceType& type, const std::string& ns, const std::string& name) {
  std::vector<StoredEvent> fired;
  json gone_object;
  {
    std::lock_guard lock(mutex_);
    auto& bucket = objects_[type.key()];
    auto it = bucket.find(key_of(type.namespaced ? ns : "", name));
    if (it == bucket.end()) return std::unexpected(not_found(type.group, type.plural, name));
    gone_object = std::move(it->second);
    forget_list_text(type, it->first);
    removed(type, it->first);
    placed(type, it->first, nullptr);
    bucket.erase(it);
    // A deletion takes a version of its own. A watcher that has seen the object at 12 asks for
    // changes after 12, and a DELETED event that reused 12 would be passed over.
    ++rv_;
    gone_object["metadata"]["resourceVersion"] = std::to_string(rv_);
    record(type, "DELETED", gone_object, fired);
  }
  fire(fired);
  return gone_object;
}

json Store::put(const ResourceType& type, json object, bool record_change) {
  json stored;
  put_object(type, std::move(object), record_change, &stored);
  return stored;
}

void Store::load(const ResourceType& type, json object) {
  put_object(type, std::move(object), false, nullptr);
}

// Serves `put` and `load`. An existing object is replaced whole, with no status or metadata
// carried over from it. A null `stored` saves the final copy.
void Store::put_object(const ResourceType& type, json object, bool record_change, json* stored) {
  std::vector<StoredEvent> fired;
  {
    std::lock_guard lock(mutex_);
    object = stamp_new(type, std::move(object));
    std::string key =
        key_of(type.namespaced ? meta(object, "namespace") : "", meta(object, "name"));
    auto& bucket = objects_[type.key()];
    auto [slot, added] = bucket.try_emplace(std::move(key));
    ++rv_;
    object["metadata"]["resourceVersion"] = std::to_string(rv_);
    slot->second = std::move(object);
    if (added) this->stored(type, slot->first);
    placed(type, slot->first, &slot->second);
    // An unrecorded change leaves a hole in the history, so the floor rises to its version: a
    // watch from before it is refused rather than left unaware of the change.
    if (record_change)
      record(type, added ? "ADDED" : "MODIFIED", slot->second, fired);
    else
      floor_ = rv_;
    if (stored) *stored = slot->second;
  }
  fire(fired);
}

std::optional<json> Store::get(const ResourceType& type, const std::string& ns,
                               const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto b = objects_.find(type.key());
  if (b == objects_.end()) return std::nullopt;
  auto it = b->second.find(key_of(type.namespaced ? ns : "", name));
  if (it == b->second.end()) return std::nullopt;
  return it->second;
}

std::vector<json> Store::list(const ResourceType& type, const std::string& ns) const {
  std::size_t remaining = 0;
  return list_page(type, ns, "", 0, &remaining);
}

std::vector<json> Store::list_page(const ResourceType& type, const std::string& ns,
                                   const std::string& after_key, std::size_t limit,
                                   std::size_t* remaining) const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  *remaining = 0;
  auto b = objects_.find(type.key());
  if (b == objects_.end()) return out;
  const auto& bucket = b->second;
  // upper_bound lands on the next key even if the object at `after_key` has been deleted since, so
  // paging can go on.
  auto it = after_key.empty() ? bucket.begin() : bucket.upper_bound(after_key);
  if (!ns.empty() && type.namespaced && after_key.empty()) it = bucket.lower_bound(ns + "/");
  for (; it != bucket.end(); ++it) {
    if (!ns.empty() && type.namespaced && it->first.compare(0, ns.size() + 1, ns + "/") != 0) break;
    // The walk continues past the limit to count the rest: five matches with a limit of 2 give two
    // objects and a remainder of 3.
    if (limit != 0 && out.size() >= limit) {
      ++*remaining;
      continue;
    }
    out.push_back(it->second);
  }
  return out;
}

std::size_t Store::count(const ResourceType& type) const {
  std::lock_guard lock(mutex_);
  auto b = objects_.find(type.key());
  return b == objects_.end() ? 0 : b->second.size();
}

Result<std::pair<std::vector<StoredEvent>, std::int64_t>> Store::events_since(
    const std::string& resource, const std::string& ns, std::int64_t rv) const {
  std::lock_guard lock(mutex_);
  if (rv < floor_)
    return std::unexpected(gone(fmt::format("too old resource version: {} ({})", rv, floor_ + 1)));
  // Searching from the back is short for a watcher that is nearly up to date. With versions 5, 6
  // and 9 held and `rv` 6, the iterator steps back to 9 and stops there.
  std::vector<StoredEvent> out;
  // History is ordered by version: find the first newer one from the back.
  auto it = history_.end();
  while (it != history_.begin() && std::prev(it)->rv > rv) --it;
  for (; it != history_.end(); ++it)
    if (it->resource == resource && (ns.empty() || it->ns == ns)) out.push_back(*it);
  // `rv_` is read under the same lock as the events, so a caller can continue from it without a
  // gap, even if the latest change was to another kind.
  return std::pair{std::move(out), rv_};
}

// `visit` gets references into the map, valid only while the caller holds `mutex_`. A non-empty
// `after_key` takes precedence over the start of the namespace.
void Store::walk_locked(const ResourceType& type, const std::string& ns,
                        const std::string& after_key,
                        const std::function<bool(const std::string&, const json&)>& visit) const {
  auto b = objects_.find(type.key());
  if (b == objects_.end()) return;
  const auto& bucket = b->second;
  bool by_ns = !ns.empty() && type.namespaced;
  std::string prefix = ns + "/";
  auto it = !after_key.empty() ? bucket.upper_bound(after_key)
            : by_ns            ? bucket.lower_bound(prefix)
                               : bucket.begin();
  for (; it != bucket.end(); ++it) {
    if (by_ns && it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (!visit(it->first, it->second)) break;
  }
}

void Store::scan(const ResourceType& type, const std::string& ns, const std::string& after_key,
                 const std::function<bool(const std::string&, const json&)>& visit) const {
  std::lock_guard lock(mutex_);
  walk_locked(type, ns, after_key, visit);
}

void Store::scan_list_items(
    const ResourceType& type, const std::string& ns, const std::string& after_key,
    const std::function<ScanStep(const std::string&, const json&)>& select,
    const std::function<void(const std::string&, const std::string&)>& take) const {
  std::lock_guard lock(mutex_);
  auto& texts = list_texts_[type.key()];
  walk_locked(type, ns, after_key, [&](const std::string& key, const json& object) {
    const ScanStep step = select(key, object);
    if (step != ScanStep::Take) return step == ScanStep::Skip;
    // Every change of a stored object gives it a new resourceVersion.
    std::string rv = meta(object, "resourceVersion");
    ListText& cached = texts[key];
    // An empty text marks an entry that operator[] has just made, since a printed object is at
    // least "{}". The version test means that a writer replacing an object needn't clear its text.
    if (cached.text.empty() || cached.resource_version != rv) {
      json item = object;
      item.erase("apiVersion");
      item.erase("kind");
      cached.text = item.dump();
      cached.resource_version = std::move(rv);
    }
    take(key, cached.text);
    return true;
  });
}

void Store::stored(const ResourceType& type, const std::string& key) {
  // Appended and sorted when next searched: loading a large cluster would
  // otherwise move the whole vector for every key that lands before its end.
  auto& keys = keys_[type.key()];
  // With [a, c] counted as sorted, appending d raises the count to 3; appending b after that
  // leaves it at 3, with b as the tail.
  if (keys.sorted == keys.keys.size() && !keys.keys.empty() && keys.keys.back() < key)
    ++keys.sorted;
  keys.keys.push_back(key);
}

const std::vector<std::string>& Store::sorted_keys(const std::string& kind) const {
  // The appended tail sorted and merged into the sorted front: one pass over
  // the keys however many were appended.
  auto& keys = keys_[kind];
  if (keys.sorted < keys.keys.size()) {
    // With [a, c, d] in front and [f, b] behind, the tail becomes [b, f] and the merge gives [a,
    // b, c, d, f]. Though const, the method rearranges mutable state, so readers need the lock
    // too.
    const auto middle = keys.keys.begin() + static_cast<std::ptrdiff_t>(keys.sorted);
    std::sort(middle, keys.keys.end());
    std::inplace_merge(keys.keys.begin(), middle, keys.keys.end());
    keys.sorted = keys.keys.size();
  }
  return keys.keys;
}

// Takes the old binding out before adding the new one, so a pod is listed under one node at most.
// A pod without a nodeName, or a null object, ends up in neither map.
void Store::placed(const ResourceType& type, const std::string& key, const json* object) {
  if (type.group != "" || type.plural != "pods") return;
  std::string node;
  if (object) {
    auto spec = object->find("spec");
    if (spec != object->end() && spec->is_object()) {
      auto n = spec->find("nodeName");
      if (n != spec->end() && n->is_string()) node = n->get<std::string>();
    }
  }
  auto was = node_of_pod_.find(key);
  if (was != node_of_pod_.end()) {
    if (was->second == node) return;
    if (auto on = pods_by_node_.find(was->second); on != pods_by_node_.end()) {
      on->second.erase(key);
      if (on->second.empty()) pods_by_node_.erase(on);
    }
    node_of_pod_.erase(was);
  }
  if (node.empty()) return;
  node_of_pod_.emplace(key, node);
  pods_by_node_[node].insert(key);
}

void Store::scan_pods_on_node(
    const ResourceType& pods, const std::string& node,
    const std::function<bool(const std::string&, const json&)>& visit) const {
  std::lock_guard lock(mutex_);
  auto b = objects_.find(pods.key());
  auto on = pods_by_node_.find(node);
  if (b == objects_.end() || on == pods_by_node_.end()) return;
  for (const auto& key : on->second) {
    auto it = b->second.find(key);
    if (it != b->second.end() && !visit(it->first, it->second)) break;
  }
}

void Store::removed(const ResourceType& type, const std::string& key) {
  sorted_keys(type.key());
  auto& keys = keys_[type.key()].keys;
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it != keys.end() && *it == key) keys.erase(it);
}

std::size_t Store::count_after(const ResourceType& type, const std::string& ns,
                               const std::string& after_key) const {
  std::lock_guard lock(mutex_);
  if (!keys_.contains(type.key())) return 0;
  const auto& keys = sorted_keys(type.key());
  bool by_ns = !ns.empty() && type.namespaced;
  // Keys of a namespace run from "ns/" up to "ns0" ('0' follows '/').
  auto from = after_key.empty()
                  ? (by_ns ? std::lower_bound(keys.begin(), keys.end(), ns + "/") : keys.begin())
                  : std::upper_bound(keys.begin(), keys.end(), after_key);
  auto to = by_ns ? std::lower_bound(keys.begin(), keys.end(), ns + "0") : keys.end();
  // For keys a/x, b/x, b/y and c/x, namespace b and `after_key` b/x, `from` is at b/y and `to` at
  // c/x, which gives 1. An `after_key` beyond the namespace puts `from` past `to`, hence the test
  // before subtracting.
  return from < to ? static_cast<std::size_t>(to - from) : 0;
}

void Store::forget_list_text(const ResourceType& type, const std::string& key) {
  if (auto t = list_texts_.find(type.key()); t != list_texts_.end()) t->second.erase(key);
}

// Ids count up and aren't reused, so a late unsubscribe can't remove another listener. Listeners
// run on the thread that made the change, before its call returns.
int Store::subscribe(std::function<void(const StoredEvent&)> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[next_listener_] = std::move(listener);
  return next_listener_++;
}

void Store::unsubscribe(int id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

}  // namespace quillfen::fakecluster
