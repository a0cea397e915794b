/*
 * Copies of a page call share one reply slot. Its atomic flag lets only the first resolve or
 * reject reach the sink, and when the last copy goes unanswered the slot's destructor rejects the
 * call. Argument readers turn the argument object into typed values, or into errors naming the key
 * and the command.
 */
#include "platform/command_call.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>

namespace murmo::platform {

std::string not_found_message(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string not_allowed_message(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

// The shared reply slot of one call and its copies.
struct CommandCall::Slot {
  std::string name;
  std::shared_ptr<ReplySink> sink;
  std::atomic<bool> answered{false};

  // exchange returns the previous value, so take is true exactly once, for the first answer, even
  // when copies answer from different threads.
  bool take() { return !answered.exchange(true); }
  ~Slot() {
    // An earlier answer has already taken the flag, so this rejects only a call dropped
    // unanswered.
    if (take() && sink) sink->reject(fmt::format("command {} ended without a reply", name));
  }
};

CommandCall::CommandCall(Shell* shell, std::string name, nlohmann::json args, std::string window_label,
                         std::shared_ptr<ReplySink> sink, PageChannel::Sink channels)
    : shell_(shell),
      name_(std::move(name)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      slot_(std::make_shared<Slot>()),
      channels_(std::move(channels)) {
  // The slot holds its own copy of the name because it can outlive the call that built it.
  slot_->name = name_;
  slot_->sink = std::move(sink);
}

void CommandCall::resolve(std::string json_text) const {
  // The flag is taken even when there is no sink, so the call still reads as answered.
  if (slot_->take() && slot_->sink) slot_->sink->resolve(std::move(json_text));
}

void CommandCall::reject(std::string message) const {
  if (slot_->take() && slot_->sink) slot_->sink->reject(std::move(message));
}

bool CommandCall::answered() const {
  return slot_->answered.load();
}

Error CommandCall::invalid_arg(std::string_view key, std::string_view reason) const {
  return Error(fmt::format("invalid argument `{}` of command `{}`: {}", key, name_, reason));
}

Error CommandCall::missing_state(std::string_view param) const {
  return Error(fmt::format("no state registered for `{}` of command `{}`", param, name_));
}

Result<nlohmann::json> CommandCall::json_arg(std::string_view key) const {
  if (!args_.is_object()) return std::unexpected(invalid_arg(key, "the arguments are not an object"));
  auto it = args_.find(key);
  if (it == args_.end()) return std::unexpected(invalid_arg(key, "missing"));
  return *it;
}

Result<std::string> CommandCall::string_arg(std::string_view key) const {
  auto value = json_arg(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(invalid_arg(key, "expected a string"));
  return value->get<std::string>();
}

Result<std::optional<std::uint32_t>> CommandCall::optional_u32_arg(std::string_view key) const {
  if (!args_.is_object()) return std::unexpected(invalid_arg(key, "the arguments are not an object"));
  auto it = args_.find(key);
  // Missing and null both mean no value.
  if (it == args_.end() || it->is_null()) return std::optional<std::uint32_t>();
  // A float that happens to be whole (1.0) is a JSON number all the same, but the
  // page never sends one for an integer: accept only integer forms.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    // Example: 4294967295 fits, while 4294967296 is out of range.
    if (v <= 0xffffffffULL) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v));
    return std::unexpected(invalid_arg(key, "out of range for u32"));
  }
  // Only negative integers reach this, since unsigned ones returned above; floats such as 1.0 and
  // all other types fall through to the generic error.
  if (it->is_number_integer()) return std::unexpected(invalid_arg(key, "expected a non-negative integer"));
  return std::unexpected(invalid_arg(key, "expected an integer"));
}

Result<PageChannel> CommandCall::channel_arg(std::string_view key) const {
  auto text = string_arg(key);
  if (!text) return std::unexpected(text.error());
  std::string_view rest(*text);
  if (!rest.starts_with(kChannelPrefix)) return std::unexpected(invalid_arg(key, "expected a channel reference"));
  rest.remove_prefix(kChannelPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // Only the prefix followed by decimal digits filling the rest is accepted: "__CHANNEL__:42"
  // gives id 42, while "__CHANNEL__:" and "__CHANNEL__:42x" fail.
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty())
    return std::unexpected(invalid_arg(key, "expected a channel reference"));
  // Checked after parsing, so a well-formed reference on a call without a channel sink gets its
  // own error.
  if (!channels_) return std::unexpected(invalid_arg(key, "this call cannot carry channels"));
  return PageChannel(id, channels_);
}

}  // namespace murmo::platform
