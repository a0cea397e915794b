// What the start-up benchmarks share: reading the shell's "page loaded" line,
// timing exec of a program to its main page's first load and stopping it whole. Bench threads only.
#pragma once

#include <string>

#include "support/child_process.h"

namespace murmo::bench {

// Whether `line` is the shell's debug line for the page of window `label` loaded.
bool page_loaded(const std::string& line, const std::string& label);

// Stops `child` with SIGTERM and returns once every process of its tree (its
// web processes too) has ended, so that none shares pages with what is
// measured next; what is still there after 30 s is killed.
void stop_whole_tree(testing::ChildProcess& child);

// Milliseconds from exec of `program` to its main page's first load event; the
// program is stopped after. Ends the benchmark when the page never loads.
double startup_ms(const std::string& program, const testing::ChildProcess::Env& env);

}  // namespace murmo::bench
