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

#include "base/log.h"
#include "base/utf8.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_map_watch.h"
#include "platform/linux/x11_spare_keys.h"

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
  bool level3 = false;
};

// What one character of the text becomes: a key of the keymap, or a keysym
// that has to be put on a spare keycode first.
struct Stroke {
  KeySym keysym;
  std::optional<KeyPlace> place;
};

constexpr std::string_view kLogTarget = "murmo_desktop_lib::paste";
// How long a client may take to fetch a changed map before the typer gives up
// rather than change keys it may still look up.
constexpr std::chrono::seconds kCatchUpLimit{10};
constexpr std::chrono::milliseconds kRemapPause{150};

struct XkbMapFree {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbMap = std::unique_ptr<XkbDescRec, XkbMapFree>;

bool is_lock_key(KeySym keysym) {
  return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock ||
         keysym == XK_ISO_Lock || keysym == XK_ISO_Level3_Lock || keysym == XK_ISO_Level5_Lock;
}

// While it lives, the keyboard state does not change what a key types:
// modifier keys held down are released, locked and latched modifiers and
// groups are cleared. Afterwards everything is put back as it was. The
// requests travel with the key events, so each event has the state meant
// for it.
class NeutralState {
 public:
  explicit NeutralState(Display* display) : display_(display) {
    XkbGetState(display_, XkbUseCoreKbd, &state_);
    char down[32] = {};
    XQueryKeymap(display_, down);
    XModifierKeymap* modmap = XGetModifierMapping(display_);
    if (modmap != nullptr) {
      for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
        const KeyCode k = modmap->modifiermap[i];
        if (k == 0 || (down[k / 8] & (1 << (k % 8))) == 0) continue;
        if (is_lock_key(XkbKeycodeToKeysym(display_, k, 0, 0))) continue;
        if (std::find(held_.begin(), held_.end(), k) == held_.end()) held_.push_back(k);
      }
      XFreeModifiermap(modmap);
    }
    for (KeyCode k : held_) XTestFakeKeyEvent(display_, k, False, CurrentTime);
    if (state_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, state_.locked_mods, 0);
    if (state_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, state_.latched_mods, 0);
    if (state_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, 0);
    if (state_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
  }
  ~NeutralState() {
    if (state_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, state_.latched_group);
    if (state_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, state_.locked_group);
    if (state_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, state_.latched_mods, state_.latched_mods);
    if (state_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, state_.locked_mods, state_.locked_mods);
    for (KeyCode k : held_) XTestFakeKeyEvent(display_, k, True, CurrentTime);
    XSync(display_, False);
  }
  NeutralState(const NeutralState&) = delete;
  NeutralState& operator=(const NeutralState&) = delete;

