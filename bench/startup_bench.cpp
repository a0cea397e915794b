// The start-up benchmark: exec of the program to its main page's load event,
// signed out and with a stored token that a loopback service accepts (the
// account request is part of start-up then), next to a bare WebKitGTK window
// on the same page in the same run.
//   startup_bench <murmo> <webkit_bare_host>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/token_store.h"
#include "bench_common.h"
#include "page_load.h"
#include "platform/linux/secret_vault.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using murmo::bench::median;
using murmo::bench::startup_ms;
using murmo::testing::ChildProcess;

// The loop runs kRuns + 1 rounds and drops round 0 as warm-up, so each result vector holds exactly
// seven values.
constexpr int kRuns = 7;

std::filesystem::path work_dir() {
  // The process id in the name keeps concurrent runs apart; the whole tree is removed at the end.
  return std::filesystem::temp_directory_path() / ("murmo-startup-bench-" + std::to_string(getpid()));
}

// A home of its own whose settings point at `service`.
ChildProcess::Env home(const std::string& name, const std::string& service) {
  // Each of the three homes gets its own subdirectory, so the signed-out, signed-in and bare
  // starts keep separate settings and caches across rounds.
  auto env = murmo::testing::private_xdg_home(work_dir() / name);
  env["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
  const std::filesystem::path dir = std::filesystem::path(*env["XDG_CONFIG_HOME"]) / "murmo";
  std::filesystem::create_directories(dir);
  // The settings hold only api_base_url, set to the loopback service's URL.
  std::ofstream(dir / "settings.json") << nlohmann::json{{"api_base_url", service}}.dump();
  return env;
}

void print_row(const char* what, const std::vector<double>& runs) {
  // min_element and max_element are dereferenced, so runs must not be empty; here it always holds
  // seven values.
  std::printf("  %-40s median %6.0f ms  (min %.0f, max %.0f)\n", what, median(runs),
              *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench <murmo> <webkit_bare_host>\n");
    return 2;
  }
  const std::string program = argv[1], bare = argv[2];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  murmo::testing::TestHttpServer service;
  auto fixtures =
      nlohmann::json::parse(murmo::testing::read_file(murmo::testing::source_path("ui/test/fixtures.json")));
  // The service answers /api/me with the fixture account and /version.json with a fixed version.
  service.script("/api/me", {murmo::testing::Reply::json(200, fixtures.at("account").dump())});
  service.script("/version.json", {murmo::testing::Reply::json(200, R"({"version":"1.0.1"})")});
  // The token lives in the desktop Secret Service, not in the per-run homes, so deleting or saving
  // it here affects every later start.
  murmo::auth::CredentialTokenStore tokens(std::make_shared<murmo::platform::SecretServiceVault>());

  const auto signed_out = home("signed-out", service.url());
  const auto signed_in = home("signed-in", service.url());
  const auto bare_env = home("bare", service.url());
  std::vector<double> out_runs, in_runs, bare_runs;
  // Interleaved, one warm-up round.
  for (int run = 0; run <= kRuns; ++run) {
    // Within each round the token is cleared before the signed-out start and saved before the
    // signed-in start; a failed delete ends the run with code 1.
    if (!tokens.delete_token()) return 1;
    const double a = startup_ms(program, signed_out);
    if (!tokens.save("bench-token")) {
      std::fprintf(stderr, "startup_bench: the Secret Service refused the token\n");
      return 1;
    }
    const double b = startup_ms(program, signed_in);
    const double c = startup_ms(bare, bare_env);
    if (run == 0) continue;
    out_runs.push_back(a);
    in_runs.push_back(b);
    bare_runs.push_back(c);
  }
  (void)tokens.delete_token();

  std::printf("start-up benchmark: exec to the main page's load event, %d runs each\n", kRuns);
  print_row("the program, no stored token", out_runs);
  print_row("the program, stored token accepted", in_runs);
  print_row("bare WebKit window, the same page", bare_runs);
  std::printf("  ratio no token / bare WebKit             %.2f\n", median(out_runs) / median(bare_runs));
  std::printf("  ratio stored token / bare WebKit         %.2f\n", median(in_runs) / median(bare_runs));
  // Counts every /api/me request over all rounds, warm-up included.
  std::printf("  account requests served                  %zu\n", service.count("/api/me"));
  std::error_code ec;
  // The error_code overload keeps a leftover file from throwing at exit.
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
