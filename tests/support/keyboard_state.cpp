/*
 * Reads the X core keyboard's state through Xlib and XKB, together with the keymap text xkbcomp
 * prints, and reports line by line how two such snapshots differ. TypingTest takes a snapshot in
 * SetUp once this process's spare keys are empty. In TearDown it waits for them to empty again,
 * takes a second snapshot and fails the test with keyboard_difference's text if anything changed.
 * Between the two it holds a display connection of its own.
 */
#include "support/keyboard_state.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>

#include "platform/linux/x11_spare_keys.h"
#include "support/desktop_session.h"
#include "support/eventually.h"

namespace murmo::testing {
namespace {

// Runs xkbcomp against $DISPLAY with stderr discarded; if popen fails, the text is empty, and two
// runs that fail alike compare equal.
std::string xkb_dump() {
  std::string out;
  FILE* pipe = popen("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null", "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `a` that `b` lacks, each with `mark` in front; at most a few.
void lines_missing(const std::string& a, const std::string& b, const char* mark, std::ostringstream& out) {
  // A multiset count is used, so a line of `a` counts as present if it occurs anywhere in `b`,
  // however many times `a` repeats it.
  const auto theirs = lines_of(b);
  const std::multiset<std::string> in_b(theirs.begin(), theirs.end());
  int shown = 0;
  for (const auto& line : lines_of(a)) {
    if (in_b.count(line) != 0) continue;
    // The 21st missing line prints "..." in its place and ends the listing.
    if (++shown > 20) {
      out << "  " << mark << " ...\n";
      return;
    }
    out << "  " << mark << " " << line << "\n";
  }
}

}  // namespace

// Returns a default snapshot when no display can be opened. The keysym table holds (max - min + 1)
// * per entries; for keycodes 8 to 255 with 7 per key, that is 248 * 7 = 1736.
KeyboardSnapshot keyboard_snapshot() {
  KeyboardSnapshot out;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return out;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  out.locked_mods = state.locked_mods;
  out.latched_mods = state.latched_mods;
  out.base_mods = state.base_mods;
  out.locked_group = state.locked_group;
  out.latched_group = state.latched_group;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  if (syms != nullptr) {
    out.keysyms.assign(syms, syms + static_cast<std::ptrdiff_t>(max - min + 1) * per);
    XFree(syms);
  }
  XKeyboardState control{};
  XGetKeyboardControl(display, &control);
  out.auto_repeats.assign(std::begin(control.auto_repeats), std::end(control.auto_repeats));
  out.repeat_on = control.global_auto_repeat == AutoRepeatModeOn;
  XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &out.repeat_delay_ms, &out.repeat_interval_ms);
  // xkbcomp's text leaves out which keys' auto-repeat is set explicitly.
  if (XkbDescPtr xkb = XkbGetMap(display, XkbExplicitComponentsMask, XkbUseCoreKbd)) {
    if (xkb->server != nullptr && xkb->server->c_explicit != nullptr) {
      // XKB keeps one explicit byte for each keycode from 0 to max_key_code, hence max_key_code +
      // 1 entries.
      out.explicit_flags.assign(xkb->server->c_explicit, xkb->server->c_explicit + xkb->max_key_code + 1);
    }
    XkbFreeKeyboard(xkb, 0, True);
  }
  XCloseDisplay(display);
  // Runs after XCloseDisplay; xkbcomp opens its own connection.
  out.xkb_keymap = xkb_dump();
  return out;
}

std::string keyboard_difference(const KeyboardSnapshot& before, const KeyboardSnapshot& after) {
  std::ostringstream out;
  // Only fields that differ print a line; bools print as 1 or 0.
  auto field = [&](const char* name, auto a, auto b) {
    if (a != b) out << name << ": " << a << " before, " << b << " after\n";
  };
  field("locked modifiers", before.locked_mods, after.locked_mods);
  field("latched modifiers", before.latched_mods, after.latched_mods);
  field("modifiers held", before.base_mods, after.base_mods);
  field("locked group", before.locked_group, after.locked_group);
  field("latched group", before.latched_group, after.latched_group);
  field("auto-repeat on", before.repeat_on, after.repeat_on);
  field("repeat delay (ms)", before.repeat_delay_ms, after.repeat_delay_ms);
  field("repeat interval (ms)", before.repeat_interval_ms, after.repeat_interval_ms);
  if (before.keysyms != after.keysyms) out << "the core keymap's keysyms differ\n";
  // auto_repeats is a bitmap in which keycode k is bit k % 8 of byte k / 8, so keycode 38 is bit 6
  // of byte 4. Only the length both snapshots have is compared.
  for (std::size_t k = 0; k < 8 * std::min(before.auto_repeats.size(), after.auto_repeats.size()); ++k) {
    const bool a = (before.auto_repeats[k / 8] >> (k % 8)) & 1, b = (after.auto_repeats[k / 8] >> (k % 8)) & 1;
    if (a != b) out << "key " << k << (b ? " repeats now" : " no longer repeats") << "\n";
  }
  for (std::size_t k = 0; k < std::min(before.explicit_flags.size(), after.explicit_flags.size()); ++k) {
    if (before.explicit_flags[k] != after.explicit_flags[k]) {
      out << "key " << k << "'s explicit flags: " << int{before.explicit_flags[k]} << " before, "
          << int{after.explicit_flags[k]} << " after\n";
    }
  }
  // Lines only in `before` are marked "-", and lines only in `after` are marked "+".
  if (before.xkb_keymap != after.xkb_keymap) {
    out << "the XKB keymap differs:\n";
    lines_missing(before.xkb_keymap, after.xkb_keymap, "-", out);
    lines_missing(after.xkb_keymap, before.xkb_keymap, "+", out);
  }
  return out.str();
}

void PrintTo(const KeyboardSnapshot& s, std::ostream* out) {
  *out << "{locked mods " << s.locked_mods << ", latched mods " << s.latched_mods << ", held mods " << s.base_mods
       << ", locked group " << s.locked_group << ", latched group " << s.latched_group << ", " << s.xkb_keymap.size()
       << " bytes of keymap}";
}

// eventually() retries for up to 90 s. Each try holds the spare keys' lock and requires every
// level's keysym to be NoSymbol.
void wait_for_spare_keys_emptied() {
  auto& spares = platform::x11::SpareKeys::shared();
  const bool emptied = eventually(
      [&] {
        auto held = spares.lock();
        return std::none_of(spares.levels().begin(), spares.levels().end(),
                            [](const auto& level) { return level.keysym != NoSymbol; });
      },
      std::chrono::seconds(90));
  EXPECT_TRUE(emptied) << "the spare keys still hold characters";
}

void TypingTest::SetUp() {
  REQUIRE_DESKTOP();
  // Xvfb starts afresh, keyboard and all, once its last client has gone:
  // this one keeps what a test leaves behind for the comparison.
  connection_ = XOpenDisplay(nullptr);
  wait_for_spare_keys_emptied();
  found_ = keyboard_snapshot();
  // checked_ is set last, so a SetUp that stops before this point leaves TearDown with nothing to
  // compare.
  checked_ = true;
}

void TypingTest::TearDown() {
  if (!checked_) return;
  wait_for_spare_keys_emptied();
  const KeyboardSnapshot now = keyboard_snapshot();
  // Uses the defaulted ==, so any field differing fails the test. The held connection is closed
  // only after the second snapshot.
  EXPECT_TRUE(now == found_) << "the keyboard is not as the test found it:\n" << keyboard_difference(found_, now);
  if (connection_ != nullptr) XCloseDisplay(static_cast<Display*>(connection_));
  connection_ = nullptr;
}

}  // namespace murmo::testing
