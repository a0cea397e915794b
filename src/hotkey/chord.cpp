/*
 * Parses chord text such as "Shift + Alt + K" into a platform::Chord: a set of modifier bits plus
 * exactly one key. Tokens are split on '+', trimmed and upper-cased, so matching ignores case.
 * Each token is tried as a modifier and then as a key name, and anything after the key is
 * rejected. Key names come from a table built once on first use: each key's own name, then
 * letters, digits, NUMn and aliases. Lookups scan that table in order and stop at the first match.
 */
#include "hotkey/chord.h"

#include <fmt/format.h>

#include <cctype>

#include "base/build_config.h"

namespace murmo::hotkey {
namespace {

using platform::Key;

// The unsigned char cast keeps toupper defined for bytes above 127.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Every key's own name in upper case ("SEMICOLON"), then the other spellings.
std::vector<KeyName> build_key_names() {
  std::vector<KeyName> names;
  auto add = [&](std::string name, Key key) { names.push_back({std::move(name), key}); };
  // Assumes the Key values run from 0 to kKeyCount - 1.
  for (int i = 0; i < platform::kKeyCount; ++i)
    add(upper(platform::key_name(static_cast<Key>(i))), static_cast<Key>(i));
  // Letter i maps to the key i places after KeyA: "A" is KeyA and "C" is two keys later.
  for (int i = 0; i < 26; ++i) add(std::string(1, static_cast<char>('A' + i)), platform::key_after(Key::KeyA, i));
  for (int i = 0; i < 10; ++i) {
    add(std::string(1, static_cast<char>('0' + i)), platform::key_after(Key::Digit0, i));
    // Each digit gives two names: "3" steps three keys from Digit0, and "NUM3" three keys from
    // Numpad0.
    add(fmt::format("NUM{}", i), platform::key_after(Key::Numpad0, i));
  }
  // Added after the own names, so when an alias is spelled the same as an own name, the own name
  // is found first.
  const std::pair<const char*, Key> aliases[] = {
      {"`", Key::Backquote},
      {"\\", Key::Backslash},
      {"[", Key::BracketLeft},
      {"]", Key::BracketRight},
      {",", Key::Comma},
      {"=", Key::Equal},
      {"-", Key::Minus},
      {".", Key::Period},
      {"'", Key::Quote},
      {";", Key::Semicolon},
      {"/", Key::Slash},
      {"UP", Key::ArrowUp},
      {"DOWN", Key::ArrowDown},
      {"LEFT", Key::ArrowLeft},
      {"RIGHT", Key::ArrowRight},
      {"ESC", Key::Escape},
      {"PAUSEBREAK", Key::Pause},
      {"NUMADD", Key::NumpadAdd},
      {"NUMPLUS", Key::NumpadAdd},
      {"NUMPADPLUS", Key::NumpadAdd},
      {"NUMDECIMAL", Key::NumpadDecimal},
      {"NUMDIVIDE", Key::NumpadDivide},
      {"NUMENTER", Key::NumpadEnter},
      {"NUMEQUAL", Key::NumpadEqual},
      {"NUMMULTIPLY", Key::NumpadMultiply},
      {"NUMSUBTRACT", Key::NumpadSubtract},
      {"VOLUMEUP", Key::AudioVolumeUp},
      {"VOLUMEDOWN", Key::AudioVolumeDown},
      {"VOLUMEMUTE", Key::AudioVolumeMute},
      {"MEDIATRACKPREV", Key::MediaTrackPrevious},
  };
  for (const auto& [name, key] : aliases) add(name, key);
  return names;
}

std::string_view trim(std::string_view s) {
  // Same unsigned cast as upper, for isspace.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string unrecognised(std::string_view token) {
  return fmt::format(
      "Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it should be, please report this to {}",
      token, base::build::kKeyReportUrl);
}

std::string invalid_format(std::string_view text) {
  return fmt::format(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, for example: "
      "\"Shift + Alt + K\"",
      text);
}

}  // namespace

const std::vector<KeyName>& key_names() {
  // Built on the first call as a function-local static; C++ makes that initialisation thread-safe.
  static const std::vector<KeyName> names = build_key_names();
  return names;
}

std::optional<platform::Key> key_for_name(std::string_view name) {
  for (const auto& k : key_names()) {
    // Exact, case-sensitive comparison: callers upper-case the name first.
    if (k.name == name) return k.key;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> modifier_for_name(std::string_view name) {
  using namespace platform::modifier;
  // The CmdOrCtrl spellings give Ctrl, while Cmd and Command give Super.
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
  // With no '+' the text is neither trimmed nor split, so " K" fails because " K" is not in the
  // table.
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
    // Takes the text up to the next '+' or the end: "Shift + Alt + K" yields "Shift", "Alt", then
    // "K".
    std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // A doubled or trailing '+' makes an empty token: "Ctrl++" and "Ctrl+" both fail here.
    if (token.empty()) return fail(fmt::format("Found empty token while parsing hotkey: {}", text));
    // Any token after the main key is an error, so "K + Shift" fails on "Shift".
    if (have_key) return fail(invalid_format(text));
    std::string name = upper(token);
    // Modifiers are looked up before keys, and a repeated modifier ORs in the same bit:
    // "Shift+Shift+K" equals "Shift+K".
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
  // Modifiers with no key, such as "Shift + Alt", fail here.
  if (!have_key) return fail(invalid_format(text));
  return chord;
}

}  // namespace murmo::hotkey
