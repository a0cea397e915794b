// A choice list the page draws itself, closed and open: the engine's own
// pop-up (WebKitGTK: a GTK menu in the desktop's theme) does not match the
// pages. The keyboard stays on the closed control, which points at the active
// entry, so closing always leaves the focus where it was.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { brand } from "../lib/brand";
import { selectStyle } from "./ui";

export type Choice = { value: string; label: string };

// Letters typed further apart than this start a new search.
export const TYPE_AHEAD_GAP_MS = 500;
const PAGE_STEP = 10;
const LIST_GAP = 4;
const LIST_MAX_HEIGHT = 280;
// Kept clear between the open list and the window's edge.
const EDGE_MARGIN = 8;

const printable = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;

const TICK =
  "url(\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 12 12'%3E" +
  "%3Cpath d='M2.5 6.2l2.3 2.3 4.7-5' fill='none' stroke='%2313d3c7' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'/%3E%3C/svg%3E\")";

const oneLine: JSX.CSSProperties = { whiteSpace: "pre", overflow: "hidden", textOverflow: "ellipsis" };

export function ChoiceList({
  id,
  labelledBy,
  value,
  choices,
  onChoose,
}: {
  id: string;
  labelledBy: string;
  value: string;
  choices: Choice[];
  /** Called with a value other than the current one. */
  onChoose: (value: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [focused, setFocused] = useState(false);
  const [place, setPlace] = useState<{ up: boolean; maxHeight: number }>({ up: false, maxHeight: LIST_MAX_HEIGHT });
  const wrapper = useRef<HTMLDivElement>(null);
  const control = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const typed = useRef({ text: "", at: -Infinity });

  const chosen = choices.findIndex((c) => c.value === value);
  const last = choices.length - 1;
  const listId = `${id}-list`;
  const optionId = (i: number) => `${id}-option-${i}`;
  const clamp = (i: number) => Math.max(0, Math.min(last, i));

  const show = (at = chosen >= 0 ? chosen : 0) => {
    setActive(clamp(at));
    setOpen(true);
  };
  const close = () => setOpen(false);
  const choose = (i: number) => {
    close();
    control.current?.focus();
    const choice = choices[i];
    if (choice && choice.value !== value) onChoose(choice.value);
  };

  // The entry that the typed letters name, searching on from `from`; -1 for none.
  const typeAhead = (key: string, from: number) => {
    const now = Date.now();
    const t = typed.current;
    t.text = now - t.at > TYPE_AHEAD_GAP_MS ? key : t.text + key;
    t.at = now;
    const query = t.text.toLowerCase();
    // One letter, or the same letter again and again, steps through the entries it starts.
    const oneLetter = [...query].every((ch) => ch === query[0]);
    const needle = oneLetter ? query[0] : query;
    const start = oneLetter ? from + 1 : Math.max(from, 0);
    for (let n = 0; n < choices.length; n++) {
      const i = (start + n) % choices.length;
      if (choices[i].label.toLowerCase().startsWith(needle)) return i;
    }
    return -1;
  };
  const typing = () => typed.current.text !== "" && Date.now() - typed.current.at <= TYPE_AHEAD_GAP_MS;

  const onKeyDown = (e: KeyboardEvent) => {
    if (choices.length === 0) return;
    if (!open) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp" || e.key === "Enter" || e.key === " ") show();
      else if (e.key === "Home") show(0);
      else if (e.key === "End") show(last);
      else if (printable(e)) {
        const found = typeAhead(e.key, chosen);
        show(found >= 0 ? found : undefined);
      } else return;
      e.preventDefault();
      return;
    }
    switch (e.key) {
      case "ArrowDown":
        if (!e.altKey) setActive(clamp(active + 1));
        break;
      case "ArrowUp":
        if (e.altKey) choose(active);
        else setActive(clamp(active - 1));
        break;
      case "Home":
        setActive(0);
        break;
      case "End":
        setActive(last);
        break;
      case "PageDown":
        setActive(clamp(active + PAGE_STEP));
        break;
      case "PageUp":
        setActive(clamp(active - PAGE_STEP));
        break;
      case "Enter":
        choose(active);
        break;
      case "Escape":
        close();
        break;
      case "Tab":
        // Leaves without a choice; the focus moves on as usual.
        close();
        return;
      default:
        if (e.key === " " && !typing()) {
          choose(active);
        } else if (printable(e)) {
          const found = typeAhead(e.key, active);
          if (found >= 0) setActive(found);
        } else return;
    }
    e.preventDefault();
    // Escape and the other keys of an open list are the list's, not the screen's.
    e.stopPropagation();
  };

  // A press anywhere else closes the list, as the engine's own would.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!wrapper.current?.contains(e.target as Node)) close();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [open]);

  // Opens below the control, or above it when the window has more room there,
  // never past the window's edge.
  useLayoutEffect(() => {
    if (!open || !control.current || !list.current) return;
    const r = control.current.getBoundingClientRect();
    const below = window.innerHeight - r.bottom - LIST_GAP - EDGE_MARGIN;
    const above = r.top - LIST_GAP - EDGE_MARGIN;
    const needed = Math.min(list.current.scrollHeight, LIST_MAX_HEIGHT);
    const up = needed > below && above > below;
    setPlace({ up, maxHeight: Math.max(0, Math.min(LIST_MAX_HEIGHT, up ? above : below)) });
  }, [open, choices.length]);

  // Keeps the active entry in sight inside the list.
  useLayoutEffect(() => {
    const box = list.current;
    const item = box?.children[active] as HTMLElement | undefined;
    if (!open || !box || !item) return;
    if (item.offsetTop < box.scrollTop) box.scrollTop = item.offsetTop;
    else if (item.offsetTop + item.offsetHeight > box.scrollTop + box.clientHeight)
      box.scrollTop = item.offsetTop + item.offsetHeight - box.clientHeight;
  }, [open, active, place]);

  const current = chosen >= 0 ? choices[chosen].label : value;
  return (
    <div ref={wrapper} style={{ position: "relative" }}>
      <div
        ref={control}
        id={id}
        role="combobox"
        tabIndex={0}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-labelledby={labelledBy}
        aria-activedescendant={open ? optionId(active) : undefined}
        onClick={() => (open ? close() : show())}
        onKeyDown={onKeyDown}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          close();
        }}
        style={{
          ...selectStyle,
          ...oneLine,
          outline: "none",
          userSelect: "none",
          borderColor: focused || open ? brand.accent : brand.line2,
        }}
      >
        {current}
      </div>
      {open ? (
        <ul
          ref={list}
          id={listId}
          role="listbox"
          aria-labelledby={labelledBy}
          className="murmo-scroll"
          // The keyboard stays on the control while the pointer works the list.
          onMouseDown={(e) => e.preventDefault()}
          style={{
            position: "absolute",
            left: 0,
            right: 0,
            ...(place.up ? { bottom: "100%" } : { top: "100%" }),
            zIndex: 20,
            maxHeight: place.maxHeight,
            overflowY: "auto",
            margin: place.up ? `0 0 ${LIST_GAP}px` : `${LIST_GAP}px 0 0`,
            padding: "4px 0",
            listStyle: "none",
            background: brand.bg2,
            border: `1px solid ${brand.line2}`,
            borderRadius: 6,
            boxShadow: "0 10px 28px rgba(0, 0, 0, 0.5)",
          }}
        >
          {choices.map((c, i) => (
            <li
              key={c.value}
              id={optionId(i)}
              role="option"
              aria-selected={i === chosen}
              onMouseMove={() => i !== active && setActive(i)}
              onClick={() => choose(i)}
              style={{
                ...oneLine,
                fontFamily: brand.fontBody,
                fontSize: 14,
                padding: "8px 34px 8px 12px",
                cursor: "pointer",
                color: brand.ink,
                backgroundColor: i === active ? brand.line2 : "transparent",
                backgroundImage: i === chosen ? TICK : undefined,
                backgroundRepeat: "no-repeat",
                backgroundPosition: "right 12px center",
                backgroundSize: "12px 12px",
              }}
            >
              {c.label}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
