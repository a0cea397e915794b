// Global hot keys: a chord of modifiers and one key, grabbed for the whole
// desktop, reported on each press and each release. Callable from any thread:
// registration runs on the service's own thread while the caller waits; the
// handlers are called on that thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace murmo::platform {

namespace modifier {
inline constexpr std::uint8_t kAlt = 1;
inline constexpr std::uint8_t kCtrl = 2;
inline constexpr std::uint8_t kShift = 4;
inline constexpr std::uint8_t kSuper = 8;  // the Windows key
}  // namespace modifier

// The keys a chord can end in, by their position on a US keyboard; each name is
// the key's name in chord texts. The one list of keys: the enum and the names
// below come from it, the X keysyms and the grammar's spellings are keyed by it.
// clang-format off
#define MURMO_HOTKEY_KEYS(KEY) \
  KEY(KeyA) KEY(KeyB) KEY(KeyC) KEY(KeyD) KEY(KeyE) KEY(KeyF) KEY(KeyG) KEY(KeyH) KEY(KeyI) KEY(KeyJ) KEY(KeyK) \
  KEY(KeyL) KEY(KeyM) KEY(KeyN) KEY(KeyO) KEY(KeyP) KEY(KeyQ) KEY(KeyR) KEY(KeyS) KEY(KeyT) KEY(KeyU) KEY(KeyV) \
  KEY(KeyW) KEY(KeyX) KEY(KeyY) KEY(KeyZ) \
  KEY(Digit0) KEY(Digit1) KEY(Digit2) KEY(Digit3) KEY(Digit4) \
  KEY(Digit5) KEY(Digit6) KEY(Digit7) KEY(Digit8) KEY(Digit9) \
  KEY(Backquote) KEY(Backslash) KEY(BracketLeft) KEY(BracketRight) KEY(Comma) KEY(Equal) KEY(Minus) \
  KEY(Period) KEY(Quote) KEY(Semicolon) KEY(Slash) \
  KEY(Backspace) KEY(CapsLock) KEY(Enter) KEY(Space) KEY(Tab) KEY(Delete) KEY(Insert) \
  KEY(Home) KEY(End) KEY(PageUp) KEY(PageDown) KEY(ArrowUp) KEY(ArrowDown) KEY(ArrowLeft) KEY(ArrowRight) \
  KEY(Escape) KEY(PrintScreen) KEY(ScrollLock) KEY(Pause) KEY(NumLock) \
  KEY(Numpad0) KEY(Numpad1) KEY(Numpad2) KEY(Numpad3) KEY(Numpad4) \
  KEY(Numpad5) KEY(Numpad6) KEY(Numpad7) KEY(Numpad8) KEY(Numpad9) \
  KEY(NumpadAdd) KEY(NumpadDecimal) KEY(NumpadDivide) KEY(NumpadEnter) KEY(NumpadEqual) KEY(NumpadMultiply) \
  KEY(NumpadSubtract) \
  KEY(F1) KEY(F2) KEY(F3) KEY(F4) KEY(F5) KEY(F6) KEY(F7) KEY(F8) KEY(F9) KEY(F10) KEY(F11) KEY(F12) \
  KEY(F13) KEY(F14) KEY(F15) KEY(F16) KEY(F17) KEY(F18) KEY(F19) KEY(F20) KEY(F21) KEY(F22) KEY(F23) KEY(F24) \
  KEY(AudioVolumeUp) KEY(AudioVolumeDown) KEY(AudioVolumeMute) \
  KEY(MediaPlay) KEY(MediaPause) KEY(MediaPlayPause) KEY(MediaStop) KEY(MediaTrackNext) KEY(MediaTrackPrevious)
// clang-format on

#define MURMO_HOTKEY_ENUMERATOR(name) name,
#define MURMO_HOTKEY_ONE(name) +1
enum class Key : std::uint8_t { MURMO_HOTKEY_KEYS(MURMO_HOTKEY_ENUMERATOR) };
inline constexpr int kKeyCount = 0 MURMO_HOTKEY_KEYS(MURMO_HOTKEY_ONE);
#undef MURMO_HOTKEY_ONE
#undef MURMO_HOTKEY_ENUMERATOR

// The key `n` places after `first` in the list: runs such as KeyA..KeyZ, F1..F24.
constexpr Key key_after(Key first, int n) {
  return static_cast<Key>(static_cast<int>(first) + n);
}

// "KeyA", "Semicolon", "F13".
std::string_view key_name(Key key);

struct Chord {
  std::uint8_t modifiers = 0;  // modifier::k* bits
  Key key = Key::KeyA;
  bool operator==(const Chord&) const = default;
};

// "Ctrl+Shift+Semicolon": how the service names a chord in its messages.
std::string describe_chord(const Chord& chord);

enum class KeyEdge : std::uint8_t { Pressed, Released };
// For diagnostics only: "Pressed", "Released".
std::string_view log_form(KeyEdge edge);

class GlobalHotkeys {
 public:
  using Handler = std::function<void(KeyEdge)>;
  virtual ~GlobalHotkeys() = default;

  // Grabs the chord and reports its presses and releases to `handler`; a held
  // chord is not repeated. Fails with "HotKey already registered: <chord>"
  // when another program holds it.
  virtual Result<void> register_chord(const Chord& chord, Handler handler) = 0;
  virtual Result<void> unregister_chord(const Chord& chord) = 0;
};

}  // namespace murmo::platform
