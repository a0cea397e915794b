#include "platform/linux/gtk_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/log_targets.h"
#include "platform/folders.h"
#include "platform/linux/glib_error.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_main_thread.h"
#include "platform/linux/hand_over.h"

namespace murmo::platform::gtk {
namespace {

// How long the first instance waits for the whole of one hand-over message.
constexpr std::chrono::milliseconds kHandOverRead(3000);
// How many unfinished hand-overs the first instance reads at once; a flood of
// connections costs the main loop no more than these.
constexpr std::size_t kMaxReaders = 8;

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// ---- GApplication on the session bus

class BusInstance final : public SingleInstance {
 public:
  explicit BusInstance(GObjectPtr<GApplication> app) : app_(std::move(app)) {
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(&BusInstance::on_command_line), this);
  }

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
    MURMO_DCHECK_MAIN_THREAD();
    auto* me = static_cast<BusInstance*>(self);
    int argc = 0;
    GStrvPtr argv(g_application_command_line_get_arguments(line, &argc));
    std::vector<std::string> args(argv.get(), argv.get() + argc);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    me->deliver(std::move(args), cwd ? cwd : "");
    return 0;
  }

  GObjectPtr<GApplication> app_;
};

// ---- lock and socket in the private runtime folder

class LockInstance final : public SingleInstance {
 public:
  LockInstance(int lock_fd, std::filesystem::path socket_path)
      : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

