// Runs a shell command line from a test and gives what it wrote to standard
// output (empty when it could not be started).
#pragma once

#include <string>

namespace murmo::testing {

std::string command_output(const std::string& command_line);

}  // namespace murmo::testing
