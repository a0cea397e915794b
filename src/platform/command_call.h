// One page call as the native side sees it: the command, its arguments, the
// calling window and the reply slot, with the page channels a call may carry.
// Any thread; a call is answered at most once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace murmo::platform {

class Shell;

// The native end of a page message channel: posts to the page that made it.
class PageChannel {
 public:
  using Sink = std::function<Result<void>(std::uint64_t id, std::string json_text)>;
  PageChannel(std::uint64_t id, Sink sink) : id_(id), sink_(std::move(sink)) {}

  std::uint64_t id() const { return id_; }
  // One message, already JSON text. Fails when the page is gone.
  Result<void> send(std::string json_text) const { return sink_(id_, std::move(json_text)); }

 private:
  std::uint64_t id_;
  Sink sink_;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The deep-link service's one page operation, as the shell answers it and the
// permission set grants it.
inline constexpr std::string_view kDeepLinkGetCurrent = "shell:deep-link|get_current";

// Where a call's answer goes; the shell implements it per call. Any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

// One page call: command name, argument object, calling window, reply slot.
// Copies share the slot; the call is answered at most once (later answers are
// dropped), and a call whose every copy is gone unanswered is rejected.
class CommandCall {
 public:
  CommandCall(Shell* shell, std::string name, nlohmann::json args, std::string window_label,
              std::shared_ptr<ReplySink> sink, PageChannel::Sink channels);

  const std::string& name() const { return name_; }
  const nlohmann::json& args() const { return args_; }
  const std::string& window_label() const { return window_label_; }
  Shell& shell() const { return *shell_; }

  void resolve(std::string json_text) const;
  void resolve_json(const nlohmann::json& value) const { resolve(value.dump()); }
  void resolve_null() const { resolve("null"); }
  void reject(std::string message) const;
  bool answered() const;

  // Argument readers. A missing key or a value of another type is the shell's
  // invalid-argument error naming the key and the command.
  Result<nlohmann::json> json_arg(std::string_view key) const;  // any value, null included
  Result<std::string> string_arg(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32_arg(std::string_view key) const;  // missing/null = none
  Result<PageChannel> channel_arg(std::string_view key) const;
  Error invalid_arg(std::string_view key, std::string_view reason) const;

  // The registered state of type T, or the missing-state error naming `param`
  // (defined in shell.h, which holds the registry).
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view param) const;
  Error missing_state(std::string_view param) const;

 private:
  struct Slot;
  Shell* shell_;
  std::string name_;
  nlohmann::json args_;
  std::string window_label_;
  std::shared_ptr<Slot> slot_;
  PageChannel::Sink channels_;
};

// Returns false when the name is not one of the program's commands; the shell
// then rejects the call with its not-found error. A handler that takes the call
// (inline answer, or a copy moved into a task) returns true.
using CommandHandler = std::function<bool(CommandCall& call)>;

// Texts of the shell's own rejections.
std::string not_found_message(std::string_view command);
std::string not_allowed_message(std::string_view command);  // "Command {} not allowed by ACL"

}  // namespace murmo::platform
