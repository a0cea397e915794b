// Waiting in tests for a condition that another thread or process makes true:
// polls it until it holds. The guard only stops a hang; it is never what a
// test waits for. Any thread.
#pragma once

#include <chrono>
#include <functional>

namespace murmo::testing {

// Polls `probe` (every 20 ms) until it holds; false when `guard` passes first.
bool eventually(const std::function<bool()>& probe, std::chrono::seconds guard = std::chrono::seconds(60));

}  // namespace murmo::testing
