import type { Account } from "./types";

const CHORD_NAMES: Record<string, string> = {
  Semicolon: ";",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Quote: "'",
  Space: "Space",
  Super: "⌘",
};

/** Display form of a chord text: "Ctrl+Shift+Semicolon" → "Ctrl + Shift + ;". */
export function formatChord(chord: string): string {
  return chord
    .split("+")
    .map((part) => {
      if (Object.prototype.hasOwnProperty.call(CHORD_NAMES, part)) return CHORD_NAMES[part];
      if (part.startsWith("Key")) return part.slice(3);
      if (part.startsWith("Digit")) return part.slice(5);
      return part;
    })
    .join(" + ");
}

/** First word of the user's name, or the e-mail's local part when the name is blank. */
export function firstName(account: Account): string {
  const name = account.user.name.trim();
  if (name !== "") return name.split(/\s+/)[0];
  const email = account.user.email;
  const at = email.indexOf("@");
  return at < 0 ? email : email.slice(0, at);
}
