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
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/log_targets.h"
#include "base/thread_check.h"
#include "base/utf8.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_key_state.h"
#include "platform/linux/x11_map_watch.h"
#include "platform/linux/x11_ptr.h"
#include "platform/linux/x11_spare_keys.h"
#include "platform/linux/x11_spare_type.h"

namespace murmo::platform {
namespace {

// Decodes UTF-8 into code points; a failure names the offending byte offset.
Result<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = base::utf8::sequence_length(text.substr(i));
    if (len == 0) return fail(fmt::format("invalid UTF-8 at byte {}", i));
    out.push_back(base::utf8::code_point(text.substr(i, len)));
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
  bool level3 = false;
  bool num_lock = false;  // with Num Lock locked
  int group = 0;
};

// What one character of the text becomes: a key of the keymap, or a keysym
// that has to be put on a spare keycode first.
struct Stroke {
  KeySym keysym;
  std::optional<KeyPlace> place;
};

// How long a client may take to fetch a changed map before the typer gives up
// rather than change keys it may still look up.
constexpr std::chrono::seconds kCatchUpLimit{10};
// How long the typer waits for a client that no answer can be expected from:
// one not seen to answer a change yet (it may not look keys up through the
// keymap at all, or fetch it in a way that proves nothing, as plain Xlib
// programs often do) before it gives up on it.
constexpr std::chrono::seconds kFirstFetchLimit{2};

// Taps between flushes of the request buffer: few enough that Xlib never
// flushes on its own between a key's press and its release.
constexpr int kTapsPerFlush = 16;

class X11Keyboard final : public Keyboard {
 public:
  X11Keyboard(XDisplayPtr display, std::function<void()> after_press)
      : owned_display_(std::move(display)), display_(owned_display_.get()), after_press_(std::move(after_press)) {}

