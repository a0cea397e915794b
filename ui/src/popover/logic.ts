// Pure helpers of the popover, review and toast pages.
import { brand } from "../lib/brand";

/** Height in px of one level bar. A missing or null level counts as 0. */
export function barHeight(level: number | null | undefined, sensitivity: number, height: number): number {
  const value = typeof level === "number" && Number.isFinite(level) && level > 0 ? level : 0;
  return Math.max(2, Math.min(1, Math.sqrt(value) * sensitivity) * height);
}

/** Appends a level, keeping the newest `count` values, oldest first. */
export function pushLevel(levels: number[], level: number | null, count: number): number[] {
  const next = [...levels, typeof level === "number" && Number.isFinite(level) ? level : 0];
  return next.length > count ? next.slice(next.length - count) : next;
}

/** "mm:ss"; minutes may grow past two digits. */
export function formatElapsed(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

export function stateLabel(state: string): string {
  switch (state) {
    case "armed":
    case "recording":
      return "Recording";
    case "encoding":
      return "Encoding";
    case "uploading":
      return "Transcribing";
    case "injecting":
      return "Typing";
    case "paused":
      return "Paused";
    default:
      return "Idle";
  }
}

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

/** "2 words · 16 chars"; characters are UTF-16 code units. */
export function countsLine(text: string): string {
  const words = wordCount(text);
  return `${words} ${words === 1 ? "word" : "words"} · ${text.length} chars`;
}

export function toastLevelLook(level: string): { color: string; word: string } {
  switch (level) {
    case "error":
      return { color: brand.warn, word: "error" };
    case "success":
      return { color: brand.accent2, word: "done" };
    default:
      return { color: brand.accent, word: "murmo" };
  }
}
