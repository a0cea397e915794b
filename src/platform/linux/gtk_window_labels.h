// Which windows the shell has, by label, in the order they were made, each
// with the generation of its page (a new document starts a new one). The shell
// changes it on the main thread; any thread reads it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::platform::gtk {

class WindowLabels {
 public:
  void add(const std::string& label);
  void remove(std::string_view label);
  bool has(std::string_view label) const;
  std::vector<std::string> labels() const;
  // 0 for a window that does not exist.
  std::uint64_t generation(std::string_view label) const;
  void next_generation(std::string_view label);
  // Whether the window exists and still shows the page of `generation`.
  bool is_current(std::string_view label, std::uint64_t generation) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> live_;
  std::vector<std::string> order_;
};

}  // namespace murmo::platform::gtk
