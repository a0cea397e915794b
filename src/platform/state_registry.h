// The typed state registry of the shell: one shared value per type, registered
// once (at setup) and looked up by the command bodies. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace murmo::platform {

class StateRegistry {
 public:
  // False (and the value dropped) when a value of type T is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // The value of type T, or null.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace murmo::platform
