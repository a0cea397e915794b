/*
 * Structured logging. event() checks the current filter, builds a Record, gives it to every live
 * Capture, and prints a formatted line to stdout when the filter passes. Shared state lives in a
 * Sink that is never destroyed. set_filter() and set_colors() swap atomics, so readers take no
 * lock. Filter::parse() turns comma-separated directives into target prefixes with minimum levels,
 * and enabled() applies the longest matching prefix. While any Capture exists, every event is
 * built, even one the filter drops.
 */
#include "base/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/debug_text.h"
#include "base/enum_names.h"

namespace murmo::base::log {

namespace {

// The filter and the colour choice are read without a lock, so an event the
// filter drops costs no more than the check; `mutex` guards the captures and
// `output` keeps lines whole, and neither is held while a line is formatted.
struct Sink {
  // Dereferences the parse result, so kDefaultFilter must always parse.
  std::atomic<std::shared_ptr<const Filter>> filter{std::make_shared<const Filter>(*Filter::parse(kDefaultFilter))};
  std::atomic<bool> colors{true};
  std::atomic<int> capture_count{0};
  std::mutex mutex;
  std::vector<Capture*> captures;
  std::mutex output;
};

Sink& sink() {
  static Sink* s = new Sink();  // never destroyed: threads may log during exit
  return *s;
}

// The wire name is the filter grammar's, the log form the printed one.
constexpr base::EnumName<Level> kLevelNames[] = {
    {Level::Trace, "trace", "TRACE"}, {Level::Debug, "debug", "DEBUG"}, {Level::Info, "info", "INFO"},
    {Level::Warn, "warn", "WARN"},    {Level::Error, "error", "ERROR"},
};
// One above Error, so no level reaches the minimum and the target is silenced.
constexpr int kOff = static_cast<int>(Level::Error) + 1;

// Matches case-insensitively: "off" or a wire name, so "WARN" gives Warn.
std::optional<int> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return kOff;
  if (auto level = base::enum_from_wire(kLevelNames, lower)) return static_cast<int>(*level);
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t) {
    if (!(std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  }
  return true;
}

// The prefix matches the whole target or stops at a "::" boundary. Example: "net" matches "net"
// and "net::tcp" but not "network"; an empty prefix matches every target.
bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// UTC in ISO form with microseconds, taken from the part of the time after the whole second.
std::string now_timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string_view level_color(Level level) {
  // Magenta, blue, green, yellow, red, by level.
  static constexpr std::string_view colors[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
  // Indexed by the level's numeric value; a value past the table gets no colour.
  auto i = static_cast<std::size_t>(level);
  return i < std::size(colors) ? colors[i] : "";
}

}  // namespace

std::string_view level_name(Level level) {
  return base::enum_name(kLevelNames, level, Level::Error).log;
}

// str() quotes its text with quote_debug, while display() keeps it as it is.
Field str(std::string_view name, std::string_view text) {
  return {std::string(name), base::quote_debug(text)};
}
Field display(std::string_view name, std::string_view text) {
  return {std::string(name), std::string(text)};
}
Field num(std::string_view name, std::int64_t value) {
  return {std::string(name), std::to_string(value)};
}
Field num(std::string_view name, std::uint64_t value) {
  return {std::string(name), std::to_string(value)};
}
Field num(std::string_view name, int value) {
  return {std::string(name), std::to_string(value)};
}
Field num(std::string_view name, double value) {
  return {std::string(name), fmt::format("{}", value)};
}
Field boolean(std::string_view name, bool value) {
  return {std::string(name), value ? "true" : "false"};
}

// Returns the first field with the name, so a repeated name shows only its first value.
std::optional<std::string> Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

// A bare level sets the default for every target, a bare target gets minimum 0, and "target=level"
// sets both. One invalid directive makes the whole parse fail. Example "info,net=debug" gives ("",
// Info) and ("net", Debug).
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  size_t start = 0;
  // `<=` lets an empty text, or one ending in a comma, reach a last empty part, which is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Trim spaces around a directive; an empty directive (",,") is skipped.
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(part)) {
          filter.directives_.push_back({"", *level});
        } else if (valid_target(part)) {
          filter.directives_.push_back({std::string(part), 0});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = part.substr(0, eq);
        auto level = parse_level(part.substr(eq + 1));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target_matches(d.target, target)) continue;
    // The longest matching prefix wins, and `>=` gives a tie to the later directive. Example with
    // "info,net=debug": Debug for "net::tcp" passes, while Debug for "db" meets only Info and is
    // dropped.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // With no matching directive nothing passes but errors, as with an empty filter.
  int min_level = best ? best->min_level : static_cast<int>(Level::Error);
  return static_cast<int>(level) >= min_level;
}

