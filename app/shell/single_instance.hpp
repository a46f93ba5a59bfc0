#pragma once
// One window per user: the first start locks "instance.lock" in the
// configuration folder for its whole life and listens on a loopback port
// written to "instance.port"; a second start finds the lock taken, sends
// "quillfen:show" to that port and ends once the running instance has
// confirmed it, and the running instance brings its window to the front.
//
// The lock decides: when it is free this start is the running instance,
// whatever the port file says; when it is taken but the running instance
// cannot be reached (no port, a stale port, nobody confirming), this start
// opens a window of its own rather than ending with none anywhere.
//
// `single_instance`: one window per user: `instance.lock` (flock), `instance.port`, the loopback
// show request and its listener thread.
//
// Threads: Single-instance listener: one detached thread while this process holds
// `instance.lock`; it accepts one loopback connection at a time and runs the window's action in
// `ShowSlot` (under the slot's lock) on exactly "quillfen:show", answering "quillfen:shown".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace quillfen::single_instance {

inline constexpr std::string_view kShowRequest = "quillfen:show";
// The running instance's answer once it has taken a show request.
inline constexpr std::string_view kShowAnswer = "quillfen:shown";

// Where the window puts what to do on a show request (make the window
// visible, restore it, focus it, repaint). Called on the listener's thread,
// so the action must be safe to run off the UI thread.
class ShowSlot {
 public:
  void set(std::function<void()> show);
  void clear();
  // Runs the action when there is one; requests before the window exists are
  // dropped. Gives whether an action ran.
  bool fire();

 private:
  std::mutex mutex_;
  std::function<void()> show_;
};

struct Listener;

// What the running instance keeps until it ends (or hands over to a
// restarted program).
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, std::shared_ptr<ShowSlot> slot, std::shared_ptr<Listener> listener);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  const std::shared_ptr<ShowSlot>& show_slot() const { return slot_; }
  // The port the listener is bound to; none when it could not be set up.
  std::optional<std::uint16_t> port() const;
  // Frees the lock and stops listening, so that a program started now (the
  // restart after an update) becomes the running instance.
  void release();

 private:
  std::mutex mutex_;
  int lock_fd_;
  std::shared_ptr<ShowSlot> slot_;
  std::shared_ptr<Listener> listener_;
};

enum class Outcome {
  Exit,     // the running instance was asked to show itself: end start-up now
  Guard,    // this process is the running instance
  NoGuard,  // several instances allowed, capture mode, or the guard failed
};

struct Acquired {
  Outcome outcome = Outcome::NoGuard;
  std::shared_ptr<InstanceGuard> guard;  // set for Guard only
};

// `app_dir` is the configuration folder (none when it cannot be found).
Acquired acquire_single_instance(bool allow_multiple_instances,
                                 const std::optional<std::filesystem::path>& app_dir);

// "instance.port" text to a port: blanks trimmed, an optional "+", digits
// only, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The second start's half: connect to 127.0.0.1:port (1 s), send the show
// request, wait (1 s) for the answer. True only when the answer came.
bool send_show_request(std::uint16_t port);

}  // namespace quillfen::single_instance
