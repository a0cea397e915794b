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

// The keys a chord can end in, by their position on a US keyboard.
enum class Key : std::uint8_t {
  // clang-format off
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Backquote, Backslash, BracketLeft, BracketRight, Comma, Equal, Minus, Period, Quote, Semicolon, Slash,
  Backspace, CapsLock, Enter, Space, Tab, Delete, Insert,
  Home, End, PageUp, PageDown, ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Escape, PrintScreen, ScrollLock, Pause, NumLock,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadMultiply, NumpadSubtract,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  AudioVolumeUp, AudioVolumeDown, AudioVolumeMute,
  MediaPlay, MediaPause, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
  // clang-format on
};
inline constexpr int kKeyCount = static_cast<int>(Key::MediaTrackPrevious) + 1;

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
