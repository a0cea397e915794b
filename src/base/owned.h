// One deleter for every handle of a C library: Owned<T, free_fn> frees its
// object with the library's own function when it goes, so no path out of a
// function forgets one. Header only; any thread.
#pragma once

#include <memory>

namespace murmo::base {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace murmo::base
