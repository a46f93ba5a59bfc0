/*
 * Gives settings tests a private environment and a view of the log. A TempProfile redirects the
 * folder variables before the store looks them up, so it has to exist before the first store call
 * and outlive the last one. The file helpers then prepare and inspect raw bytes below its folders,
 * while a RecordingSink collects log lines for comparison.
 */
#pragma once
// Test support for the settings store: a throw-away profile (HOME and the XDG
// folders point into a temporary folder while it lives) and a log sink that
// records what the store logs.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace quillfen::testing {

class TempProfile {
 public:
  TempProfile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillfen-profile-XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    root_ = ::mkdtemp(pattern.data());
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_STATE_HOME", root_ / "state");
    set("XDG_CACHE_HOME", root_ / "cache");
    // Just the home folder is made; the XDG folders stay absent, so tests can see what the store
    // creates.
    std::filesystem::create_directories(root_ / "home");
  }
  ~TempProfile() {
    for (auto& [name, value] : saved_) {
      // A variable that was unset before is unset again, not left as an empty string.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempProfile(const TempProfile&) = delete;
  TempProfile& operator=(const TempProfile&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_folder() const { return root_ / "config/com.quillfen.quillfen-app"; }
  std::filesystem::path log_folder() const { return root_ / "data/com.quillfen.quillfen-app/logs"; }

  // Sets (or, with nothing, unsets) a variable until the profile ends.
  void set(const std::string& name, const std::optional<std::filesystem::path>& value) {
    // Only the first change saves the old value; a second set of the same name must not overwrite
    // it with the test's own value.
    if (!saved_.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records "LEVEL message" of every record while it lives.
class RecordingSink : public log::Sink {
 public:
  RecordingSink() : scope_(this) {}
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    // The target stands between level and message, each separated by one space; tests filter on
    // that form.
    lines_.push_back(std::string(log::level_text(record.level)) + " " + std::string(record.target) +
                     " " + std::string(record.message));
  }
  void flush() override {}
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last, so it is built after the mutex and the lines and destroyed before them.
  log::testing::ScopedSink scope_;
};

}  // namespace quillfen::testing
