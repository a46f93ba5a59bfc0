#pragma once
// Typed per-id widget memory: values that must survive frames, kept under
// fixed string ids ("graph-map-actions", "settings-open-collector", ...).
// Any thread may insert or take; a take of another type counts as absent.
// Reads look ids up without copying them, and an insert over a value of the
// same type assigns in place, so a value kept up to date every frame (a
// chart's zoom while it is dragged) costs no allocation.
//
// `ui`: our layer on Dear ImGui 1.86: typed per-id memory, repaint scheduler (now / after a
// delay, any thread), modal layer (topmost closes), key presses, SVG/PNG textures, screenshots,
// opening http(s) addresses.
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
    auto it = values_.find(id);
    if (it == values_.end()) {
      values_.emplace(std::string(id), std::move(value));
    } else if (T* v = std::any_cast<T>(&it->second)) {
      *v = std::move(value);
    } else {
      it->second = std::move(value);
    }
  }
  // Removes the value kept under `id` and returns it when it has type T.
  template <typename T>
  std::optional<T> take(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(id);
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
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    if (const T* v = std::any_cast<T>(&it->second)) return *v;
    return std::nullopt;
  }
  bool contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return values_.find(id) != values_.end();
  }
  void remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(id); it != values_.end()) values_.erase(it);
  }
  // The values are destroyed outside the lock: a value that ends threads
  // (a map panel's reads) may wait for one that still uses the memory.
  void clear() {
    decltype(values_) gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(values_);
    }
  }

 private:
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::any, IdHash, std::equal_to<>> values_;
};

// The memory of the window (one per process).
Memory& memory();

}  // namespace quillfen::ui
