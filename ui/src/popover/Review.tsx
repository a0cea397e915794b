// The review window: the last transcript, editable, copied again on request.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { MurmoMark } from "../components/MurmoMark";
import { Button, Kicker } from "../components/ui";
import { brand } from "../lib/brand";
import { onReviewText, useSubscription } from "../lib/events";
import { getLatestTranscript } from "../lib/ipc";
import { trackSuper } from "../lib/superKey";
import { getCurrentWindow, writeText } from "../shell";
import { countsLine } from "./logic";

const COPIED_MS = 1200;
const meta = { fontFamily: brand.fontMono, fontSize: 11, letterSpacing: "0.15em", color: brand.muted };
// The footer stays one line: at the window's 560 px the longest status and both
// buttons fit only a little tighter than the counts line and the other buttons;
// a window made narrower cuts the status with an ellipsis instead of wrapping.
const statusStyle = {
  ...meta,
  letterSpacing: "0.1em",
  minWidth: 0,
  whiteSpace: "nowrap",
  overflow: "hidden",
  textOverflow: "ellipsis",
} as const;
const footerButton = { whiteSpace: "nowrap", padding: "10px 14px" } as const;

export function Review() {
  const [text, setText] = useState("");
  const [edited, setEdited] = useState(false);
  const [copied, setCopied] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const textRef = useRef(text);
  textRef.current = text;
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback((next: string) => {
    setText(next);
    setEdited(false);
    setCopied(false);
    requestAnimationFrame(() => {
      const el = area.current;
      if (!el) return;
      el.setSelectionRange(0, 0);
      el.scrollTop = 0;
    });
  }, []);

  useEffect(() => {
    let alive = true;
    getLatestTranscript()
      .then((latest) => {
        if (alive && latest !== null && latest !== undefined) load(latest);
      })
      .catch(() => {});
    return () => {
      alive = false;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [load]);
  useSubscription(onReviewText, load);

  const copy = useCallback(async () => {
    try {
      await writeText(textRef.current);
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    setEdited(false);
  }, []);

  const close = useCallback(() => {
    getCurrentWindow()
      .hide()
      .catch(() => {});
  }, []);

  useEffect(() => {
    const superKey = trackSuper();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey || superKey.held())) {
        e.preventDefault();
        void copy();
      } else if (e.key === "Escape") {
        e.preventDefault();
        close();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      superKey.stop();
    };
  }, [copy, close]);

  const status = copied
    ? "copied to clipboard"
    : edited
      ? "edits — copy to update clipboard"
      : "already on clipboard & pasted at cursor";

  return (
    <div
      style={{
        minHeight: "100vh",
        height: "100vh",
        background: brand.bg,
        color: brand.ink,
        fontFamily: brand.fontBody,
        display: "flex",
        flexDirection: "column",
        padding: "20px 24px 18px",
      }}
    >
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "center", marginBottom: 14 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
          <MurmoMark size={28} color={brand.accent} />
          <Kicker style={{ marginBottom: 0 }}>review &amp; edit</Kicker>
        </div>
        <span data-testid="counts" style={meta}>
          {countsLine(text)}
        </span>
      </header>
      <textarea
        ref={area}
        value={text}
        spellcheck
        onInput={(e) => {
          setText((e.currentTarget as HTMLTextAreaElement).value);
          setEdited(true);
        }}
        style={{
          flex: 1,
          width: "100%",
          resize: "none",
          border: `1px solid ${brand.line2}`,
          borderRadius: 8,
          background: brand.bg2,
          color: brand.ink,
          padding: "14px 16px",
          fontFamily: brand.fontBody,
          fontSize: 15,
          lineHeight: 1.55,
          outline: "none",
          marginBottom: 14,
        }}
      />
      <footer
        data-testid="footer"
        style={{ display: "flex", justifyContent: "space-between", alignItems: "center", gap: 12 }}
      >
        <span data-testid="status" style={statusStyle}>
          {status}
        </span>
        <div style={{ display: "flex", gap: 10, flex: "none" }}>
          <Button variant="secondary" onClick={close} style={footerButton}>
            Close
          </Button>
          <Button variant="primary" onClick={() => void copy()} style={footerButton}>
            {edited ? "Copy edits" : "Copy again"}
          </Button>
        </div>
      </footer>
    </div>
  );
}
