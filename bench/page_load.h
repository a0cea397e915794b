// What the start-up benchmarks share: reading the shell's "page loaded" line
// and timing exec of a program to its main page's first load. Bench threads only.
#pragma once

#include <string>

#include "support/child_process.h"

namespace murmo::bench {

// Whether `line` is the shell's debug line for the page of window `label` loaded.
bool page_loaded(const std::string& line, const std::string& label);

// Milliseconds from exec of `program` to its main page's first load event; the
// program is stopped after. Ends the benchmark when the page never loads.
double startup_ms(const std::string& program, const testing::ChildProcess::Env& env);

}  // namespace murmo::bench
