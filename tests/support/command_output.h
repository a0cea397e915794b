// Runs shell command lines from a test and reads what they wrote, with the
// small text helpers their callers share. Test threads.
#pragma once

#include <string>
#include <string_view>

#include "support/child_process.h"

namespace murmo::testing {

// What the command line wrote to standard output, byte for byte (empty when
// it could not be started).
std::string command_output(const std::string& command_line);
// `sh -c command_line` to its end, its standard error in the same output.
Finished run_shell(const std::string& command_line);
// `s` in single quotes for sh, its own single quotes escaped.
std::string shell_quoted(const std::string& s);
// `s` without the line feeds and spaces at its end.
std::string trimmed(std::string s);
// Whether an output line holds `needle`.
bool line_has(const std::string& line, std::string_view needle);

}  // namespace murmo::testing
