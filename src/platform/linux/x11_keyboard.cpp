#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/x11_errors.h"

namespace murmo::platform {
namespace {

// Decodes UTF-8 into code points; a failure names the offending byte offset.
Result<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8::sequence_length(text.substr(i));
    if (len == 0) return fail(fmt::format("invalid UTF-8 at byte {}", i));
    out.push_back(utf8::code_point(text.substr(i, len)));
    i += len;
  }
  return out;
}

// The keysym X uses for a character: Latin-1 keysyms equal the code point,
// everything else has the Unicode keysym range.
KeySym keysym_for(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

struct KeyPlace {
  KeyCode keycode;
  bool shift;
};

// What one character of the text becomes: a key of the keymap, or a keysym
// that has to be put on a spare keycode first.
struct Stroke {
  KeySym keysym;
  std::optional<KeyPlace> place;
};

class X11Keyboard final : public Keyboard {
 public:
  explicit X11Keyboard(Display* display) : display_(display) {}
  ~X11Keyboard() override { XCloseDisplay(display_); }

  Result<void> init() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      return fail("the X server has no XTEST extension");
    }
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
    return {};
  }

  Result<void> type_text(std::string_view text) override {
    auto decoded = decode_utf8(text);
    if (!decoded) return fail(decoded.error());

    x11::ErrorTrap trap(display_);
    if (auto loaded = load_keymap(); !loaded) return loaded;
    std::vector<Stroke> strokes = plan(*decoded);
    if (strokes.empty()) return {};
    bool off_keymap = false;
    for (const auto& s : strokes) off_keymap = off_keymap || !s.place;
    if (off_keymap && spares_.empty()) return fail("the keymap has no spare keycode for characters outside it");

    auto result = send(strokes, trap);
    if (off_keymap) {
      // A client reads the keymap when it gets to a key event, not when the
      // event was sent: give it time to catch up before the characters leave
      // the keymap again.
      XSync(display_, False);
      std::this_thread::sleep_for(kSettleDelay);
      clear_spares();
      if (auto err = trap.sync(); err && result) return fail(fmt::format("X error: {}", err->text));
    }
    return result;
  }

 private:
  std::vector<Stroke> plan(const std::vector<char32_t>& chars) const {
    std::vector<Stroke> strokes;
    strokes.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      char32_t cp = chars[i];
      KeySym keysym = NoSymbol;
      if (cp == '\n') {
        keysym = XK_Return;
      } else if (cp == '\r') {
        if (i + 1 < chars.size() && chars[i + 1] == '\n') continue;  // CR LF is one line break
        keysym = XK_Return;
      } else if (cp == '\t') {
        keysym = XK_Tab;
      } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
        continue;  // other control characters have no key and nothing to show
      } else {
        keysym = keysym_for(cp);
      }
      auto it = places_.find(keysym);
      strokes.push_back({keysym, it != places_.end() ? std::optional(it->second) : std::nullopt});
    }
    return strokes;
  }

  // Types the strokes in batches. Within a batch every character that is not
  // on the keymap has a spare key of its own (a level of a spare keycode,
  // plain or with Shift), mapped and synced before
  // the first press, so no keycode changes while a client may still be
  // reading events that use it: clients look keys up in the mapping of the
  // moment they read the event, and remapping one or two spares per character
  // was seen to lose characters that way. Between batches the client gets
  // time to catch up before spares change.
  Result<void> send(const std::vector<Stroke>& strokes, x11::ErrorTrap& trap) {
    std::size_t begin = 0;
    std::uint64_t presses = 0;
    while (begin < strokes.size()) {
      std::vector<bool> used(spares_.size(), false);
      std::vector<KeyCode> changed;
      std::vector<KeyPlace> places(strokes.size(), KeyPlace{0, false});
      std::size_t end = begin;
      for (; end < strokes.size(); ++end) {
        const Stroke& s = strokes[end];
        if (s.place) continue;
        std::optional<std::size_t> slot;
        for (std::size_t i = 0; i < spares_.size() && !slot; ++i) {
          if (spares_[i].keysym == s.keysym) slot = i;
        }
        if (!slot) {
          // An empty spare, else the one pressed longest ago.
          for (std::size_t i = 0; i < spares_.size(); ++i) {
            if (used[i]) continue;
            if (!slot || spares_[i].last_press < spares_[*slot].last_press) slot = i;
          }
          if (!slot) break;
          spares_[*slot].keysym = s.keysym;
          changed.push_back(spares_[*slot].keycode);
        }
        used[*slot] = true;
        spares_[*slot].last_press = ++presses;
        places[end] = KeyPlace{spares_[*slot].keycode, spares_[*slot].shifted};
      }
      if (begin > 0 && !changed.empty()) {
        XSync(display_, False);
        std::this_thread::sleep_for(kSettleDelay);
      }
      map_spares(std::move(changed));
      if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
      for (std::size_t i = begin; i < end; ++i) {
        const Stroke& s = strokes[i];
        tap(s.place ? *s.place : places[i]);
      }
      if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
      begin = end;
    }
    return {};
  }

  Result<void> load_keymap() {
    places_.clear();
    spares_.clear();
    int count = max_keycode_ - min_keycode_ + 1;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode_), count, &per);
    if (syms == nullptr) return fail("could not read the keyboard mapping");
    keysyms_per_keycode_ = per;
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    std::vector<KeyCode> spare_keycodes;
    for (int k = 0; k < count; ++k) {
      const KeySym* row = syms + static_cast<std::ptrdiff_t>(k) * per;
      auto keycode = static_cast<KeyCode>(min_keycode_ + k);
      bool empty = true;
      for (int l = 0; l < per; ++l) empty = empty && row[l] == NoSymbol;
      if (empty) {
        spare_keycodes.push_back(keycode);
        continue;
      }
      // Only the first group's two levels: plain and with Shift.
      if (per > 0 && row[0] != NoSymbol) places_.try_emplace(row[0], KeyPlace{keycode, false});
      if (per > 1 && row[1] != NoSymbol && shift != 0) places_.try_emplace(row[1], KeyPlace{keycode, true});
    }
    XFree(syms);
    shift_keycode_ = shift;
    // Highest keycodes first (no real keyboard sends those), and the plain
    // level of every spare before the shifted ones.
    std::reverse(spare_keycodes.begin(), spare_keycodes.end());
    for (KeyCode k : spare_keycodes) spares_.push_back({k, false, NoSymbol, 0});
    if (shift != 0 && per > 1) {
      for (KeyCode k : spare_keycodes) spares_.push_back({k, true, NoSymbol, 0});
    }
    return {};
  }

  // Sends the rows of the given spare keycodes as the slots now have them.
  // One request per run of neighbouring keycodes: the server rebuilds its
  // keymap and notifies every client for each request.
  void map_spares(std::vector<KeyCode> keycodes) {
    std::sort(keycodes.begin(), keycodes.end());
    keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
    const auto per = static_cast<std::size_t>(keysyms_per_keycode_);
    std::size_t i = 0;
    while (i < keycodes.size()) {
      std::size_t j = i + 1;
      while (j < keycodes.size() && keycodes[j] == keycodes[j - 1] + 1) ++j;
      std::vector<KeySym> rows((j - i) * per, NoSymbol);
      for (const auto& spare : spares_) {
        if (spare.keycode < keycodes[i] || spare.keycode > keycodes[j - 1]) continue;
        std::size_t level = spare.shifted ? 1 : 0;
        if (level < per) rows[(spare.keycode - keycodes[i]) * per + level] = spare.keysym;
      }
      XChangeKeyboardMapping(display_, keycodes[i], keysyms_per_keycode_, rows.data(), static_cast<int>(j - i));
      i = j;
    }
  }

  void clear_spares() {
    std::vector<KeyCode> changed;
    for (auto& spare : spares_) {
      if (spare.keysym != NoSymbol) changed.push_back(spare.keycode);
      spare.keysym = NoSymbol;
    }
    map_spares(std::move(changed));
  }

  void tap(KeyPlace place) {
    if (place.shift) XTestFakeKeyEvent(display_, shift_keycode_, True, CurrentTime);
    XTestFakeKeyEvent(display_, place.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, place.keycode, False, CurrentTime);
    if (place.shift) XTestFakeKeyEvent(display_, shift_keycode_, False, CurrentTime);
  }

  // One level of a spare keycode.
  struct Spare {
    KeyCode keycode;
    bool shifted;
    KeySym keysym;
    std::uint64_t last_press = 0;  // 0: empty, never pressed
  };

  static constexpr std::chrono::milliseconds kSettleDelay{150};

  Display* display_;
  int min_keycode_ = 0;
  int max_keycode_ = 0;
  int keysyms_per_keycode_ = 0;
  KeyCode shift_keycode_ = 0;
  std::unordered_map<KeySym, KeyPlace> places_;
  std::vector<Spare> spares_;
};

}  // namespace

Result<std::unique_ptr<Keyboard>> open_x11_keyboard() {
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return fail(fmt::format("cannot open display \"{}\"", name != nullptr ? name : ""));
  }
  auto keyboard = std::make_unique<X11Keyboard>(display);
  if (auto ok = keyboard->init(); !ok) return fail(ok.error());
  return std::unique_ptr<Keyboard>(std::move(keyboard));
}

}  // namespace murmo::platform
