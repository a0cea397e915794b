// The captured log lines of one module, in a form tests compare whole:
// "LEVEL message name=value ...". Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace murmo::testing {

// One line for each record of `target` that `capture` holds, in order.
std::vector<std::string> log_lines(const base::log::Capture& capture, std::string_view target);

}  // namespace murmo::testing
