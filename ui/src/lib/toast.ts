import * as ipc from "./ipc";
import type { ToastLevel } from "./types";

/** Raises a toast; never rejects. Without a duration the level's default applies. */
export async function showToast(
  title: string,
  body: string,
  level: ToastLevel = "info",
  durationMs?: number,
): Promise<void> {
  const args: ipc.ShowToastArgs = { level, title, body };
  if (durationMs !== undefined) args.durationMs = durationMs;
  try {
    await ipc.showToast(args);
  } catch (err) {
    console.warn("toast failed", err);
  }
}