  Result<void> init() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      return fail("the X server has no XTEST extension");
    }
    int opcode = 0;
    major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &event_base, &error_base, &major, &minor)) {
      return fail("the X server has no XKEYBOARD extension");
    }
    return {};
  }

  ~X11Keyboard() override { MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread()); }

  Result<void> type_text(std::string_view text) override {
    MURMO_DCHECK_ON_THREAD(owner_thread_.called_on_valid_thread());
    auto decoded = decode_utf8(text);
    if (!decoded) return std::unexpected(decoded.error());

    auto& spares = x11::SpareKeys::shared();
    auto held = spares.lock();
    x11::ErrorTrap trap(display_);
    if (auto loaded = load_keymap(spares); !loaded) return loaded;
    std::vector<Stroke> strokes = plan(*decoded);
    if (strokes.empty()) return {};
    bool off_keymap = false;
    for (const auto& s : strokes) off_keymap = off_keymap || !s.place;
    const bool no_spare =
        std::none_of(spares.levels().begin(), spares.levels().end(), [](auto& l) { return !l.retired; });
    if (off_keymap && no_spare) return fail("the keymap has no spare keycode for characters outside it");

    Result<void> result;
    {
      x11::NeutralState neutral(display_);
      x11::RepeatOff no_repeat(display_, keys_pressed(strokes, spares));
      no_repeat_ = &no_repeat;
      taps_ = 0;
      result = off_keymap ? send_with_spares(strokes, spares, trap) : send_on_keymap(strokes, trap);
      no_repeat_ = nullptr;
    }
    if (off_keymap) spares.typed(DisplayString(display_));
    if (auto err = trap.sync(); err && result) return fail(fmt::format("X error: {}", err->text));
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

  // Every key a text may press: its keys on the keymap, the modifiers that
  // choose levels, the spare keys and the probe.
  std::vector<KeyCode> keys_pressed(const std::vector<Stroke>& strokes, x11::SpareKeys& spares) const {
    std::vector<KeyCode> keys;
    bool off_keymap = false;
    for (const auto& s : strokes) {
      if (s.place) keys.push_back(s.place->keycode);
      off_keymap = off_keymap || !s.place;
    }
    if (shift_keycode_ != 0) keys.push_back(shift_keycode_);
    if (level3_keycode_ != 0) keys.push_back(level3_keycode_);
    if (off_keymap) {
      for (const auto& level : spares.levels()) {
        if (!level.retired) keys.push_back(level.keycode);
      }
      if (spares.probe() != 0) keys.push_back(spares.probe());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  }

  Result<void> send_on_keymap(const std::vector<Stroke>& strokes, x11::ErrorTrap& trap) {
    for (const auto& s : strokes) tap(*s.place);
    if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
    return {};
  }

  // Types the strokes with the characters that are not on the keymap on
  // spare keys. When they fit (18 keycodes x 4 groups x 8 levels on Xvfb's
  // keymap), one change maps them all before the first press and nothing
  // changes until the text is done: a client reads the notification of the
  // change before the key events sent after it, however late it reads.
  //
  // A text with more distinct characters is typed in batches on the lower
  // and the upper spare keycodes in turn, so that a batch never changes a
  // key the batch before it used. No change goes out before the focused
  // client has answered the one before it (seen through RECORD; how a fetch
  // answers a change depends on the client, see MapWatch), instead of the
  // typer waiting a fixed time: changes and answers alternate strictly, so
  // each answer is to the latest change, and a client that counts several
  // notifications as one (Xt skips those older than its last fetch) cannot
  // answer a later change with an earlier fetch. The server hands XTest
  // events on as it handles each request, so the notification reaches the
  // client after every key event sent before it; a client that answers it
  // in order with its key events has then looked up every key of the batch
  // two back, the keys the next change reuses. Xlib also fetches lazily, at
  // the first lookup after it has read a notification, which may be of a key
  // event from before it (it reads ahead): such fetches prove nothing.
  //
  // The text returns once its keys are sent; the watch then owes a closing
  // round (MapWatch::close_on), so that the next text, or the emptying of
  // the spare keys, can wait for the client to have read every key of it.
  Result<void> send_with_spares(const std::vector<Stroke>& strokes, x11::SpareKeys& spares, x11::ErrorTrap& trap) {
    auto& levels = spares.levels();
    auto started = x11::MapWatch::start(display_, x11::MapWatch::key_window(display_));
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<x11::MapWatch> watch = std::move(*started);

    // An earlier text whose client had not yet caught up when it ended.
    const auto first_deadline = std::chrono::steady_clock::now() + kCatchUpLimit;
    const auto unknown_deadline = std::chrono::steady_clock::now() + kFirstFetchLimit;
    for (auto& earlier : spares.take_parked()) {
      if (!earlier->wait_caught_up(earlier->answers() ? first_deadline : unknown_deadline)) {
        base::log::warn(base::log::target::kPaste, "keyboard: an earlier window did not take up the keyboard map");
      }
      spares.remember(*earlier);
    }
    spares.expect_known(*watch);

    std::vector<KeyCode> keycodes;
    std::size_t usable = 0;
    for (const auto& level : levels) {
      if (level.retired) continue;
      keycodes.push_back(level.keycode);
      ++usable;
    }
    std::sort(keycodes.begin(), keycodes.end());
    keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
    std::vector<KeySym> distinct;
    for (const auto& s : strokes) {
      if (!s.place) distinct.push_back(s.keysym);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const bool one_mapping = distinct.size() <= usable;
    // The lower and the upper spare keycodes: the keys of two changes in a
    // row never overlap, which is how a fetch tells which change it takes up.
    auto half_of = [&](KeyCode keycode) {
      const auto at = std::lower_bound(keycodes.begin(), keycodes.end(), keycode) - keycodes.begin();
      return 2 * static_cast<std::size_t>(at) < keycodes.size() ? 0 : 1;
    };
    auto key_of_half = [&](int half) { return half == 0 ? keycodes.front() : keycodes.back(); };
    if (!one_mapping && keycodes.size() < 2) return fail("the keymap has too few spare keycodes for this text");

    cur_group_ = 0;
    cur_num_lock_ = false;
    bool reader = true;     // until the client is seen not to fetch at all
    bool unproven = false;  // a change of this text not yet answered by a fetch
    std::size_t begin = 0;
    for (int batch = 0; begin < strokes.size(); ++batch) {
      const int half = batch % 2;
      // What the server has on the keys until this batch's change goes out.
      const std::vector<x11::SpareLevel> sent = levels;
      auto ours = [&](std::size_t i) {
        return !levels[i].retired && (one_mapping || half_of(levels[i].keycode) == half);
      };
      std::vector<bool> used(levels.size(), false);
      if (one_mapping) {
        // What is already on the keys stays there.
        for (std::size_t i = 0; i < levels.size(); ++i) {
          used[i] = std::binary_search(distinct.begin(), distinct.end(), levels[i].keysym);
        }
      }
      std::vector<KeyCode> changed;
      std::vector<KeyPlace> places(strokes.size(), KeyPlace{0, false});
      std::size_t end = begin;
      for (; end < strokes.size(); ++end) {
        const Stroke& s = strokes[end];
        if (s.place) continue;
        std::optional<std::size_t> slot;
        for (std::size_t i = 0; i < levels.size() && !slot; ++i) {
          if (ours(i) && levels[i].keysym == s.keysym) slot = i;
        }
        if (!slot) {
          // An empty level, else the one pressed longest ago.
          for (std::size_t i = 0; i < levels.size(); ++i) {
            if (used[i] || !ours(i)) continue;
            if (!slot || levels[i].last_use < levels[*slot].last_use) slot = i;
          }
          if (!slot) break;
          levels[*slot].keysym = s.keysym;
          changed.push_back(levels[*slot].keycode);
        }
        used[*slot] = true;
        levels[*slot].last_use = spares.next_use();
        places[end] = place_of(levels[*slot]);
      }
      if (end == begin) return fail("the keymap has too few spare keycodes for this text");
      // A later batch that changes nothing still sends a change (of nothing):
      // the next batch's wait is for a fetch after this batch's change, which
      // must come after the keys of the batch before, the ones it reuses.
      if (!changed.empty() || (!one_mapping && batch > 0)) {
        if (unproven) {
          if (auto ok = wait_for_fetch(*watch, reader, trap); !ok) {
            levels = sent;  // so that the keys are emptied of what they do hold
            return ok;
          }
        }
        send_change(*watch, std::move(changed), key_of_half(one_mapping ? 0 : half));
        unproven = true;
      }
      for (std::size_t i = begin; i < end; ++i) {
        const Stroke& s = strokes[i];
        tap(s.place ? *s.place : places[i]);
      }
      begin = end;
    }
    select(0, false);
    if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
    // The text returns here. The proof that the client has read every key
    // (a change of nothing on a key outside the last change, answered) is
    // waited for before the keys change again: by the next text, or before
    // the spare keys are emptied.
    const KeyCode probe = spares.probe();
    const bool probe_apart = probe != 0 && (probe < keycodes.front() || probe > keycodes.back());
    watch->close_on(probe_apart ? probe : key_of_half(1), probe_apart);
    spares.remember(*watch);
    if (!watch->caught_up()) spares.park(std::move(watch));
    return {};
  }

  KeyPlace place_of(const x11::SpareLevel& level) const {
    return KeyPlace{level.keycode, (level.level & 1) != 0, (level.level & 2) != 0, (level.level & 4) != 0, level.group};
  }

  // Sends the keysyms of `changed` (else of `otherwise`, unchanged).
  void send_change(x11::MapWatch& watch, std::vector<KeyCode> changed, KeyCode otherwise) {
    const auto& levels = x11::SpareKeys::shared().levels();
    if (changed.empty()) changed.push_back(otherwise);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (KeyCode k : changed) x11::put_spare_levels(xkb_.get(), levels, k, spare_type_, spare_width_);
    x11::send_key_syms(display_, xkb_.get(), changed);
    if (no_repeat_ != nullptr) no_repeat_->again();
    watch.sent_change();
  }

  // Waits until the focused client has answered the latest change. A client
  // that has fetched the map but given no answer in time stops the text
  // before a key it may still read changes; one that has not fetched it at
  // all does not look keys up through it (or is gone): it is not waited for
  // again.
  Result<void> wait_for_fetch(x11::MapWatch& watch, bool& reader, x11::ErrorTrap& trap) {
    if (!reader) return {};
    if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
    const auto now = std::chrono::steady_clock::now();
    if (watch.wait_caught_up(now + (watch.answers() ? kCatchUpLimit : kFirstFetchLimit))) return {};
    if (watch.ever_fetched()) return fail("the focused window did not take up the changed keyboard map in time");
    base::log::warn(base::log::target::kPaste,
                    "keyboard: the focused window does not fetch the keyboard map; typing on without waiting");
    reader = false;
    return {};
  }

  Result<void> load_keymap(x11::SpareKeys& spares) {
    auto& levels = spares.levels();
    KeyCode& probe_ = spares.probe();
    places_.clear();
    xkb_.reset(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!xkb_) return fail("could not read the keyboard mapping");
    find_spare_type();
    const std::vector<x11::GrabbedKey> grabbed = spares.grabbed();
    x11::reconcile_spare_levels(xkb_.get(), levels, probe_, spare_width_, grabbed);
    shift_keycode_ = 0;
    std::vector<bool> spare(256, false);
    for (const auto& level : levels) spare[level.keycode] = true;
    if (probe_ != 0) spare[probe_] = true;
    for (int k = xkb_->min_key_code; k <= xkb_->max_key_code; ++k) {
      const auto keycode = static_cast<KeyCode>(k);
      if (spare[keycode]) continue;
      // What a client reads from the key in the first group, plain and with
      // Shift (the state is neutral while typing).
      for (unsigned mods : {0u, static_cast<unsigned>(ShiftMask)}) {
        unsigned consumed = 0;
        KeySym keysym = NoSymbol;
        if (!XkbTranslateKeyCode(xkb_.get(), keycode, mods, &consumed, &keysym) || keysym == NoSymbol) continue;
        if (mods != 0 && (consumed & ShiftMask) == 0) continue;
        // Pressed so, the key would be a chord of ours: its character goes on a spare key instead.
        const x11::GrabbedKey press{keycode, mods};
        if (std::find(grabbed.begin(), grabbed.end(), press) != grabbed.end()) continue;
        places_.try_emplace(keysym, KeyPlace{keycode, mods != 0});
        if (keysym == XK_Shift_L && mods == 0 && shift_keycode_ == 0) shift_keycode_ = keycode;
      }
    }
    if (shift_keycode_ == 0) {
      // Without a Shift key only the plain levels can be typed.
      for (auto it = places_.begin(); it != places_.end();) it = it->second.shift ? places_.erase(it) : std::next(it);
      levels.erase(std::remove_if(levels.begin(), levels.end(), [](const auto& l) { return l.level != 0; }),
                   levels.end());
    }
    return {};
  }

  void find_spare_type() {
    const x11::SpareType found = x11::find_spare_type(xkb_.get());
    spare_type_ = found.type;
    spare_width_ = found.width;
    level3_keycode_ = found.level3_keycode;
    num_lock_mods_ = found.num_lock_mods;
  }

  // Sets the group and Num Lock the next key is read with; the requests
  // travel with the key events, so each event carries the state meant for it.
  void select(int group, bool num_lock) {
    if (group != cur_group_) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(group));
    if (num_lock != cur_num_lock_) {
      XkbLockModifiers(display_, XkbUseCoreKbd, num_lock_mods_, num_lock ? num_lock_mods_ : 0);
    }
    cur_group_ = group;
    cur_num_lock_ = num_lock;
  }

  void tap(KeyPlace place) {
    if (taps_++ % kTapsPerFlush == 0) XFlush(display_);
    select(place.group, place.num_lock);
    if (place.level3) XTestFakeKeyEvent(display_, level3_keycode_, True, CurrentTime);
    if (place.shift) XTestFakeKeyEvent(display_, shift_keycode_, True, CurrentTime);
    XTestFakeKeyEvent(display_, place.keycode, True, CurrentTime);
    if (after_press_) {
      XFlush(display_);
      after_press_();
    }
    XTestFakeKeyEvent(display_, place.keycode, False, CurrentTime);
    if (place.shift) XTestFakeKeyEvent(display_, shift_keycode_, False, CurrentTime);
    if (place.level3) XTestFakeKeyEvent(display_, level3_keycode_, False, CurrentTime);
  }

  base::ThreadChecker owner_thread_;
  XDisplayPtr owned_display_;  // closed last, after everything that uses it
  Display* display_;
  std::function<void()> after_press_;
  unsigned taps_ = 0;
  x11::RepeatOff* no_repeat_ = nullptr;  // while a text is typed
  XkbKeyboardPtr xkb_;
  KeyCode shift_keycode_ = 0;
  KeyCode level3_keycode_ = 0;
  int spare_type_ = XkbTwoLevelIndex;
  int spare_width_ = 2;  // levels per group of a spare key
  unsigned num_lock_mods_ = 0;
  int cur_group_ = 0;  // group and Num Lock as the typer has set them
  bool cur_num_lock_ = false;
  std::unordered_map<KeySym, KeyPlace> places_;
};

}  // namespace

Result<std::unique_ptr<Keyboard>> open_x11_keyboard() {
  return open_x11_keyboard_holding_keys({});
}

Result<std::unique_ptr<Keyboard>> open_x11_keyboard_holding_keys(std::function<void()> after_press) {
  const char* name = std::getenv("DISPLAY");
  XDisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    return fail(fmt::format("cannot open display \"{}\"", name != nullptr ? name : ""));
  }
  auto keyboard = std::make_unique<X11Keyboard>(std::move(display), std::move(after_press));
  if (auto ok = keyboard->init(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<Keyboard>(std::move(keyboard));
}

}  // namespace murmo::platform
