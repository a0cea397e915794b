// The shell benchmark: start-up to the main page's load event, proportional
// memory (PSS) of the program with its web processes after 10 s idle, and idle
// CPU, printed next to Chromium showing the same pages in the same run.
//   shell_bench <murmo> <shell_bench_host>
#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "support/child_process.h"

namespace {

using murmo::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kIdle = std::chrono::seconds(10);

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<pid_t> tree(pid_t root) {
  auto parent = parents();
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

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
  double ticks = 0;
  for (pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Fields after the name: state is the first; utime and stime are the 12th and 13th.
    std::vector<std::string> fields;
    while (rest >> field && fields.size() < 13) fields.push_back(field);
    if (fields.size() == 13) ticks += std::stod(fields[11]) + std::stod(fields[12]);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Idle {
  double pss = 0;
  double cpu_percent = 0;
  int processes = 0;
};

// Settles for the idle time, then takes PSS and the CPU used over the next idle period.
Idle measure_idle(pid_t root) {
  std::this_thread::sleep_for(kIdle);
  Idle out;
  auto pids = tree(root);
  out.processes = static_cast<int>(pids.size());
  out.pss = pss_mib(pids);
  const double before = cpu_seconds(pids);
  std::this_thread::sleep_for(kIdle);
  out.cpu_percent = (cpu_seconds(tree(root)) - before) / std::chrono::duration<double>(kIdle).count() * 100.0;
  return out;
}

ChildProcess::Env fresh_env(const std::string& name) {
  auto base = std::filesystem::temp_directory_path() / ("murmo-shell-bench-" + std::to_string(getpid())) / name;
  std::filesystem::create_directories(base / "config");
  std::filesystem::create_directories(base / "data");
  std::filesystem::create_directories(base / "cache");
  return {{"XDG_CONFIG_HOME", (base / "config").string()},
          {"XDG_DATA_HOME", (base / "data").string()},
          {"XDG_CACHE_HOME", (base / "cache").string()},
          {"MURMO_LOG", "info,murmo_desktop_lib=debug"}};
}

bool loaded(const std::string& line, const std::string& label) {
  return line.find("page loaded") != std::string::npos && line.find("label=\"" + label + "\"") != std::string::npos;
}

void print_idle(const char* what, const Idle& idle) {
  std::printf("  %-44s PSS %7.1f MiB   idle CPU %5.2f %%   (%d processes)\n", what, idle.pss, idle.cpu_percent,
              idle.processes);
}

Idle run_ours(const std::vector<std::string>& argv, const ChildProcess::Env& env, std::vector<std::string> labels) {
  ChildProcess child(argv, env);
  for (const auto& label : labels)
    if (!child.wait_for_line([&](const std::string& l) { return loaded(l, label); })) {
      std::fprintf(stderr, "shell_bench: %s did not load its page %s\n", argv[0].c_str(), label.c_str());
      std::exit(1);
    }
  Idle idle = measure_idle(child.pid());
  child.signal(SIGTERM);
  child.wait();
  return idle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_bench <murmo> <shell_bench_host>\n");
    return 2;
  }
  const std::string program = argv[1], host = argv[2];
  std::printf("shell benchmark (idle periods of %lld s)\n", static_cast<long long>(kIdle.count()));

  // Start-up: exec to the main page's load event, hidden main window as shipped.
  std::vector<double> startup;
  auto env = fresh_env("startup");
  for (int run = 0; run < 6; ++run) {
    const auto start = Clock::now();
    ChildProcess child({program}, env);
    if (!child.wait_for_line([](const std::string& l) { return loaded(l, "main"); })) {
      std::fprintf(stderr, "shell_bench: the program did not load its main page\n");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (run > 0) startup.push_back(ms);  // the first run fills the caches
    child.signal(SIGTERM);
    child.wait();
  }
  std::sort(startup.begin(), startup.end());
  std::printf("  start-up to first load event                 median %6.0f ms  (min %.0f, max %.0f, %zu warm runs)\n",
              startup[startup.size() / 2], startup.front(), startup.back(), startup.size());

  auto never = fresh_env("never");
  never["MURMO_WEBKIT_ACCELERATION"] = "never";
  auto always = fresh_env("always");
  always["MURMO_WEBKIT_ACCELERATION"] = "always";
  const Idle main_never = run_ours({host}, never, {"main"});
  const Idle main_always = run_ours({host}, always, {"main"});
  const Idle all_never = run_ours({host, "--all"}, fresh_env("all"), {"main", "waveform", "review", "toast"});
  print_idle("main window, acceleration never (default)", main_never);
  print_idle("main window, acceleration always", main_always);
  print_idle("all four windows, acceleration never", all_never);

  // Chromium shows the same pages, served from the same embedded table.
  const auto assets = murmo::app::PageAssets::embedded();
  httplib::Server server;
  server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    auto key = request.path == "/" ? std::string("/index.html") : request.path;
    auto bytes = assets.get(key);
    if (!bytes) bytes = assets.get("/index.html");
    std::string type = key.ends_with(".js") ? "text/javascript" : key.ends_with(".css") ? "text/css" : key.ends_with(".html") || !assets.get(key) ? "text/html" : "application/octet-stream";
    response.set_content(*bytes, type);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const auto profile = std::filesystem::temp_directory_path() / ("murmo-shell-bench-" + std::to_string(getpid())) / "chromium";
  Idle chromium;
  {
    ChildProcess browser({"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                          "--disable-extensions", "--disable-background-networking", "--disable-sync",
                          "--user-data-dir=" + profile.string(), "--window-size=640,720",
                          "--app=http://127.0.0.1:" + std::to_string(port) + "/index.html"},
                         {{"MURMO_LOG", std::nullopt}});
    chromium = measure_idle(browser.pid());
    browser.signal(SIGTERM);
    browser.wait();
  }
  server.stop();
  serving.join();
  print_idle("Chromium, the same main page", chromium);
  std::printf("  ratio PSS main window / Chromium            %.2f\n", main_never.pss / chromium.pss);
  std::printf("  ratio PSS all four windows / Chromium       %.2f\n", all_never.pss / chromium.pss);
  std::printf("  targets: start-up <= 300 ms, PSS <= 200 MiB (main) and <= 300 MiB (all four), idle CPU <= 0.3 %%\n");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("murmo-shell-bench-" + std::to_string(getpid())), ec);
  return 0;
}
