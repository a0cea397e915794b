#include "page_load.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace murmo::bench {

bool page_loaded(const std::string& line, const std::string& label) {
  return line.find("page loaded") != std::string::npos && line.find("label=\"" + label + "\"") != std::string::npos;
}

double startup_ms(const std::string& program, const testing::ChildProcess::Env& env) {
  const auto start = std::chrono::steady_clock::now();
  testing::ChildProcess child({program}, env);
  if (!child.wait_for_line([](const std::string& l) { return page_loaded(l, "main"); })) {
    std::fprintf(stderr, "%s did not load its main page\n", program.c_str());
    child.signal(SIGKILL);
    child.wait();
    std::exit(1);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  child.signal(SIGTERM);
  child.wait();
  return ms;
}

}  // namespace murmo::bench
