import { openUrl } from "../shell";

/** Opens a URL in the default browser; a failure is not shown. */
export function openExternal(url: string): Promise<void> {
  return openUrl(url).catch(() => {});
}
