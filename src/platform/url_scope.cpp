/*
 * Matches URL scope patterns in which "*" matches any run. url_in_scope accepts when any pattern
 * matches, so an empty scope matches nothing.
 */
#include "platform/url_scope.h"

namespace murmo::platform {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last star: linear in practice.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch, the last star takes one more character and matching resumes. For example,
      // "a*c" against "abbc" retries until the star has taken "bb".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_in_scope(std::string_view url, const std::vector<std::string>& scope) {
  for (const auto& pattern : scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace murmo::platform
