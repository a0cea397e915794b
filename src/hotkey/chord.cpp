#include "hotkey/chord.h"

#include <fmt/format.h>

#include <cctype>

#include "base/build_config.h"

namespace murmo::hotkey {
namespace {

using platform::Key;

Key offset(Key first, int i) {
  return static_cast<Key>(static_cast<int>(first) + i);
}

std::vector<KeyName> build_key_names() {
  std::vector<KeyName> names;
  auto add = [&](std::string name, Key key) { names.push_back({std::move(name), key}); };
  for (int i = 0; i < 26; ++i) {
    std::string letter(1, static_cast<char>('A' + i));
    add(letter, offset(Key::KeyA, i));
    add("KEY" + letter, offset(Key::KeyA, i));
  }
  for (int i = 0; i < 10; ++i) {
    std::string digit(1, static_cast<char>('0' + i));
    add(digit, offset(Key::Digit0, i));
    add("DIGIT" + digit, offset(Key::Digit0, i));
  }
  const std::pair<const char*, Key> fixed[] = {
      {"`", Key::Backquote},
      {"BACKQUOTE", Key::Backquote},
      {"\\", Key::Backslash},
      {"BACKSLASH", Key::Backslash},
      {"[", Key::BracketLeft},
      {"BRACKETLEFT", Key::BracketLeft},
      {"]", Key::BracketRight},
      {"BRACKETRIGHT", Key::BracketRight},
      {",", Key::Comma},
      {"COMMA", Key::Comma},
      {"=", Key::Equal},
      {"EQUAL", Key::Equal},
      {"-", Key::Minus},
      {"MINUS", Key::Minus},
      {".", Key::Period},
      {"PERIOD", Key::Period},
      {"'", Key::Quote},
      {"QUOTE", Key::Quote},
      {";", Key::Semicolon},
      {"SEMICOLON", Key::Semicolon},
      {"/", Key::Slash},
      {"SLASH", Key::Slash},
      {"BACKSPACE", Key::Backspace},
      {"CAPSLOCK", Key::CapsLock},
      {"ENTER", Key::Enter},
      {"SPACE", Key::Space},
      {"TAB", Key::Tab},
      {"DELETE", Key::Delete},
      {"INSERT", Key::Insert},
      {"HOME", Key::Home},
      {"END", Key::End},
      {"PAGEUP", Key::PageUp},
      {"PAGEDOWN", Key::PageDown},
      {"UP", Key::ArrowUp},
      {"ARROWUP", Key::ArrowUp},
      {"DOWN", Key::ArrowDown},
      {"ARROWDOWN", Key::ArrowDown},
      {"LEFT", Key::ArrowLeft},
      {"ARROWLEFT", Key::ArrowLeft},
      {"RIGHT", Key::ArrowRight},
      {"ARROWRIGHT", Key::ArrowRight},
      {"ESC", Key::Escape},
      {"ESCAPE", Key::Escape},
      {"PRINTSCREEN", Key::PrintScreen},
      {"SCROLLLOCK", Key::ScrollLock},
      {"PAUSE", Key::Pause},
      {"PAUSEBREAK", Key::Pause},
      {"NUMLOCK", Key::NumLock},
      {"NUMADD", Key::NumpadAdd},
      {"NUMPLUS", Key::NumpadAdd},
      {"NUMPADADD", Key::NumpadAdd},
      {"NUMPADPLUS", Key::NumpadAdd},
      {"NUMDECIMAL", Key::NumpadDecimal},
      {"NUMPADDECIMAL", Key::NumpadDecimal},
      {"NUMDIVIDE", Key::NumpadDivide},
      {"NUMPADDIVIDE", Key::NumpadDivide},
      {"NUMENTER", Key::NumpadEnter},
      {"NUMPADENTER", Key::NumpadEnter},
      {"NUMEQUAL", Key::NumpadEqual},
      {"NUMPADEQUAL", Key::NumpadEqual},
      {"NUMMULTIPLY", Key::NumpadMultiply},
      {"NUMPADMULTIPLY", Key::NumpadMultiply},
      {"NUMSUBTRACT", Key::NumpadSubtract},
      {"NUMPADSUBTRACT", Key::NumpadSubtract},
      {"VOLUMEUP", Key::AudioVolumeUp},
      {"AUDIOVOLUMEUP", Key::AudioVolumeUp},
      {"VOLUMEDOWN", Key::AudioVolumeDown},
      {"AUDIOVOLUMEDOWN", Key::AudioVolumeDown},
      {"VOLUMEMUTE", Key::AudioVolumeMute},
      {"AUDIOVOLUMEMUTE", Key::AudioVolumeMute},
      {"MEDIAPLAY", Key::MediaPlay},
      {"MEDIAPAUSE", Key::MediaPause},
      {"MEDIAPLAYPAUSE", Key::MediaPlayPause},
      {"MEDIASTOP", Key::MediaStop},
      {"MEDIATRACKNEXT", Key::MediaTrackNext},
      {"MEDIATRACKPREV", Key::MediaTrackPrevious},
      {"MEDIATRACKPREVIOUS", Key::MediaTrackPrevious},
  };
  for (const auto& [name, key] : fixed) add(name, key);
  for (int i = 0; i < 10; ++i) {
    add(fmt::format("NUM{}", i), offset(Key::Numpad0, i));
    add(fmt::format("NUMPAD{}", i), offset(Key::Numpad0, i));
  }
  for (int i = 0; i < 24; ++i) add(fmt::format("F{}", i + 1), offset(Key::F1, i));
  return names;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string unrecognised(std::string_view token) {
  return fmt::format(
      "Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it should be, please report this to {}",
      token, build::kKeyReportUrl);
}

std::string invalid_format(std::string_view text) {
  return fmt::format(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, for example: "
      "\"Shift + Alt + K\"",
      text);
}

}  // namespace

const std::vector<KeyName>& key_names() {
  static const std::vector<KeyName> names = build_key_names();
  return names;
}

std::optional<platform::Key> key_for_name(std::string_view name) {
  for (const auto& k : key_names()) {
    if (k.name == name) return k.key;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> modifier_for_name(std::string_view name) {
  using namespace platform::modifier;
  const std::pair<std::string_view, std::uint8_t> names[] = {
      {"ALT", kAlt},        {"OPTION", kAlt},        {"CTRL", kCtrl},          {"CONTROL", kCtrl},
      {"CMDORCTRL", kCtrl}, {"CMDORCONTROL", kCtrl}, {"COMMANDORCTRL", kCtrl}, {"COMMANDORCONTROL", kCtrl},
      {"SHIFT", kShift},    {"SUPER", kSuper},       {"CMD", kSuper},          {"COMMAND", kSuper},
  };
  for (const auto& [n, bit] : names) {
    if (n == name) return bit;
  }
  return std::nullopt;
}

Result<platform::Chord> parse_hotkey_chord(std::string_view text) {
  if (text.find('+') == std::string_view::npos) {
    // A lone token is taken as written: it must be a key, spaces and all.
    auto key = key_for_name(upper(text));
    if (!key) return fail(unrecognised(text));
    return platform::Chord{0, *key};
  }
  platform::Chord chord;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (token.empty()) return fail(fmt::format("Found empty token while parsing hotkey: {}", text));
    if (have_key) return fail(invalid_format(text));
    std::string name = upper(token);
    if (auto bit = modifier_for_name(name)) {
      chord.modifiers |= *bit;
    } else if (auto key = key_for_name(name)) {
      chord.key = *key;
      have_key = true;
    } else {
      return fail(unrecognised(token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail(invalid_format(text));
  return chord;
}

}  // namespace murmo::hotkey
