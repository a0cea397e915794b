/*
 * Gives keys and key edges their names, and spells a chord as text with the modifiers in a fixed
 * Ctrl, Alt, Shift, Super order before the key name.
 */
#include "platform/hotkeys.h"

#include <array>

#include "base/enum_names.h"

namespace murmo::platform {
namespace {

#define MURMO_HOTKEY_NAME(name) #name,
// Stringising the shared key list keeps this array in enum order, so a key's value is its index
// here.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {MURMO_HOTKEY_KEYS(MURMO_HOTKEY_NAME)};
#undef MURMO_HOTKEY_NAME

constexpr base::EnumName<KeyEdge> kEdgeNames[] = {
    {KeyEdge::Pressed, {}, "Pressed"},
    {KeyEdge::Released, {}, "Released"},
};

}  // namespace

std::string_view key_name(Key key) {
  return kKeyNames[static_cast<std::size_t>(key)];
}

std::string describe_chord(const Chord& chord) {
  std::string out;
  if (chord.modifiers & modifier::kCtrl) out += "Ctrl+";
  if (chord.modifiers & modifier::kAlt) out += "Alt+";
  if (chord.modifiers & modifier::kShift) out += "Shift+";
  if (chord.modifiers & modifier::kSuper) out += "Super+";
  out += key_name(chord.key);
  return out;
}

std::string_view log_form(KeyEdge edge) {
  return base::enum_name(kEdgeNames, edge, KeyEdge::Released).log;
}

}  // namespace murmo::platform
