// The toast window: one notice at a time, hidden by its own timer or a click.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { MurmoMark } from "../components/MurmoMark";
import { brand } from "../lib/brand";
import { onToastShown, useSubscription } from "../lib/events";
import { getLatestToast } from "../lib/ipc";
import { getCurrentWindow } from "../shell";
import type { ToastMessage } from "../lib/types";
import { toastLevelLook } from "./logic";

const FADE_MS = 220;
const CLICK_FADE_MS = 180;

const KEYFRAMES = "@keyframes murmo-toast-progress { from { transform: scaleX(1); } to { transform: scaleX(0); } }";

function isToast(value: unknown): value is ToastMessage {
  return !!value && typeof value === "object" && typeof (value as ToastMessage).duration_ms === "number";
}

export function Toast() {
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const [leaving, setLeaving] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  // Restarts the progress animation for every toast shown, even a repeated one.
  const [showing, setShowing] = useState(0);

  const clearTimers = () => {
    for (const t of timers.current) clearTimeout(t);
    timers.current = [];
  };
  const later = (fn: () => void, ms: number) => {
    timers.current.push(setTimeout(fn, ms));
  };
  const hideNow = () => {
    getCurrentWindow()
      .hide()
      .catch(() => {});
    setToast(null);
  };

  const show = useCallback((next: ToastMessage) => {
    clearTimers();
    setLeaving(false);
    setToast(next);
    setShowing((n) => n + 1);
    later(() => {
      setLeaving(true);
      later(hideNow, FADE_MS);
    }, next.duration_ms);
  }, []);

  useEffect(() => {
    let alive = true;
    getLatestToast()
      .then((latest) => {
        if (alive && isToast(latest)) show(latest);
      })
      .catch(() => {});
    return () => {
      alive = false;
      clearTimers();
    };
  }, [show]);
  useSubscription(onToastShown, (payload) => {
    if (isToast(payload)) show(payload);
  });

  if (!toast) return <div style={{ height: "100vh" }} />;

  const look = toastLevelLook(toast.level);
  const onClick = () => {
    clearTimers();
    setLeaving(true);
    later(hideNow, CLICK_FADE_MS);
  };

  return (
    <div
      onClick={onClick}
      style={{
        height: "100vh",
        padding: 4,
        cursor: "pointer",
        opacity: leaving ? 0 : 1,
        transform: leaving ? "translateY(-6px)" : "translateY(0)",
        transition: "opacity 200ms ease, transform 200ms ease",
      }}
    >
      <style>{KEYFRAMES}</style>
      <div
        style={{
          position: "relative",
          height: "100%",
          background: brand.bg2,
          border: `1px solid ${brand.line2}`,
          borderLeft: `3px solid ${look.color}`,
          borderRadius: 10,
          padding: "12px 16px",
          display: "flex",
          alignItems: "center",
          gap: 14,
          overflow: "hidden",
          boxShadow: "0 10px 30px rgba(0,0,0,0.35)",
        }}
      >
        <MurmoMark size={28} color={look.color} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            data-testid="toast-title"
            style={{
              fontFamily: brand.fontMono,
              fontSize: 10,
              letterSpacing: "0.22em",
              textTransform: "uppercase",
              color: brand.muted,
              marginBottom: 2,
            }}
          >
            {toast.title === "" ? look.word : toast.title}
          </div>
          <div
            data-testid="toast-body"
            style={{
              fontFamily: brand.fontBody,
              fontSize: 13,
              lineHeight: 1.4,
              color: brand.ink,
              display: "-webkit-box",
              WebkitLineClamp: 2,
              WebkitBoxOrient: "vertical",
              overflow: "hidden",
              textOverflow: "ellipsis",
            }}
          >
            {toast.body}
          </div>
        </div>
        <div
          key={showing}
          data-testid="toast-progress"
          style={{
            position: "absolute",
            left: 0,
            right: 0,
            bottom: 0,
            height: 2,
            background: look.color,
            transformOrigin: "left",
            transform: "scaleX(0)",
            animation: leaving ? "none" : `murmo-toast-progress ${toast.duration_ms}ms linear forwards`,
          }}
        />
      </div>
    </div>
  );
}
