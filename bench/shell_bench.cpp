// The shell benchmark: start-up to the main page's load event, proportional
// memory (PSS) of the program with its web processes after 10 s idle, and idle
// CPU, printed next to a bare WebKitGTK window and Chromium showing the same
// page in the same run.
//   shell_bench <murmo> <shell_bench_host> <webkit_bare_host>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "bench_common.h"
#include "page_load.h"
#include "platform/shell.h"
#include "support/child_process.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/xwd_image.h"

namespace {

using murmo::bench::median;
using murmo::bench::startup_ms;
using murmo::testing::ChildProcess;
using murmo::testing::RgbImage;

constexpr auto kSettle = std::chrono::seconds(10);
// Long enough that the clock ticks of a nearly idle tree add up to a reading.
constexpr auto kCpuWindow = std::chrono::seconds(60);
constexpr int kStartupRuns = 7;

double pss_mib(const std::vector<pid_t>& pids) {
  double kib = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
  }
  return kib / 1024.0;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
  double seconds = 0;
  for (pid_t pid : pids)
    if (auto stat = murmo::testing::process_stat(pid)) seconds += stat->cpu_seconds;
  return seconds;
}

struct Idle {
  double pss = 0;
  double cpu_percent = 0;
  int processes = 0;
};

// Settles, then takes PSS and the CPU the tree uses over the next window.
Idle measure_idle(pid_t root) {
  std::this_thread::sleep_for(kSettle);
  Idle out;
  auto pids = murmo::testing::process_tree(root);
  out.processes = static_cast<int>(pids.size());
  out.pss = pss_mib(pids);
  const double before = cpu_seconds(pids);
  std::this_thread::sleep_for(kCpuWindow);
  out.cpu_percent = (cpu_seconds(pids) - before) / std::chrono::duration<double>(kCpuWindow).count() * 100.0;
  return out;
}

// Everything the run writes; removed at the end.
std::filesystem::path work_dir() {
  return std::filesystem::temp_directory_path() / ("murmo-shell-bench-" + std::to_string(getpid()));
}

