#include "platform/linux/glib_log.h"

#include <glib.h>

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::platform {

namespace {

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Fields the record itself carries, and places in the source, which the
// program's lines never show.
bool dropped_field(std::string_view key) {
  static constexpr std::string_view kDropped[] = {"MESSAGE",   "GLIB_DOMAIN", "PRIORITY",         "CODE_FILE",
                                                  "CODE_LINE", "CODE_FUNC",   "GLIB_OLD_LOG_API", "SYSLOG_IDENTIFIER"};
  for (auto dropped : kDropped)
    if (key == dropped) return true;
  return false;
}

std::string lower(std::string_view key) {
  std::string out(key);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN")
      domain = field_text(fields[i]);
    else if (key == "MESSAGE")
      message = field_text(fields[i]);
  }
  const base::log::Level level = glib_log_level(flags & G_LOG_LEVEL_MASK);
  const std::string_view target = glib_log_target(domain);
  // Most library debug records are dropped here, before anything is copied.
  if (!base::log::enabled(level, target)) return G_LOG_WRITER_HANDLED;
  std::vector<base::log::Field> extra;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (dropped_field(key)) continue;
    extra.push_back(base::log::str(lower(key), field_text(fields[i])));
  }
  base::log::event(level, target, message, std::move(extra));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view glib_log_target(std::string_view domain) {
  return domain.empty() ? std::string_view("glib") : domain;
}

base::log::Level glib_log_level(int glib_level) {
  if (glib_level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return base::log::Level::Error;
  if (glib_level & G_LOG_LEVEL_WARNING) return base::log::Level::Warn;
  if (glib_level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return base::log::Level::Info;
  return base::log::Level::Debug;
}

void route_glib_logs() {
  static std::once_flag once;
  // The old-style calls (g_debug, g_warning, g_critical) reach the writer too,
  // through GLib's default handler.
  std::call_once(once, [] {
    g_log_set_writer_func(&write_record, nullptr, nullptr);
    // This process's records follow the program's filter, but the helper
    // processes WebKit starts inherit the environment and write with GLib's
    // own writer: without the switch they print no debug lines past it.
    g_unsetenv("G_MESSAGES_DEBUG");
  });
}

}  // namespace murmo::platform
