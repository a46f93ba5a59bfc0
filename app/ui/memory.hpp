#pragma once
// Typed per-id widget memory: values that must survive frames, kept under
// fixed string ids ("graph-map-actions", "settings-open-collector", ...).
// Any thread may insert or take; a take of another type counts as absent.
#include <any>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillfen::ui {

class Memory {
 public:
  template <typename T>
  void insert(std::string_view id, T value) {
    std::lock_guard lock(mutex_);
    values_[std::string(id)] = std::move(value);
  }
  // Removes the value kept under `id` and returns it when it has type T.
  template <typename T>
  std::optional<T> take(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(id));
    if (it == values_.end()) return std::nullopt;
    std::any value = std::move(it->second);
    values_.erase(it);
    if (T* v = std::any_cast<T>(&value)) return std::move(*v);
    return std::nullopt;
  }
  // A copy of the value under `id` when it has type T; the value stays.
  template <typename T>
  std::optional<T> get(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(id));
    if (it == values_.end()) return std::nullopt;
    if (const T* v = std::any_cast<T>(&it->second)) return *v;
    return std::nullopt;
  }
  bool contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return values_.contains(std::string(id));
  }
  void remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(id));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::any> values_;
};

// The memory of the window (one per process).
Memory& memory();

}  // namespace quillfen::ui
