#pragma once
// Sets (or, given nothing, unsets) environment variables for a scope and
// puts the old values back when the scope ends.
#include <stdlib.h>

#include <list>
#include <optional>
#include <string>

namespace quillfen::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Any number of variables set for a scope; each is put back as it was, the
// last set first.
class ScopedEnvSet {
 public:
  ScopedEnvSet() = default;
  ~ScopedEnvSet() { restore(); }
  ScopedEnvSet(const ScopedEnvSet&) = delete;
  ScopedEnvSet& operator=(const ScopedEnvSet&) = delete;
  void set(const char* name, const std::optional<std::string>& value) {
    vars_.emplace_back(name, value);
  }
  void restore() {
    while (!vars_.empty()) vars_.pop_back();
  }

 private:
  std::list<ScopedEnv> vars_;
};

// Capture mode for a scope (QUILLFEN_CAPTURE names a screenshot nothing
// takes): the presets act only then.
class CaptureMode : public ScopedEnv {
 public:
  CaptureMode() : ScopedEnv("QUILLFEN_CAPTURE", "/nonexistent/capture.png") {}
};

}  // namespace quillfen::testing
