/*
 * Prints a failed thread check to standard error, flushing it before the abort so the message is
 * not lost.
 */
#include "base/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace murmo::base {

void thread_check_failed(const char* function, const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: %s called on the wrong thread (%s is false)\n", file, line, function, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace murmo::base
