#pragma once
// The window's entry: start-up (app/main.cpp) calls run_window once the
// settings are loaded and the single-instance guard is taken, and returns its
// result as the program's exit code (0 after a normal close, 1 when the
// window cannot be opened, with "Error: ..." on standard error).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/settings.hpp"

namespace quillfen::single_instance {
class ShowSlot;
}

namespace quillfen::window {

struct WindowStart {
  // Capture mode: presets from QUILLFEN_* variables, screenshot, then close.
  bool capture_mode = false;
  // scripts/run started the demo cluster because no kubeconfig was found
  // (--demo-cluster-without-kubeconfig): the header says so.
  bool demo_without_kubeconfig = false;
  // The start-up update check runs when the settings ask for it and the
  // program's entry turns this on: a window state made anywhere else (tests,
  // benchmarks) never asks the real feed, nor leaves its thread running.
  bool update_check = false;

  // The settings start-up loaded; absent: the window loads them itself.
  std::optional<settings::AppSettings> settings;
  // The settings file start-up could not read (the defaults are in force).
  std::optional<settings::SettingsLoad::Refusal> settings_refused;

  // The configuration folder (layout files); absent: the window asks
  // settings::app_dir() itself (and goes without layout files when that fails).
  std::optional<std::filesystem::path> app_dir;

  // The single-instance guard, kept for the life of the window, its slot for
  // the show request of a second start, and how to release the lock before
  // the program restarts itself after an install.
  std::shared_ptr<void> instance_guard;
  std::shared_ptr<single_instance::ShowSlot> show_slot;
  std::function<void()> release_instance;
};

int run_window(const WindowStart& start);

}  // namespace quillfen::window
