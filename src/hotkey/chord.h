// The chord text grammar: "Ctrl+Shift+Semicolon" and its spellings. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/hotkeys.h"

namespace murmo::hotkey {

// Parses a chord text and binds nothing. The error's message is the parse
// error's text, shown to the user as it is.
Result<platform::Chord> parse_hotkey_chord(std::string_view text);

// The key of an upper-case key name ("SEMICOLON", ";", "NUMPAD7"), if any.
std::optional<platform::Key> key_for_name(std::string_view upper);
// The modifier bit of an upper-case modifier name ("CMDORCTRL"), if any.
std::optional<std::uint8_t> modifier_for_name(std::string_view upper);

// Every key name of the grammar, upper case, with its key.
struct KeyName {
  std::string name;
  platform::Key key;
};
const std::vector<KeyName>& key_names();

}  // namespace murmo::hotkey
