// Structured logging: level, target (module path), message and named fields,
// written one line per event to standard output. Any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::base::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// A named field. `value` is already formatted: text fields made with `str` are
// quoted and escaped like a debug print, everything else is written as it is.
struct Field {
  std::string name;
  std::string value;
};

Field str(std::string_view name, std::string_view text);      // name="text"
Field display(std::string_view name, std::string_view text);  // name=text
Field num(std::string_view name, std::int64_t value);
Field num(std::string_view name, std::uint64_t value);
Field num(std::string_view name, int value);
Field num(std::string_view name, double value);
Field boolean(std::string_view name, bool value);

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // "name=value" of the field, or nullopt.
  std::optional<std::string> field(std::string_view name) const;
};

// The filter grammar: comma-separated directives, each a bare level name
// ("info"), a target path ("murmo_desktop_lib", every level), or
// "path=level". The most specific matching path wins. Level names are
// trace, debug, info, warn, error and off, in any case.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int min_level;       // 5: off
  };
  std::vector<Directive> directives_;
};

inline constexpr std::string_view kDefaultFilter = "info,murmo_desktop_lib=debug";

// Installs the filter from MURMO_LOG (or the default when it is unset or any
// directive does not parse) and the colour choice from NO_COLOR.
void init_from_env();
void set_filter(Filter filter);
void set_colors(bool on);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// One formatted line, without the trailing newline.
std::string format_line(const Record& record, bool colors, std::string_view timestamp);

// While a Capture lives, every event at every level is also recorded here
// (not filtered), so tests can look at what was logged. Captures nest.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Every record formatted without colours and time stamp, one per line.
  std::string text() const;
  bool contains(std::string_view needle) const;
  void clear();

 private:
  friend void record_into_captures(const Record&);
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace murmo::base::log
