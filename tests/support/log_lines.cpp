/*
 * Joins each record of `target` into its level name, message and name=value fields, separated by
 * spaces, and skips records of other targets; a message "sent" with a field id=3 gives "<level>
 * sent id=3".
 */
#include "support/log_lines.h"

namespace murmo::testing {

std::vector<std::string> log_lines(const base::log::Capture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.target != target) continue;
    std::string line = std::string(base::log::level_name(r.level)) + " " + r.message;
    for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
    out.push_back(line);
  }
  return out;
}

}  // namespace murmo::testing
