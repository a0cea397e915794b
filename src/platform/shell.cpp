/*
 * Builds the shell's error messages, matches URLs against the opener's scope patterns, and
 * implements CommandCall. A CommandCall reads typed arguments from its JSON object and answers its
 * page through a Slot that its copies share. Only the first resolve or reject reaches the sink; if
 * none is made, the Slot rejects the call when the last copy holding it is destroyed.
 */
#include "platform/shell.h"

#include <charconv>

#include <fmt/format.h>

namespace murmo::platform {

std::string not_found_message(std::string_view command) { return fmt::format("command {} not found", command); }

std::string not_allowed_message(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

Error window_not_found(std::string_view label) { return Error(fmt::format("window `{}` not found", label)); }

bool url_in_scope(std::string_view url, const std::vector<std::string>& scope) {
  for (const auto& pattern : scope) {
    // Patterns are a literal prefix with at most a trailing `*`.
    if (!pattern.empty() && pattern.back() == '*') {
      if (url.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))) return true;
    } else if (url == pattern) {
      return true;
    }
  }
  return false;
}

// The shared reply slot of one call and its copies.
struct CommandCall::Slot {
  std::string name;
  std::shared_ptr<ReplySink> sink;
  std::atomic<bool> answered{false};

  // The atomic exchange lets exactly one caller, on any thread, see false and win the right to
  // answer.
  bool take() { return !answered.exchange(true); }
  ~Slot() {
    // Runs once the last CommandCall sharing this slot is gone; an unanswered page call is still
    // settled, with a rejection naming the command.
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
  // The slot keeps its own copy of the name for the message in its destructor.
  slot_->name = name_;
  slot_->sink = std::move(sink);
}

void CommandCall::resolve(std::string json_text) const {
  // A later resolve or reject is dropped; without a sink the call is still marked answered.
  if (slot_->take() && slot_->sink) slot_->sink->resolve(std::move(json_text));
}

void CommandCall::reject(std::string message) const {
  if (slot_->take() && slot_->sink) slot_->sink->reject(std::move(message));
}

bool CommandCall::answered() const { return slot_->answered.load(); }

Error CommandCall::invalid_arg(std::string_view key, std::string_view reason) const {
  return Error(fmt::format("invalid argument `{}` of command `{}`: {}", key, name_, reason));
}

Error CommandCall::missing_state(std::string_view param) const {
  return Error(fmt::format("no state registered for `{}` of command `{}`", param, name_));
}

Result<nlohmann::json> CommandCall::json_arg(std::string_view key) const {
  // Arguments that are not an object fail for every key, reported against the key asked for.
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
  // Absent and null both mean no value rather than an error.
  if (it == args_.end() || it->is_null()) return std::optional<std::uint32_t>();
  // A float that happens to be whole (1.0) is a JSON number all the same, but the
  // page never sends one for an integer: accept only integer forms.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= 0xffffffffULL) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v));
    return std::unexpected(invalid_arg(key, "out of range for u32"));
  }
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
  // The rest must be decimal digits that fit 64 bits and nothing else: prefix + "12" gives id 12,
  // while "12a", "+12" or an overflowing number is rejected.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty())
    return std::unexpected(invalid_arg(key, "expected a channel reference"));
  // The reference is checked before this, so a malformed one reports its form even on a call that
  // carries no channels.
  if (!channels_) return std::unexpected(invalid_arg(key, "this call cannot carry channels"));
  return PageChannel(id, channels_);
}

}  // namespace murmo::platform

namespace murmo::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string page_key_for_path(std::string_view url_path) {
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string decoded;
  decoded.reserve(url_path.size() + 1);
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    if (url_path[i] == '%' && i + 2 < url_path.size()) {
      int hi = hex_value(url_path[i + 1]);
      int lo = hex_value(url_path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    decoded.push_back(url_path[i]);
  }
  if (decoded.empty() || decoded == "/") decoded = "index.html";
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".txt", "text/plain"},        {".wasm", "application/wasm"}, {".webp", "image/webp"},
  };
  for (const auto& t : kTypes)
    if (key.ends_with(t.extension)) return t.type;
  return "application/octet-stream";
}

std::optional<ServedPage> serve_page(const AssetLookup& asset, std::string_view url_path) {
  if (!asset) return std::nullopt;
  const std::string key = page_key_for_path(url_path);
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = asset(candidate)) {
      auto type = std::string(content_type_for(candidate));
      return ServedPage{std::move(candidate), std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

}  // namespace murmo::platform
