// Key presses turned into the chord text the native chord parser reads.
import { isSuperKey } from "../lib/superKey";

const NAMED_CODES = new Set([
  "Semicolon",
  "Comma",
  "Period",
  "Slash",
  "Backquote",
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Quote",
  "Space",
  "Tab",
  "Enter",
  "Backspace",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Insert",
  "Delete",
]);

function keyPart(code: string): string | null {
  if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^F[1-9][0-9]?$/.test(code)) return code;
  return NAMED_CODES.has(code) ? code : null;
}

type KeyLike = Pick<KeyboardEvent, "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">;

/**
 * The chord of a key press, modifiers first; null for a key no chord can hold.
 * `superHeld` says the Super key is down where the engine leaves metaKey unset.
 */
export function chordFromKeyEvent(event: KeyLike, superHeld = false): string | null {
  const key = keyPart(event.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  if (event.metaKey || superHeld) parts.push("Super");
  parts.push(key);
  return parts.join("+");
}

/** Presses that only hold a modifier or toggle a lock: capturing goes on. */
export const BARE_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "CapsLock"]);

/** A bare modifier or lock, the Super key under any of its names among them. */
export function isBareKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return BARE_KEYS.has(event.key) || isSuperKey(event);
}