 private:
  Display* display_;
  XkbStateRec state_{};
  std::vector<KeyCode> held_;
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
    int opcode = 0;
    major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &event_base, &error_base, &major, &minor)) {
      return fail("the X server has no XKEYBOARD extension");
    }
    return {};
  }

  Result<void> type_text(std::string_view text) override {
    auto decoded = decode_utf8(text);
    if (!decoded) return fail(decoded.error());

    auto& spares = x11::SpareKeys::shared();
    auto held = spares.lock();
    x11::ErrorTrap trap(display_);
    if (auto loaded = load_keymap(spares.levels(), spares.probe()); !loaded) return loaded;
    std::vector<Stroke> strokes = plan(*decoded);
    if (strokes.empty()) return {};
    bool off_keymap = false;
    for (const auto& s : strokes) off_keymap = off_keymap || !s.place;
    if (off_keymap && spares.levels().empty()) return fail("the keymap has no spare keycode for characters outside it");

    Result<void> result;
    {
      NeutralState neutral(display_);
      result = off_keymap ? send_with_spares(strokes, spares, trap) : send_on_keymap(strokes, trap);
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

  Result<void> send_on_keymap(const std::vector<Stroke>& strokes, x11::ErrorTrap& trap) {
    for (const auto& s : strokes) tap(*s.place);
    if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
    return {};
  }

  // Types the strokes in batches; within a batch every character that is not
  // on the keymap has a spare key of its own (a level of a spare keycode,
  // plain or with Shift), all mapped in one request before the first press.
  //
  // A client looks a key up with the map it fetched after the last mapping
  // notification it read, and it reads ahead: a notification that arrives
  // while it still holds unhandled key events applies to them too. Xlib
  // clients read only once their queue is empty (GDK looks keys up in
  // order), so once the focused client is seen (through RECORD) to fetch the
  // map after a request, every key event sent before that request will be
  // handled before the client reads anything sent later. Hence each batch
  // begins with a request (a change, else the same keysyms again), then a
  // press of the empty probe key (so that a client that fetches lazily
  // does), then waits for that fetch; and a batch never changes a key
  // pressed in the batch before it, whose events may share a read with it.
  // The text ends with the same round, so that the next text, or the
  // emptying of the spare keys, may change anything.
  Result<void> send_with_spares(const std::vector<Stroke>& strokes, x11::SpareKeys& spares, x11::ErrorTrap& trap) {
    auto& levels = spares.levels();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    auto started = x11::MapWatch::start(display_, focus);
    if (!started) return fail(started.error());
    std::unique_ptr<x11::MapWatch> watch = std::move(*started);

    // An earlier text whose client had not yet caught up when it ended.
    const auto first_deadline = std::chrono::steady_clock::now() + kCatchUpLimit;
    for (auto& earlier : spares.pending()) {
      if (!earlier->wait_caught_up(first_deadline)) {
        log::warn(kLogTarget, "keyboard: an earlier window did not take up the keyboard map");
      }
    }
    spares.pending().clear();
    spares.settled() = spares.batch();

    std::vector<KeyCode> keycodes;
    for (const auto& level : levels) keycodes.push_back(level.keycode);
    std::sort(keycodes.begin(), keycodes.end());
    const auto keycode_count =
        static_cast<std::size_t>(std::unique(keycodes.begin(), keycodes.end()) - keycodes.begin());
    // One mapping for the whole text when its characters fit: nothing then
    // changes while the client works through the text. Otherwise at most
    // half of the keycodes per batch, so that the next one has keys it may
    // change.
    std::size_t distinct = 0;
    {
      std::vector<KeySym> off;
      for (const auto& s : strokes) {
        if (!s.place) off.push_back(s.keysym);
      }
      std::sort(off.begin(), off.end());
      distinct = static_cast<std::size_t>(std::unique(off.begin(), off.end()) - off.begin());
    }
    const std::size_t keycode_budget =
        distinct <= levels.size() ? keycode_count : std::max<std::size_t>(1, keycode_count / 2);

    std::size_t begin = 0;
    while (begin < strokes.size()) {
      const std::uint64_t batch = spares.next_batch();
      std::vector<bool> used(levels.size(), false);
      std::vector<KeyCode> changed;
      std::vector<KeyPlace> places(strokes.size(), KeyPlace{0, false});
      auto changeable = [&](std::size_t i) {
        if (used[i]) return false;
        // Neither level of a keycode pressed in the batch before, unless
        // that batch is known to be read.
        for (std::size_t j = 0; j < levels.size(); ++j) {
          if (levels[j].keycode != levels[i].keycode) continue;
          if (levels[j].batch + 1 >= batch && levels[j].batch > spares.settled() && !used[j]) return false;
        }
        return true;
      };
      std::size_t keycodes_used = 0;
      std::size_t end = begin;
      for (; end < strokes.size(); ++end) {
        const Stroke& s = strokes[end];
        if (s.place) continue;
        std::optional<std::size_t> slot;
        for (std::size_t i = 0; i < levels.size() && !slot; ++i) {
          if (levels[i].keysym == s.keysym) slot = i;
        }
        auto adds_keycode = [&](std::size_t i) {
          for (std::size_t j = 0; j < levels.size(); ++j) {
            if (used[j] && levels[j].keycode == levels[i].keycode) return false;
          }
          return true;
        };
        if (slot && !used[*slot] && adds_keycode(*slot) && keycodes_used >= keycode_budget) break;
        if (!slot) {
          // An empty level, else the one pressed longest ago.
          for (std::size_t i = 0; i < levels.size(); ++i) {
            if (!changeable(i) || (adds_keycode(i) && keycodes_used >= keycode_budget)) continue;
            if (!slot || levels[i].last_use < levels[*slot].last_use) slot = i;
          }
          if (!slot) break;
          levels[*slot].keysym = s.keysym;
          changed.push_back(levels[*slot].keycode);
        }
        if (!used[*slot] && adds_keycode(*slot)) ++keycodes_used;
        used[*slot] = true;
        const int level = levels[*slot].level;
        places[end] = KeyPlace{levels[*slot].keycode, (level & 1) != 0, (level & 2) != 0};
      }
      if (end == begin) return fail("the keymap has too few spare keycodes for this text");
      for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!used[i]) continue;
        levels[i].last_use = spares.next_use();
        levels[i].batch = batch;
      }
      if (batch > spares.settled() + 1) {
        // Keys of earlier batches of this text: seeing the client fetch the
        // map after them is not yet proof that it has looked them all up
        // (xterm and GTK were both seen to lag further), so a text with
        // more distinct characters than the spare keys hold still gives
        // the client a moment before keys change.
        if (auto ok = catch_up(*watch, {}, levels, spares.probe(), trap); !ok) return ok;
        std::this_thread::sleep_for(kRemapPause);
      }
      if (auto ok = catch_up(*watch, std::move(changed), levels, spares.probe(), trap); !ok) return ok;
      for (std::size_t i = begin; i < end; ++i) {
        const Stroke& s = strokes[i];
        tap(s.place ? *s.place : places[i]);
      }
      begin = end;
    }
    // The closing round; its fetch may come after the text returns.
    send_round(*watch, {}, levels, spares.probe());
    if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
    if (!watch->caught_up()) {
      spares.pending().push_back(std::move(watch));
    } else {
      spares.settled() = spares.batch();
    }
    return {};
  }

  // Sends the keysyms of `changed` (else of one spare key, unchanged) and a
  // press of the probe key.
  void send_round(x11::MapWatch& watch, std::vector<KeyCode> changed, const std::vector<x11::SpareLevel>& levels,
                  KeyCode probe) {
    if (changed.empty() && !levels.empty()) changed.push_back(levels.front().keycode);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (KeyCode k : changed) x11::put_spare_levels(xkb_.get(), levels, k, spare_type_, type_levels_);
    x11::send_key_syms(display_, xkb_.get(), changed);
    watch.sent_change();
    if (probe != 0) tap(KeyPlace{probe, false});
  }

  Result<void> catch_up(x11::MapWatch& watch, std::vector<KeyCode> changed, const std::vector<x11::SpareLevel>& levels,
                        KeyCode probe, x11::ErrorTrap& trap) {
    send_round(watch, std::move(changed), levels, probe);
    if (auto err = trap.sync()) return fail(fmt::format("X error: {}", err->text));
    if (!watch.wait_caught_up(std::chrono::steady_clock::now() + kCatchUpLimit)) {
      return fail("the focused window did not take up the changed keyboard map in time");
    }
    return {};
  }

  Result<void> load_keymap(std::vector<x11::SpareLevel>& levels, KeyCode& probe_) {
    places_.clear();
    xkb_.reset(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!xkb_) return fail("could not read the keyboard mapping");
    find_spare_type();
    x11::reconcile_spare_levels(xkb_.get(), levels, probe_, spare_width_);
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

  // Four levels per spare key (plain, Shift, third level, both) when the
  // keymap has a third-level key and the four-level key type that goes with
  // it; otherwise two.
  void find_spare_type() {
    spare_type_ = XkbTwoLevelIndex;
    spare_width_ = 2;
    type_levels_ = 2;
    level3_keycode_ = 0;
    unsigned level3_mods = 0;
    for (int k = xkb_->min_key_code; k <= xkb_->max_key_code && level3_keycode_ == 0; ++k) {
      const auto keycode = static_cast<KeyCode>(k);
      if (XkbKeyNumGroups(xkb_.get(), keycode) == 0 ||
          XkbKeySymEntry(xkb_.get(), keycode, 0, 0) != XK_ISO_Level3_Shift) {
        continue;
      }
      if (xkb_->map->modmap == nullptr || xkb_->map->modmap[keycode] == 0) continue;
      level3_keycode_ = keycode;
      level3_mods = xkb_->map->modmap[keycode];
    }
    if (level3_keycode_ == 0) return;
    // The smallest key type whose levels are the ones these presses choose
    // (the keymap's FOUR_LEVEL, usually).
    for (int t = 0; t < xkb_->map->num_types; ++t) {
      const XkbKeyTypeRec& type = xkb_->map->types[t];
      if (type.num_levels < 4 || (spare_width_ == 4 && type.num_levels >= type_levels_)) continue;
      auto level_for = [&](unsigned mods) {
        for (int e = 0; e < type.map_count; ++e) {
          if (type.map[e].active && type.map[e].mods.mask == mods) return static_cast<int>(type.map[e].level);
        }
        return (mods & type.mods.mask) == 0 ? 0 : -1;
      };
      if (level_for(0) == 0 && level_for(ShiftMask) == 1 && level_for(level3_mods) == 2 &&
          level_for(ShiftMask | level3_mods) == 3) {
        spare_type_ = t;
        spare_width_ = 4;
        type_levels_ = type.num_levels;
      }
    }
  }

  void tap(KeyPlace place) {
    if (place.level3) XTestFakeKeyEvent(display_, level3_keycode_, True, CurrentTime);
    if (place.shift) XTestFakeKeyEvent(display_, shift_keycode_, True, CurrentTime);
    XTestFakeKeyEvent(display_, place.keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, place.keycode, False, CurrentTime);
    if (place.shift) XTestFakeKeyEvent(display_, shift_keycode_, False, CurrentTime);
    if (place.level3) XTestFakeKeyEvent(display_, level3_keycode_, False, CurrentTime);
  }

  Display* display_;
  XkbMap xkb_;
  KeyCode shift_keycode_ = 0;
  KeyCode level3_keycode_ = 0;
  int spare_type_ = XkbTwoLevelIndex;
  int spare_width_ = 2;  // levels used per spare key
  int type_levels_ = 2;  // levels of its key type
  std::unordered_map<KeySym, KeyPlace> places_;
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
