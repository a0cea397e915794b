/*
 * Polls the probe every 20 ms until it holds or the guard passes; the probe runs before any sleep,
 * so a condition already true returns at once.
 */
#include "support/eventually.h"

#include <thread>

namespace murmo::testing {

bool eventually(const std::function<bool()>& probe, std::chrono::seconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace murmo::testing
