// A Secret Service of a test's own on a given bus: it owns
// org.freedesktop.secrets and answers every call of the service's interface
// with one D-Bus error. Test threads; the bus is served on a thread of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace murmo::testing {

class RefusingSecretService {
 public:
  RefusingSecretService(const std::string& bus_address, std::string error_name, std::string message);
  ~RefusingSecretService();
  RefusingSecretService(const RefusingSecretService&) = delete;
  RefusingSecretService& operator=(const RefusingSecretService&) = delete;

  // Whether the name is ours (false: the bus refused it, or no bus).
  bool owned() const;

  const std::string& error_name() const { return error_name_; }
  const std::string& message() const { return message_; }
  void name_settled(bool ours);

 private:
  void serve();

  std::string error_name_;
  std::string message_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<bool> owned_;
};

}  // namespace murmo::testing
