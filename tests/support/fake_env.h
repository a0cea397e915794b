// An environment for tests of code that reads its variables through a lookup
// function: exactly the variables of a map. Any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace murmo::testing {

inline std::function<std::optional<std::string>(const char* name)> env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace murmo::testing
