#include "platform/linux/hand_over.h"

#include <fmt/format.h>

#include <charconv>

namespace murmo::platform::gtk {
namespace {

// Largest count of arguments accepted (the kernel's own limit is far lower in bytes).
constexpr std::size_t kMaxArgs = 1 << 16;

// Reads "<digits><end>" at `at`; none while the digits may still go on.
Result<std::optional<std::size_t>> read_number(std::string_view bytes, std::size_t& at, char end) {
  std::size_t value = 0;
  const std::size_t start = at;
  while (at < bytes.size() && bytes[at] != end) {
    const char c = bytes[at];
    if (c < '0' || c > '9' || at - start >= 9) return fail("malformed hand-over: bad number");
    value = value * 10 + static_cast<std::size_t>(c - '0');
    ++at;
  }
  if (at == bytes.size()) return std::optional<std::size_t>();
  if (at == start) return fail("malformed hand-over: empty number");
  ++at;
  return std::optional<std::size_t>(value);
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out = fmt::format("{}\n", hand_over.args.size());
  auto field = [&out](std::string_view value) { out += fmt::format("{}:{}\n", value.size(), value); };
  field(hand_over.cwd);
  for (const auto& arg : hand_over.args) field(arg);
  return out;
}

Result<std::optional<HandOver>> decode_hand_over(std::string_view bytes) {
  if (bytes.size() > kMaxHandOver) bytes = bytes.substr(0, kMaxHandOver + 1);
  std::size_t at = 0;
  // Each read has two levels: an error when the bytes can never be a
  // hand-over, and none while the number may still go on.
  auto count_read = read_number(bytes, at, '\n');
  if (!count_read) return std::unexpected(count_read.error());
  const std::optional<std::size_t> count = *count_read;
  if (!count) return std::optional<HandOver>();
  if (*count > kMaxArgs) return fail("malformed hand-over: too many arguments");
  HandOver out;
  std::size_t fields = 0;
  for (; fields <= *count; ++fields) {
    auto length_read = read_number(bytes, at, ':');
    if (!length_read) return std::unexpected(length_read.error());
    const std::optional<std::size_t> length = *length_read;
    if (!length) break;
    if (at + *length + 1 > kMaxHandOver) return fail("malformed hand-over: too long");
    if (at + *length + 1 > bytes.size()) return std::optional<HandOver>();
    if (bytes[at + *length] != '\n') return fail("malformed hand-over: field not ended");
    std::string value(bytes.substr(at, *length));
    at += *length + 1;
    if (fields == 0)
      out.cwd = std::move(value);
    else
      out.args.push_back(std::move(value));
  }
  if (fields != *count + 1) {
    if (bytes.size() > kMaxHandOver) return fail("malformed hand-over: too long");
    return std::optional<HandOver>();
  }
  return std::optional<HandOver>(std::move(out));
}

}  // namespace murmo::platform::gtk
