// One environment variable set (or unset) for the life of a scope, then put
// back as it was. Test threads only; nothing else may read the environment meanwhile.
#pragma once

#include <optional>
#include <string>

namespace murmo::testing {

class ScopedEnv {
 public:
  // nullopt unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void put(const char* name, const std::optional<std::string>& value);
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace murmo::testing
