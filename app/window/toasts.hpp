#pragma once
// Toasts: short notices in the bottom-right corner; an error stays 12
// seconds, the others 5; a click on a toast's close button dismisses it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::window {

enum class ToastKind { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct Toast {
  std::string text;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::duration lifetime;
  ToastKind kind = ToastKind::Info;
};

std::chrono::steady_clock::duration toast_lifetime(ToastKind kind);

// Removes the toasts whose lifetime has passed; returns the time until the
// next expiry when toasts remain.
std::optional<std::chrono::steady_clock::duration> expire_toasts(
    std::vector<Toast>& toasts, std::chrono::steady_clock::time_point now);

// Draws the stack inside the current area; returns the index of the toast
// whose close button was clicked in this frame.
std::optional<std::size_t> toast_stack(const std::vector<Toast>& toasts);

}  // namespace quillfen::window
