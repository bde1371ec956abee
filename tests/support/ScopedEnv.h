#pragma once
// An environment variable set for the life of the object, and put back as it was after.

#include <cstdlib>
#include <optional>
#include <string>

namespace quillet::testing {

struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quillet::testing
