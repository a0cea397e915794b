#include "platform/linux/gtk_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk_main_thread.h"
#include "platform/linux/hand_over.h"
#include "support/temp_dir.h"

namespace murmo::platform::gtk {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

int listening_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// A first instance without a bus that holds the lock while its socket is not
// there yet: the second launch must wait for the socket, not give up.
TEST(SingleInstanceLock, ASecondLaunchWaitsForTheFirstInstancesSocket) {
  testing::TempDir runtime;
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const std::string id = "app.murmo.locktest";
  int lock = open(runtime.file(id + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // A stale socket of an earlier run: connecting to it is refused.
  int stale = listening_socket(runtime.file(id + ".sock"));
  ASSERT_GE(stale, 0);
  close(stale);

  std::string received;
  int server = -1;
  std::thread first([&] {
    const std::string staging = runtime.file(id + ".sock.first");
    server = listening_socket(staging);
    if (server < 0 || std::rename(staging.c_str(), runtime.file(id + ".sock").c_str()) != 0) return;
    pollfd ready{server, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) return;
    int client = accept(server, nullptr, nullptr);
    char buffer[4096];
    while (received.find('\n') == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    (void)write(client, "0\n", 2);
    close(client);
  });

  auto outcome = SingleInstance::acquire(id, {"murmo", "murmo://auth/callback?code=abc"});
  first.join();
  if (server >= 0) close(server);
  close(lock);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_TRUE(outcome->handed_over);
  EXPECT_EQ(outcome->primary, nullptr);
  auto message = decode_hand_over(received);
  ASSERT_TRUE(message && *message) << received;
  EXPECT_EQ((*message)->args, (std::vector<std::string>{"murmo", "murmo://auth/callback?code=abc"}));
}

int connected_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end has closed `fd` (without blocking).
bool closed_by_peer(int fd) {
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Without a bus the first instance reads hand-overs on its main loop. A client
// that sends nothing, or a digit now and then, holds up neither that loop nor a
// real launch, and is dropped when its whole message is late; bytes that are no
// UTF-8 arrive as they were sent.
TEST(SingleInstanceLock, SlowClientsHoldUpNeitherTheMainLoopNorALaterLaunch) {
  using namespace std::chrono_literals;
  bind_main_thread();
  testing::TempDir runtime;
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const std::string id = "app.murmo.slowtest";
  std::vector<HandOver> received;
  auto outcome = SingleInstance::acquire(id, {"murmo"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  ASSERT_NE(outcome->primary, nullptr);
  outcome->primary->on_hand_over([&](std::vector<std::string> args, std::string cwd) {
    received.push_back({std::move(args), std::move(cwd)});
  });
  const std::string path = runtime.file(id + ".sock");

  int silent = connected_socket(path);
  int drip = connected_socket(path);
  ASSERT_GE(silent, 0);
  ASSERT_GE(drip, 0);
  std::atomic<bool> drip_dropped{false}, stop{false};
  // The start of a message that never ends: a digit a second, then nothing.
  std::thread dripper([&] {
    for (int i = 0; i < 8 && !stop; ++i) {
      if (send(drip, "1", 1, MSG_NOSIGNAL) != 1) break;
      pollfd gone{drip, POLLIN, 0};
      if (poll(&gone, 1, 1000) == 1) break;  // the client's pace; closed sooner is the point
    }
    pollfd gone{drip, POLLIN, 0};
    for (int waited = 0; !stop && waited < 30; ++waited)
      if (poll(&gone, 1, 1000) == 1) break;
    drip_dropped = closed_by_peer(drip);
  });

  const HandOver sent{{"murmo", "murmo://auth/callback?code=\xff\xfe"},
                      "/tmp/\xc3\x28"
                      "folder"};
  std::atomic<bool> acknowledged{false};
  std::thread launch([&] {
    int fd = connected_socket(path);
    const std::string message = encode_hand_over(sent);
    if (fd < 0 || write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return;
    pollfd reply{fd, POLLIN, 0};
    char ack[2] = {};
    acknowledged = poll(&reply, 1, 30000) == 1 && read(fd, ack, 2) == 2 && ack[0] == '0';
    close(fd);
  });

  // The loop runs on; a tick makes sure it comes round to look.
  guint tick = g_timeout_add(
      50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto guard = std::chrono::steady_clock::now() + 30s;
  auto run_until = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < guard) g_main_context_iteration(nullptr, TRUE);
    return done();
  };
  ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  // Handed over while both slow clients still hold their connections.
  EXPECT_FALSE(drip_dropped);
  EXPECT_FALSE(closed_by_peer(silent));
  EXPECT_EQ(received[0], sent);
  launch.join();
  EXPECT_TRUE(acknowledged);

  // Each slow client is dropped once its time is up.
  EXPECT_TRUE(run_until([&] { return closed_by_peer(silent); }));
  EXPECT_TRUE(run_until([&] { return drip_dropped.load(); }));
  stop = true;
  dripper.join();
  g_source_remove(tick);
  close(silent);
  close(drip);
  EXPECT_EQ(received.size(), 1u);
}

// Runs the default main context until `done` holds or a hang guard passes.
template <class Done>
bool run_loop_until(Done done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done() && std::chrono::steady_clock::now() < guard) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// Another user who may write into the runtime folder could take the lock there
// first and be handed every launch's command line, a sign-in code among them.
TEST(SingleInstanceLock, ARuntimeFolderOthersMayWriteToHoldsNeitherLockNorSocket) {
  bind_main_thread();
  testing::TempDir base;
  const std::filesystem::path open_runtime = base.path() / "run", temp = base.path() / "tmp";
  std::filesystem::create_directories(open_runtime);
  std::filesystem::create_directories(temp);
  ::chmod(open_runtime.c_str(), 01777);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", open_runtime.string());
  ScopedEnv tmpdir("TMPDIR", temp.string());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const std::string id = "app.murmo.opentest";
  // What the other user planted: the lock, held, and a socket that takes every hand-over.
  int planted_lock = open((open_runtime / (id + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(planted_lock, 0);
  ASSERT_EQ(flock(planted_lock, LOCK_EX | LOCK_NB), 0);
  int planted = listening_socket((open_runtime / (id + ".sock")).string());
  ASSERT_GE(planted, 0);

  auto outcome = SingleInstance::acquire(id, {"murmo", "murmo://auth/callback?code=abc"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_FALSE(outcome->handed_over) << "handed over to whoever holds the lock there";
  ASSERT_NE(outcome->primary, nullptr);
  pollfd waiting{planted, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the planted socket was handed the command line";

  auto folder = lock_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error().chain();
  EXPECT_EQ(*folder, temp / ("murmo-" + std::to_string(::geteuid())));
  const auto socket_path = *folder / (id + ".sock");
  EXPECT_TRUE(std::filesystem::exists(socket_path));

  // A later launch finds the first instance there.
  std::vector<std::string> received;
  outcome->primary->on_hand_over([&](std::vector<std::string> args, std::string) { received = std::move(args); });
  std::atomic<bool> taken{false};
  std::thread later([&] { taken = hand_over_through_socket(socket_path, {"murmo", "murmo://later"}); });
  EXPECT_TRUE(run_loop_until([&] { return !received.empty(); }));
  later.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(received, (std::vector<std::string>{"murmo", "murmo://later"}));
  outcome->primary.reset();
  close(planted);
  close(planted_lock);
}

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Thousands of connections that never send (any process of the user may open
// them) cost the first instance a few readers at a time, not one each; its
// main loop serves other work all through, and launches among and after the
// flood still hand over.
TEST(SingleInstanceLock, AFloodOfSilentConnectionsIsReadAFewAtATime) {
  bind_main_thread();
  testing::TempDir runtime;
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const std::string id = "app.murmo.floodtest";
  auto outcome = SingleInstance::acquire(id, {"murmo"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  ASSERT_NE(outcome->primary, nullptr);
  std::vector<std::string> received;
  outcome->primary->on_hand_over([&](std::vector<std::string> args, std::string) { received.push_back(args.back()); });
  const std::string path = runtime.file(id + ".sock");

  constexpr int kFlood = 4000, kPingEvery = 250;
  const std::size_t baseline = open_fds();
  std::vector<int> flood(kFlood, -1);
  std::atomic<int> connected{0}, pongs{0};
  std::atomic<bool> among{false}, after{false}, finished{false};
  std::thread flooder([&] {
    std::thread launch_among;
    for (int i = 0; i < kFlood; ++i) {
      flood[i] = connected_socket(path);
      if (flood[i] < 0) break;
      connected = i + 1;
      if (i == kFlood / 2)
        launch_among = std::thread([&] { among = hand_over_through_socket(path, {"murmo", "murmo://among"}); });
      // Goes on only once the main loop has answered.
      if (i % kPingEvery == 0) main_thread_executor().run_and_wait([&] { ++pongs; });
    }
    if (launch_among.joinable()) launch_among.join();
    // Every connection of the flood is still open on this side.
    after = hand_over_through_socket(path, {"murmo", "murmo://after"});
    finished = true;
    g_main_context_wakeup(nullptr);
  });

  std::size_t most_kept = 0, iterations = 0;
  EXPECT_TRUE(run_loop_until([&] {
    if (++iterations % 32 == 0) {
      const std::size_t fds = open_fds();
      const auto ours = static_cast<std::size_t>(connected.load());
      if (fds > baseline + ours) most_kept = std::max(most_kept, fds - baseline - ours);
    }
    return finished.load();
  }));
  flooder.join();
  for (int fd : flood)
    if (fd >= 0) close(fd);
  outcome->primary.reset();

  EXPECT_EQ(connected, kFlood);
  EXPECT_EQ(pongs, kFlood / kPingEvery);
  // A few readers, the launches' own ends and the folder watches.
  EXPECT_LE(most_kept, 20u) << "the first instance kept that many connections at once";
  EXPECT_TRUE(among);
  EXPECT_TRUE(after);
  EXPECT_EQ(received, (std::vector<std::string>{"murmo://among", "murmo://after"}));
}

}  // namespace
}  // namespace murmo::platform::gtk
