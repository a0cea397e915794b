import { useEffect, useState } from "preact/hooks";
import { brand } from "../lib/brand";
import { checkForUpdate } from "../lib/ipc";
import { openExternal } from "../lib/openExternal";
import type { UpdateInfo } from "../lib/types";

export const DISMISSED_KEY = "murmo:update_dismissed_version";

function readDismissed(): string | null {
  try {
    return window.localStorage.getItem(DISMISSED_KEY);
  } catch {
    return null;
  }
}

function writeDismissed(version: string): void {
  try {
    window.localStorage.setItem(DISMISSED_KEY, version);
  } catch {
    // A failed write only means the banner comes back next time.
  }
}

type Offer = UpdateInfo & { latest_version: string; download_url: string };

/** The offer in a reply, unless it has no version or link or was dismissed. */
export function offerOf(info: UpdateInfo | null | undefined, dismissed: string | null): Offer | null {
  if (!info || info.available !== true || !info.latest_version || !info.download_url) return null;
  if (dismissed === info.latest_version) return null;
  return info as Offer;
}

export function UpdateBanner() {
  const [offer, setOffer] = useState<Offer | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let alive = true;
    checkForUpdate()
      .then((info) => {
        if (alive) setOffer(offerOf(info, readDismissed()));
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  if (!offer || dismissed) return null;

  return (
    <div
      role="status"
      style={{
        display: "flex",
        alignItems: "center",
        gap: 12,
        padding: "12px 16px",
        marginBottom: 24,
        background: brand.bg2,
        border: `1px solid ${brand.line2}`,
        borderRadius: 10,
        color: brand.ink2,
        fontFamily: brand.fontBody,
        fontSize: 13,
        lineHeight: 1.4,
      }}
    >
      <span
        style={{
          width: 8,
          height: 8,
          borderRadius: "50%",
          background: brand.accent2,
          boxShadow: `0 0 0 4px ${brand.accent2}22`,
          flex: "none",
        }}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ color: brand.ink, fontWeight: 500 }}>Murmo {offer.latest_version} is available</div>
        <div style={{ color: brand.muted, fontSize: 12 }}>
          You're on {offer.current_version}. Download the latest build to keep dictation snappy.
        </div>
      </div>
      <button
        type="button"
        onClick={() => void openExternal(offer.download_url)}
        style={{
          background: brand.accent,
          border: `1px solid ${brand.accent}`,
          color: brand.bg,
          fontSize: 13,
          fontWeight: 500,
          padding: "7px 14px",
          borderRadius: 6,
        }}
      >
        Download
      </button>
      <button
        type="button"
        aria-label="Dismiss update notice"
        onClick={() => {
          writeDismissed(offer.latest_version);
          setDismissed(true);
        }}
        style={{
          fontFamily: brand.fontMono,
          fontSize: 14,
          background: "transparent",
          border: "none",
          color: brand.muted,
        }}
      >
        ×
      </button>
    </div>
  );
}
