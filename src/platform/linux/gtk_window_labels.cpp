/*
 * Keeps the labels of live windows under one mutex, so any thread may read them: a map from label
 * to page generation for lookups, and a vector that keeps the order in which windows were added,
 * for listing.
 */
#include "platform/linux/gtk_window_labels.h"

#include <algorithm>

namespace murmo::platform::gtk {

void WindowLabels::add(const std::string& label) {
  std::lock_guard lock(mutex_);
  // A new window starts at generation 0, the same value generation() returns for a missing label,
  // so only has() or is_current() tell the two apart.
  live_[label] = 0;
  order_.push_back(label);
}

void WindowLabels::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = live_.find(label); it != live_.end()) live_.erase(it);
  // std::erase drops every copy of the label from the ordered list.
  std::erase(order_, label);
}

bool WindowLabels::has(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return live_.find(label) != live_.end();
}

std::vector<std::string> WindowLabels::labels() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::uint64_t WindowLabels::generation(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = live_.find(label);
  return it != live_.end() ? it->second : 0;
}

void WindowLabels::next_generation(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = live_.find(label); it != live_.end()) ++it->second;
}

bool WindowLabels::is_current(std::string_view label, std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  auto it = live_.find(label);
  return it != live_.end() && it->second == generation;
}

}  // namespace murmo::platform::gtk
