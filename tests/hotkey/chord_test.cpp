/*
 * Tests parse_hotkey_chord. Text is split at '+', and each piece is matched without regard to case
 * against the key_names table. Modifiers must come first, followed by exactly one key, and each
 * failure has an exact message. The file also checks that aliases in key_for_name resolve to one
 * Key, and how describe_chord spells a chord back.
 */
#include "hotkey/chord.h"

#include <gtest/gtest.h>

#include <set>

#include "base/build_config.h"

namespace murmo::hotkey {
namespace {

using platform::Chord;
using platform::Key;
namespace mod = platform::modifier;

// These helpers rebuild each parse error text in full so the cases below can compare messages
// exactly.
std::string unrecognised(const std::string& token) {
  return "Couldn't recognize \"" + token +
         "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
         base::build::kKeyReportUrl;
}
std::string invalid(const std::string& text) {
  return "Invalid hotkey format: \"" + text +
         "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
}
std::string empty_token(const std::string& text) {
  return "Found empty token while parsing hotkey: " + text;
}

TEST(ChordGrammar, SpellingsOfOneChordParseAlike) {
  const Chord expected{mod::kCtrl | mod::kShift, Key::Semicolon};
  // Case, spaces and tabs around '+', modifier aliases, order and repetition all give one chord.
  // Modifiers land in a bit mask, so Ctrl twice sets the same bit as Ctrl once.
  for (const char* text :
       {"Ctrl+Shift+Semicolon", "ctrl+shift+semicolon", "CTRL+SHIFT+SEMICOLON", "Ctrl + Shift + Semicolon",
        "  Ctrl+ Shift +Semicolon  ", "Control+Shift+Semicolon", "Ctrl+Shift+;", "shift+ctrl+;",
        "CmdOrCtrl+Shift+Semicolon", "Ctrl+Ctrl+Shift+Semicolon", "Ctrl\t+Shift+\tSemicolon"}) {
    SCOPED_TRACE(text);
    auto chord = parse_hotkey_chord(text);
    ASSERT_TRUE(chord.has_value()) << chord.error().message();
    EXPECT_EQ(*chord, expected);
  }
}

TEST(ChordGrammar, ValidChords) {
  struct Case {
    const char* text;
    Chord expected;
  };
  const Case cases[] = {
      {"F13", {0, Key::F13}},
      {"A", {0, Key::KeyA}},
      {"a", {0, Key::KeyA}},
      {"KeyZ", {0, Key::KeyZ}},
      {"Alt+Option+Digit0", {mod::kAlt, Key::Digit0}},
      {"Super+Cmd+Command+Up", {mod::kSuper, Key::ArrowUp}},
      {"CommandOrControl+numpadplus", {mod::kCtrl, Key::NumpadAdd}},
      {"Alt+Shift+Ctrl+Super+MediaTrackPrev",
       {mod::kAlt | mod::kShift | mod::kCtrl | mod::kSuper, Key::MediaTrackPrevious}},
      {"Shift+`", {mod::kShift, Key::Backquote}},
      {"Shift+\\", {mod::kShift, Key::Backslash}},
      {"Ctrl+'", {mod::kCtrl, Key::Quote}},
      {"Ctrl+Num7", {mod::kCtrl, Key::Numpad7}},
      {"Ctrl+F24", {mod::kCtrl, Key::F24}},
      {"Ctrl+Esc", {mod::kCtrl, Key::Escape}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto chord = parse_hotkey_chord(c.text);
    ASSERT_TRUE(chord.has_value()) << chord.error().message();
    EXPECT_EQ(*chord, c.expected);
  }
}

TEST(ChordGrammar, ParseErrorsHaveTheirTexts) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {" A", unrecognised(" A")},  // a lone token is not trimmed
      {"A ", unrecognised("A ")},
      {"Ctrl", unrecognised("Ctrl")},  // a lone token must be a key
      {"", unrecognised("")},
      {"F25", unrecognised("F25")},
      {"Ctrl+Shift+Frobnicate", unrecognised("Frobnicate")},
      {"Ctrl + Shift +  Frobnicate ", unrecognised("Frobnicate")},  // trimmed among several tokens
      {"Ctrl+F25", unrecognised("F25")},
      {"Hyper+A", unrecognised("Hyper")},
      {"Ctrl+Shift", invalid("Ctrl+Shift")},
      {"Ctrl+A+B", invalid("Ctrl+A+B")},
      {"A+Ctrl", invalid("A+Ctrl")},
      {"Ctrl+A+Frobnicate", invalid("Ctrl+A+Frobnicate")},
      {"Ctrl++A", empty_token("Ctrl++A")},
      {"Ctrl+Shift+", empty_token("Ctrl+Shift+")},
      {"Ctrl+A+", empty_token("Ctrl+A+")},
      {"+A", empty_token("+A")},
      {"+", empty_token("+")},
      {"Ctrl+ +A", empty_token("Ctrl+ +A")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto chord = parse_hotkey_chord(c.text);
    ASSERT_FALSE(chord.has_value());
    EXPECT_EQ(chord.error().message(), c.expected);
  }
}

TEST(ChordGrammar, NameTableHas193NamesFor117Keys) {
  const auto& names = key_names();
  // 193 names, all distinct (checked below), cover 117 keys, and kKeyCount is also 117. So every
  // Key has at least one name, and on average 193/117 ≈ 1.6 names each.
  EXPECT_EQ(names.size(), 193u);
  std::set<std::string> distinct_names;
  std::set<Key> keys;
  for (const auto& n : names) {
    distinct_names.insert(n.name);
    keys.insert(n.key);
    // Every name parses on its own, in any case, and after modifiers.
    auto alone = parse_hotkey_chord(n.name);
    ASSERT_TRUE(alone.has_value()) << n.name;
    EXPECT_EQ(alone->key, n.key) << n.name;
    std::string lower;
    // The unsigned char cast keeps std::tolower defined for bytes above 127.
    for (char c : n.name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower case after "alt + " checks case folding and trimming for every name in the table at
    // once.
    auto with_mods = parse_hotkey_chord("alt + " + lower);
    ASSERT_TRUE(with_mods.has_value()) << lower;
    EXPECT_EQ(*with_mods, (Chord{mod::kAlt, n.key})) << lower;
  }
  EXPECT_EQ(distinct_names.size(), 193u);
  EXPECT_EQ(keys.size(), 117u);
  EXPECT_EQ(static_cast<std::size_t>(platform::kKeyCount), 117u);
}

TEST(ChordGrammar, AliasesNameTheSameKey) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"BACKQUOTE", "`"},
      {"BRACKETLEFT", "["},
      {"BRACKETRIGHT", "]"},
      {"COMMA", ","},
      {"EQUAL", "="},
      {"MINUS", "-"},
      {"PERIOD", "."},
      {"SLASH", "/"},
      {"ESC", "ESCAPE"},
      {"PAUSE", "PAUSEBREAK"},
      {"NUM0", "NUMPAD0"},
      {"NUMPLUS", "NUMADD"},
      {"NUMDECIMAL", "NUMPADDECIMAL"},
      {"NUMDIVIDE", "NUMPADDIVIDE"},
      {"NUMENTER", "NUMPADENTER"},
      {"NUMEQUAL", "NUMPADEQUAL"},
      {"NUMMULTIPLY", "NUMPADMULTIPLY"},
      {"NUMSUBTRACT", "NUMPADSUBTRACT"},
      {"VOLUMEUP", "AUDIOVOLUMEUP"},
      {"VOLUMEDOWN", "AUDIOVOLUMEDOWN"},
      {"VOLUMEMUTE", "AUDIOVOLUMEMUTE"},
      {"DOWN", "ARROWDOWN"},
      {"LEFT", "ARROWLEFT"},
      {"RIGHT", "ARROWRIGHT"},
      {"DIGIT5", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    // Asserting that the first name resolves keeps two unknown names from passing as equal empty
    // results.
    ASSERT_TRUE(key_for_name(c.a).has_value());
    EXPECT_EQ(key_for_name(c.a), key_for_name(c.b));
  }
  // Distinct media keys stay distinct.
  EXPECT_NE(key_for_name("MEDIAPLAY"), key_for_name("MEDIAPLAYPAUSE"));
  EXPECT_NE(key_for_name("NUMENTER"), key_for_name("ENTER"));
}

TEST(ChordGrammar, DescriptionNamesModifiersAndKey) {
  // Modifier names come in a fixed order, not the order of the bit-or: Shift|Ctrl prints
  // "Ctrl+Shift". With no modifiers, only the key name is printed.
  EXPECT_EQ(platform::describe_chord({mod::kShift | mod::kCtrl, Key::Semicolon}), "Ctrl+Shift+Semicolon");
  EXPECT_EQ(platform::describe_chord({0, Key::F13}), "F13");
  EXPECT_EQ(platform::describe_chord({mod::kSuper | mod::kAlt, Key::MediaTrackPrevious}),
            "Alt+Super+MediaTrackPrevious");
}

}  // namespace
}  // namespace murmo::hotkey