ChildProcess::Env fresh_env(const std::string& name) {
  auto env = murmo::testing::private_xdg_home(work_dir() / name);
  env["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
  return env;
}

void print_idle(const char* what, const Idle& idle) {
  std::printf("  %-44s PSS %7.1f MiB   idle CPU %5.2f %%   (%d processes)\n", what, idle.pss, idle.cpu_percent,
              idle.processes);
}

// With `shot`, the main window ("Murmo") as it shows once settled.
Idle run_idle(const std::vector<std::string>& argv, const ChildProcess::Env& env, std::set<std::string> labels,
              std::optional<RgbImage>* shot = nullptr) {
  ChildProcess child(argv, env);
  // The windows load side by side and finish in any order.
  auto waiting = labels;
  const bool all =
      child
          .wait_for_line([&](const std::string& l) {
            std::erase_if(waiting, [&](const std::string& label) { return murmo::bench::page_loaded(l, label); });
            return waiting.empty();
          })
          .has_value();
  if (!all) {
    std::fprintf(stderr, "shell_bench: %s did not load its page %s\n", argv[0].c_str(), waiting.begin()->c_str());
    child.signal(SIGKILL);
    child.wait();
    std::exit(1);
  }
  Idle idle = measure_idle(child.pid());
  if (shot) {
    const auto file = work_dir() / "main.xwd";
    if (murmo::testing::run_to_end({"xwd", "-silent", "-name", "Murmo", "-out", file.string()}).code == 0)
      *shot = murmo::testing::read_xwd(murmo::testing::read_file(file));
  }
  // Nothing of it may share pages with the next measurement.
  murmo::bench::stop_whole_tree(child);
  return idle;
}

// Share of pixels where a colour channel differs by more than a rounding step.
std::optional<double> differing_share(const std::optional<RgbImage>& a, const std::optional<RgbImage>& b) {
  if (!a || !b || a->width != b->width || a->height != b->height || a->pixels.empty()) return std::nullopt;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a->pixels.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const int x = static_cast<int>((a->pixels[i] >> shift) & 0xFF),
                y = static_cast<int>((b->pixels[i] >> shift) & 0xFF);
      if (std::abs(x - y) > 2) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / static_cast<double>(a->pixels.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: shell_bench <murmo> <shell_bench_host> <webkit_bare_host>\n");
    return 2;
  }
  const std::string program = argv[1], host = argv[2], bare = argv[3];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("shell benchmark (PSS after %lld s idle, CPU over the next %lld s)\n",
              static_cast<long long>(kSettle.count()), static_cast<long long>(kCpuWindow.count()));

  // Start-up: exec to the main page's load event, the program as shipped next to
  // a bare WebKitGTK window on the same page, runs interleaved; one warm-up each.
  auto env = fresh_env("startup");
  auto bare_env = fresh_env("bare");
  std::vector<double> ours, reference;
  for (int run = 0; run <= kStartupRuns; ++run) {
    const double a = startup_ms(program, env);
    const double b = startup_ms(bare, bare_env);
    if (run == 0) continue;
    ours.push_back(a);
    reference.push_back(b);
  }
  const double ours_ms = median(ours), bare_ms = median(reference);
  std::printf("  start-up to first load event, the program   median %6.0f ms  (min %.0f, max %.0f)\n", ours_ms,
              *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
  std::printf("  start-up to first load event, bare WebKit   median %6.0f ms  (min %.0f, max %.0f)\n", bare_ms,
              *std::min_element(reference.begin(), reference.end()),
              *std::max_element(reference.begin(), reference.end()));
  std::printf("  ratio start-up program / bare WebKit        %.2f\n", ours_ms / bare_ms);

  auto never = fresh_env("never");
  never["MURMO_WEBKIT_ACCELERATION"] = "never";
  auto always = fresh_env("always");
  always["MURMO_WEBKIT_ACCELERATION"] = "always";
  std::optional<RgbImage> shot_never, shot_always;
  const Idle main_never = run_idle({host}, never, {"main"}, &shot_never);
  const Idle main_always = run_idle({host}, always, {"main"}, &shot_always);
  const Idle all_never = run_idle({host, "--all"}, fresh_env("all"), {"main", "waveform", "review", "toast"});
  const Idle bare_idle = run_idle({bare}, fresh_env("bare-idle"), {"main"});
  print_idle("main window, acceleration never (default)", main_never);
  print_idle("main window, acceleration always", main_always);
  if (auto share = differing_share(shot_never, shot_always))
    std::printf("  main window pixels differing never/always     %.2f %%\n", *share * 100.0);
  else
    std::printf("  main window pixels differing never/always     (no screenshots)\n");
  print_idle("all four windows, acceleration never", all_never);
  print_idle("bare WebKit window, the same main page", bare_idle);
  // Chromium shows the same pages, served from the same embedded table.
  const auto assets = murmo::app::PageAssets::embedded();
  httplib::Server server;
  server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    auto page = murmo::platform::serve_page([&](std::string_view key) { return assets.get(key); }, request.path);
    if (!page) {
      response.status = 404;
      return;
    }
    response.set_content(page->bytes, page->content_type);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const auto profile = work_dir() / "chromium";
  Idle chromium;
  {
    ChildProcess browser(
        {"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
         "--disable-background-networking", "--disable-sync", "--user-data-dir=" + profile.string(),
         "--window-size=640,720", "--app=http://127.0.0.1:" + std::to_string(port) + "/index.html"},
        {{"MURMO_LOG", std::nullopt}});
    chromium = measure_idle(browser.pid());
    murmo::bench::stop_whole_tree(browser);
  }
  server.stop();
  serving.join();
  print_idle("Chromium, the same main page", chromium);
  std::printf("  ratio PSS main window / bare WebKit         %.2f\n", main_never.pss / bare_idle.pss);
  std::printf("  ratio PSS main window / Chromium            %.2f\n", main_never.pss / chromium.pss);
  std::printf("  ratio PSS all four windows / Chromium       %.2f\n", all_never.pss / chromium.pss);
  std::printf("  targets: start-up <= 300 ms, PSS <= 200 MiB (main) and <= 300 MiB (all four), idle CPU <= 0.3 %%\n");
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
  return 0;
}