void init_from_env() {
  const char* no_color = std::getenv("NO_COLOR");
  // Colours are off only when NO_COLOR is set and not empty.
  set_colors(no_color == nullptr || no_color[0] == '\0');
  std::optional<Filter> filter;
  if (const char* env = std::getenv("MURMO_LOG")) filter = Filter::parse(env);
  // A MURMO_LOG that does not parse falls back to the default filter without any notice.
  set_filter(filter ? *filter : *Filter::parse(kDefaultFilter));
}

void set_filter(Filter filter) {
  sink().filter.store(std::make_shared<const Filter>(std::move(filter)));
}

void set_colors(bool on) {
  sink().colors.store(on);
}

bool enabled(Level level, std::string_view target) {
  Sink& s = sink();
  // True whenever a capture is live, so callers build events that only a capture will see.
  return s.capture_count.load() > 0 || s.filter.load()->enabled(level, target);
}

// Layout: the dimmed timestamp (left out when empty), the level right-aligned in five columns, the
// dimmed target, the message, then name=value for each field.
std::string format_line(const Record& r, bool colors, std::string_view timestamp) {
  std::string out;
  std::string_view dim = colors ? "\x1b[2m" : "";
  std::string_view reset = colors ? "\x1b[0m" : "";
  if (!timestamp.empty()) {
    out += fmt::format("{}{}{} ", dim, timestamp, reset);
  }
  std::string_view color = colors ? level_color(r.level) : "";
  out += fmt::format("{}{:>5}{} {}{}:{} {}", color, level_name(r.level), reset, dim, r.target, reset, r.message);
  for (const auto& f : r.fields) {
    if (colors) {
      out += fmt::format(" \x1b[3m{}\x1b[0m\x1b[2m=\x1b[0m{}", f.name, f.value);
    } else {
      out += fmt::format(" {}={}", f.name, f.value);
    }
  }
  return out;
}

// The caller must hold the sink mutex; each capture is also locked while its record is added.
void record_into_captures(const Record& record) {
  for (Capture* c : sink().captures) {
    std::lock_guard lock(c->mutex_);
    c->records_.push_back(record);
  }
}

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  Sink& s = sink();
  // The filter is checked before the Record is built, so a dropped event with no captures costs
  // only this check.
  bool pass = s.filter.load()->enabled(level, target);
  if (!pass && s.capture_count.load() == 0) return;
  Record record{level, std::string(target), std::string(message), std::move(fields)};
  {
    std::lock_guard lock(s.mutex);
    record_into_captures(record);
  }
  if (pass) {
    // Formatted outside both locks; `output` is held only for the write, so lines from different
    // threads do not interleave. Each line is flushed at once.
    std::string line = format_line(record, s.colors.load(), now_timestamp());
    line += '\n';
    std::lock_guard lock(s.output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  event(level, target, message, std::vector<Field>(fields));
}

// Registers under the sink mutex, so event() never sees a half-added capture.
Capture::Capture() {
  std::lock_guard lock(sink().mutex);
  sink().captures.push_back(this);
  sink().capture_count.fetch_add(1);
}

Capture::~Capture() {
  std::lock_guard lock(sink().mutex);
  auto& v = sink().captures;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  sink().capture_count.fetch_sub(1);
}

// Returns a copy taken under the capture's lock.
std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// No colours and no timestamp, so the text does not change from run to run.
std::string Capture::text() const {
  std::string out;
  for (const auto& r : records()) {
    out += format_line(r, false, "");
    out += '\n';
  }
  return out;
}

// Searches the formatted lines, so a needle may span a field's name and value, as in "id=3".
bool Capture::contains(std::string_view needle) const {
  return text().find(needle) != std::string::npos;
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace murmo::base::log