  // The socket listens under a name of its own first and is then moved into
  // place (replacing a stale one: we hold the lock), so a second launch that
  // sees it can connect at once.
  Result<void> listen() {
    const std::filesystem::path staging = fmt::format("{}.{}", socket_path_.string(), getpid());
    std::error_code ec;
    std::filesystem::remove(staging, ec);
    service_.reset(g_socket_service_new());
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(staging.c_str()));
    GError* err = nullptr;
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
    if (!ok) {
      service_.reset();
      return fail(fmt::format("listen on {}: {}", socket_path_.string(), take_error(err)));
    }
    std::filesystem::rename(staging, socket_path_, ec);
    if (ec) {
      service_.reset();
      std::filesystem::remove(staging, ec);
      return fail(fmt::format("listen on {}: {}", socket_path_.string(), ec.message()));
    }
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(&LockInstance::on_incoming), this);
    g_socket_service_start(service_.get());
    return {};
  }

  ~LockInstance() override {
    readers_.clear();
    if (service_) {
      g_socket_service_stop(service_.get());
      service_.reset();
      std::error_code ec;
      std::filesystem::remove(socket_path_, ec);
    }
    close(lock_fd_);
  }

 private:
  // One connection being read on the main loop without blocking it: bytes are
  // taken as they come, and the whole message must arrive within kHandOverRead.
  struct Reader {
    LockInstance* owner;
    std::uint64_t arrival;
    GObjectPtr<GSocketConnection> connection;
    std::string message;
    GSourcePtr input;
    GSourcePtr timer;

    // The sources go after the socket is closed, before the main loop runs again.
    ~Reader() { g_socket_close(g_socket_connection_get_socket(connection.get()), nullptr); }
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    static_cast<LockInstance*>(self)->accept(connection);
    return TRUE;
  }

  void accept(GSocketConnection* connection) {
    MURMO_DCHECK_MAIN_THREAD();
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Only our own user's processes may hand over.
    GObjectPtr<GCredentials> creds(g_socket_get_credentials(socket, nullptr));
    bool same_user = creds != nullptr && g_credentials_get_unix_user(creds.get(), nullptr) == getuid();
    if (!same_user) {
      base::log::warn(base::log::target::kShell, "single instance: refused a hand-over from another user");
      return;
    }
    g_socket_set_blocking(socket, FALSE);
    auto owned = std::make_unique<Reader>();
    Reader* reader = owned.get();
    reader->owner = this;
    reader->arrival = next_arrival_++;
    reader->connection.reset(G_SOCKET_CONNECTION(g_object_ref(connection)));
    readers_.emplace(reader->arrival, std::move(owned));
    // A launch writes its message as soon as it is connected, so it is mostly
    // whole by now and needs no watch at all.
    if (!receive(reader)) return;
    if (readers_.size() > kMaxReaders) {
      // A flood: the longest waiting is the likeliest to be one that never sends.
      if (!warned_busy_)
        base::log::warn(base::log::target::kShell, "single instance: too many hand-overs at once, dropping the oldest");
      warned_busy_ = true;
      readers_.erase(readers_.begin());
    }
    reader->input.reset(
        g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
    g_source_set_callback(reader->input.get(), G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer r) -> gboolean {
                            auto* me = static_cast<Reader*>(r);
                            me->owner->receive(me);
                            return G_SOURCE_CONTINUE;
                          }),
                          reader, nullptr);
    g_source_attach(reader->input.get(), nullptr);
    reader->timer.reset(g_timeout_source_new(static_cast<guint>(kHandOverRead.count())));
    g_source_set_callback(
        reader->timer.get(),
        +[](gpointer r) -> gboolean {
          auto* me = static_cast<Reader*>(r);
          base::log::warn(base::log::target::kShell, "single instance: a hand-over did not arrive in time, dropped");
          me->owner->drop(me);  // destroys the reader and this source
          return G_SOURCE_REMOVE;
        },
        reader, nullptr);
    g_source_attach(reader->timer.get(), nullptr);
  }

  void drop(Reader* reader) {
    readers_.erase(reader->arrival);
    if (readers_.empty()) warned_busy_ = false;
  }

  // Reads what is there; ends the connection once the message is whole or
  // cannot be. True while more is to come.
  bool receive(Reader* reader) {
    MURMO_DCHECK_MAIN_THREAD();
    GSocket* socket = g_socket_connection_get_socket(reader->connection.get());
    char buffer[4096];
    bool closed = false;
    while (true) {
      GError* err = nullptr;
      gssize n = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &err);
      GErrorPtr error(err);
      if (n > 0) {
        reader->message.append(buffer, static_cast<std::size_t>(n));
        if (reader->message.size() > kMaxHandOver) break;
        continue;
      }
      closed = n == 0 || !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      break;
    }
    // Malformed, not whole yet, or whole.
    auto decoded = decode_hand_over(reader->message);
    const bool malformed = !decoded.has_value();
    const bool whole = !malformed && decoded->has_value();
    if (!malformed && !whole && !closed) return true;  // more to come
    if (closed && reader->message.empty()) {
      // Closed without a word: no hand-over at all, nothing to report.
      drop(reader);
      return false;
    }
    if (!whole) {
      base::log::warn(base::log::target::kShell, "single instance: ignored a malformed hand-over");
      drop(reader);
      return false;
    }
    HandOver hand_over = std::move(decoded->value());
    g_socket_send(socket, "0\n", 2, nullptr, nullptr);
    drop(reader);
    deliver(std::move(hand_over.args), std::move(hand_over.cwd));
    return false;
  }

  int lock_fd_;
  std::filesystem::path socket_path_;
  GObjectPtr<GSocketService> service_;
  // By arrival, oldest first.
  std::map<std::uint64_t, std::unique_ptr<Reader>> readers_;
  std::uint64_t next_arrival_ = 0;
  bool warned_busy_ = false;
};

// How long a second launch waits for the first instance's socket.
constexpr auto kHandOverWait = std::chrono::seconds(2);

// Tells when a file is created in, or moved into, a folder.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // True once a file named `name` arrives; false at the deadline (at once without a watch).
  bool wait_for(const std::string& name, std::chrono::steady_clock::time_point deadline) const {
    if (fd_ < 0) return false;
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// Sends the message on a connected socket: the first instance's answer, or
// none when it closed the connection without taking the message.
std::optional<bool> send_and_await(int fd, const std::string& message) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
    return errno == EPIPE || errno == ECONNRESET ? std::nullopt : std::optional(false);
  char reply[8] = {};
  const ssize_t n = read(fd, reply, sizeof reply - 1);
  if (n > 0) return reply[0] == '0';
  return n == 0 || errno == ECONNRESET ? std::nullopt : std::optional(false);
}

// How often a later launch connects again after the first instance closed the
// connection without taking the message (it drops the oldest under a flood).
constexpr int kHandOverAttempts = 5;

