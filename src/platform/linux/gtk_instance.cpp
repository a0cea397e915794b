#include "platform/linux/gtk_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.h"
#include "platform/folders.h"
#include "platform/linux/glib_error.h"

namespace murmo::platform::gtk {
namespace {

constexpr const char* kTarget = "murmo_desktop_lib::shell";
constexpr std::size_t kMaxMessage = 1 << 20;

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// ---- GApplication on the session bus

class BusInstance final : public SingleInstance {
 public:
  BusInstance(GApplication* app, Handler handler) : app_(app), handler_(std::move(handler)) {
    g_signal_connect(app_, "command-line", G_CALLBACK(&BusInstance::on_command_line), this);
  }
  ~BusInstance() override { g_object_unref(app_); }

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
    auto* me = static_cast<BusInstance*>(self);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    me->handler_(std::move(args), cwd ? cwd : "");
    return 0;
  }

  GApplication* app_;
  Handler handler_;
};

// ---- lock and socket in $XDG_RUNTIME_DIR

class LockInstance final : public SingleInstance {
 public:
  LockInstance(int lock_fd, std::filesystem::path socket_path, Handler handler)
      : lock_fd_(lock_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {}

  Result<void> listen() {
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);  // stale: we hold the lock
    service_ = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path_.c_str());
    GError* err = nullptr;
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
    g_object_unref(address);
    if (!ok) return fail(fmt::format("listen on {}: {}", socket_path_.string(), take_error(err)));
    g_signal_connect(service_, "incoming", G_CALLBACK(&LockInstance::on_incoming), this);
    g_socket_service_start(service_);
    return {};
  }

  ~LockInstance() override {
    if (service_) {
      g_socket_service_stop(service_);
      g_object_unref(service_);
      std::error_code ec;
      std::filesystem::remove(socket_path_, ec);
    }
    close(lock_fd_);
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    static_cast<LockInstance*>(self)->serve(connection);
    return TRUE;
  }

  void serve(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Only our own user's processes may hand over.
    GCredentials* creds = g_socket_get_credentials(socket, nullptr);
    bool same_user = creds != nullptr && g_credentials_get_unix_user(creds, nullptr) == getuid();
    if (creds) g_object_unref(creds);
    if (!same_user) {
      log::warn(kTarget, "single instance: refused a hand-over from another user");
      return;
    }
    g_socket_set_timeout(socket, 5);
    std::string message;
    char buffer[4096];
    while (message.size() < kMaxMessage && message.find('\n') == std::string::npos) {
      gssize n = g_socket_receive(socket, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      message.append(buffer, static_cast<std::size_t>(n));
    }
    auto parsed = nlohmann::json::parse(message.substr(0, message.find('\n')), nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    bool ok = parsed.is_object() && parsed["args"].is_array() && parsed["cwd"].is_string();
    if (ok) {
      for (const auto& a : parsed["args"]) {
        if (!a.is_string()) {
          ok = false;
          break;
        }
        args.push_back(a.get<std::string>());
      }
      cwd = parsed["cwd"].get<std::string>();
    }
    if (!ok) {
      log::warn(kTarget, "single instance: ignored a malformed hand-over");
      return;
    }
    g_socket_send(socket, "0\n", 2, nullptr, nullptr);
    handler_(std::move(args), std::move(cwd));
  }

  int lock_fd_;
  std::filesystem::path socket_path_;
  Handler handler_;
  GSocketService* service_ = nullptr;
};

// A second launch without a bus: hand the command line to the first.
bool hand_over_through_socket(const std::filesystem::path& socket_path, const std::vector<std::string>& argv) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const std::string message = nlohmann::json{{"args", argv}, {"cwd", current_dir()}}.dump() + "\n";
  // The first instance binds its socket right after taking the lock: give it a moment.
  for (int attempt = 0; attempt < 40; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      timeval timeout{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      bool sent = write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
      char reply[8] = {};
      bool acknowledged = sent && read(fd, reply, sizeof reply - 1) > 0 && reply[0] == '0';
      close(fd);
      return acknowledged;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Result<SingleInstance::Outcome> acquire_with_lock(const std::string& identifier, const std::vector<std::string>& argv,
                                                  SingleInstance::Handler handler) {
  auto runtime = runtime_dir();
  if (!runtime) {
    std::fprintf(stderr, "murmo: no session bus and no XDG_RUNTIME_DIR; other instances cannot be detected\n");
    return SingleInstance::Outcome{};
  }
  const auto lock_path = *runtime / (identifier + ".lock");
  const auto socket_path = *runtime / (identifier + ".sock");
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("open {}: {}", lock_path.string(), std::strerror(errno)));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    if (!hand_over_through_socket(socket_path, argv))
      std::fprintf(stderr, "murmo: another instance is running but did not take the hand-over\n");
    SingleInstance::Outcome out;
    out.handed_over = true;
    return out;
  }
  auto instance = std::make_unique<LockInstance>(fd, socket_path, std::move(handler));
  if (auto listening = instance->listen(); !listening)
    log::warn(kTarget, "single instance: hand-over socket unavailable",
              {log::display("err", listening.error().chain())});
  SingleInstance::Outcome out;
  out.primary = std::move(instance);
  return out;
}

}  // namespace

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::string& identifier,
                                                        const std::vector<std::string>& argv, Handler handler) {
  if (!g_application_id_is_valid(identifier.c_str()))
    return fail(fmt::format("{} is not a valid application identifier", identifier));
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* err = nullptr;
  const bool registered = g_application_register(app, nullptr, &err);
  if (err) g_error_free(err);
  // Without a reachable bus GApplication lets every instance be the primary.
  if (!registered || g_application_get_dbus_connection(app) == nullptr) {
    g_object_unref(app);
    return acquire_with_lock(identifier, argv, std::move(handler));
  }
  if (g_application_get_is_remote(app)) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    // Forwards the command line and the working directory; returns the first's status.
    (void)g_application_run(app, static_cast<int>(argv.size()), raw.data());
    g_object_unref(app);
    Outcome out;
    out.handed_over = true;
    return out;
  }
  Outcome out;
  out.primary = std::unique_ptr<SingleInstance>(new BusInstance(app, std::move(handler)));
  return out;
}

}  // namespace murmo::platform::gtk
