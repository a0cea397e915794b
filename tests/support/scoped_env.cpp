/*
 * Sets a variable and restores its previous value or absence on destruction.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace murmo::testing {

// Only the pointer is kept, so the name must outlive this object.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  put(name, value);
}

ScopedEnv::~ScopedEnv() {
  put(name_, old_);
}

void ScopedEnv::put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace murmo::testing