Result<InstanceCheck> acquire_with_lock(const std::string& identifier, const std::vector<std::string>& argv) {
  auto folder = lock_folder();
  if (!folder) {
    std::fprintf(stderr,
                 "murmo: no session bus and no private folder for the lock (%s); other instances cannot be detected\n",
                 folder.error().chain().c_str());
    return InstanceCheck{};
  }
  const auto lock_path = *folder / (identifier + ".lock");
  const auto socket_path = *folder / (identifier + ".sock");
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("open {}: {}", lock_path.string(), std::strerror(errno)));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    if (!hand_over_through_socket(socket_path, argv))
      std::fprintf(stderr, "murmo: another instance is running but did not take the hand-over\n");
    InstanceCheck out;
    out.handed_over = true;
    return out;
  }
  auto instance = std::make_unique<LockInstance>(fd, socket_path);
  if (auto listening = instance->listen(); !listening)
    base::log::warn(base::log::target::kShell, "single instance: hand-over socket unavailable",
                    {base::log::display("err", listening.error().chain())});
  InstanceCheck out;
  out.primary = std::move(instance);
  return out;
}

}  // namespace

Result<std::filesystem::path> lock_folder() {
  // A runtime folder that others may write to would let them take the lock
  // first and receive every launch's command line.
  if (auto runtime = private_runtime_dir()) return *runtime;
  return private_fallback_dir();
}

bool hand_over_through_socket(const std::filesystem::path& socket_path, const std::vector<std::string>& argv) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Bytes as they are: an argument or a folder name need not be UTF-8.
  const std::string message = encode_hand_over({argv, current_dir()});
  if (message.size() > kMaxHandOver) return false;
  // The first instance moves its listening socket into place right after
  // taking the lock; watched from before the first try, so no arrival is missed.
  FolderWatch watch(socket_path.parent_path());
  const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  int attempts = 0;
  while (true) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const auto answer = send_and_await(fd, message);
      close(fd);
      if (answer) return *answer;
      if (++attempts >= kHandOverAttempts || std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    close(fd);
    if (!watch.wait_for(socket_path.filename().string(), deadline)) return false;
  }
}

void SingleInstance::on_hand_over(Handler handler) {
  MURMO_DCHECK_MAIN_THREAD();
  handler_ = std::move(handler);
  auto early = std::exchange(early_, {});
  for (auto& [args, cwd] : early) handler_(std::move(args), std::move(cwd));
}

void SingleInstance::deliver(std::vector<std::string> args, std::string cwd) {
  MURMO_DCHECK_MAIN_THREAD();
  if (handler_)
    handler_(std::move(args), std::move(cwd));
  else
    early_.emplace_back(std::move(args), std::move(cwd));
}

Result<InstanceCheck> SingleInstance::acquire(const std::string& identifier, const std::vector<std::string>& argv) {
  MURMO_DCHECK_MAIN_THREAD();
  if (!g_application_id_is_valid(identifier.c_str()))
    return fail(fmt::format("{} is not a valid application identifier", identifier));
  GObjectPtr<GApplication> app(g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  GError* err = nullptr;
  const bool registered = g_application_register(app.get(), nullptr, &err);
  GErrorPtr ignored(err);
  // Without a reachable bus GApplication lets every instance be the primary.
  if (!registered || g_application_get_dbus_connection(app.get()) == nullptr) {
    app.reset();
    return acquire_with_lock(identifier, argv);
  }
  if (g_application_get_is_remote(app.get())) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    // Forwards the command line and the working directory; returns the first's status.
    (void)g_application_run(app.get(), static_cast<int>(argv.size()), raw.data());
    InstanceCheck out;
    out.handed_over = true;
    return out;
  }
  InstanceCheck out;
  out.primary = std::make_unique<BusInstance>(std::move(app));
  return out;
}

}  // namespace murmo::platform::gtk

namespace murmo::platform {

Result<InstanceCheck> claim_instance(const std::string& identifier, const std::vector<std::string>& argv) {
  // The first thing the program does on its main thread.
  gtk::bind_main_thread();
  return gtk::SingleInstance::acquire(identifier, argv);
}

Result<int> run_shell(ShellConfig config, ShellHooks hooks, std::vector<std::string> argv) {
  auto instance = claim_instance(config.identifier, argv);
  if (!instance) return fail("single instance", instance.error());
  if (instance->handed_over) return 0;
  return run_shell(std::move(config), std::move(hooks), std::move(argv), std::move(instance->primary));
}

}  // namespace murmo::platform
