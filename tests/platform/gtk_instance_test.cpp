#include "platform/linux/gtk_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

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

  auto outcome = SingleInstance::acquire(id, {"murmo", "murmo://auth/callback?code=abc"}, [](auto, auto) {});
  first.join();
  if (server >= 0) close(server);
  close(lock);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().chain();
  EXPECT_TRUE(outcome->handed_over);
  EXPECT_EQ(outcome->primary, nullptr);
  auto message = nlohmann::json::parse(received.substr(0, received.find('\n')), nullptr, false);
  ASSERT_TRUE(message.is_object()) << received;
  EXPECT_EQ(message["args"], nlohmann::json::array({"murmo", "murmo://auth/callback?code=abc"}));
}

}  // namespace
}  // namespace murmo::platform::gtk
