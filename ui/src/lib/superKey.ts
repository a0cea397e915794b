// Whether the Super (Windows) key is held. WebKitGTK reports that key as
// key "Super", code "OSLeft"/"OSRight" and never sets metaKey, neither on it
// nor on the keys pressed with it, so the key's own down and up events tell.

const SUPER_KEYS = new Set(["Meta", "Super", "OS"]);
const SUPER_CODES = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

type KeyLike = Pick<KeyboardEvent, "key" | "code">;

export function isSuperKey(event: KeyLike): boolean {
  return SUPER_KEYS.has(event.key) || SUPER_CODES.has(event.code);
}

/** Follows the Super key on `target` until the returned stop function runs. */
export function trackSuper(target: Window = window): { held: () => boolean; stop: () => void } {
  const down = new Set<string>();
  const onDown = (e: KeyboardEvent) => {
    if (isSuperKey(e)) down.add(e.code || e.key);
  };
  const onUp = (e: KeyboardEvent) => {
    if (isSuperKey(e)) down.delete(e.code || e.key);
  };
  // A key let go in another window never reaches this one.
  const onBlur = () => down.clear();
  target.addEventListener("keydown", onDown, true);
  target.addEventListener("keyup", onUp, true);
  target.addEventListener("blur", onBlur);
  return {
    held: () => down.size > 0,
    stop: () => {
      target.removeEventListener("keydown", onDown, true);
      target.removeEventListener("keyup", onUp, true);
      target.removeEventListener("blur", onBlur);
    },
  };
}
