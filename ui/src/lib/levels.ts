import { Channel } from "../shell";
import * as ipc from "./ipc";

/**
 * Starts live level forwarding into this page: every message is one level
 * (a number, or null for a level that was not finite). Resolves once the
 * native side has answered, with the function that ends the forwarding.
 */
export async function subscribeLevels(handler: (level: number | null) => void): Promise<() => void> {
  const channel = new Channel<number | null>(handler);
  try {
    await ipc.subscribeLevels(channel);
  } catch (err) {
    channel.close();
    throw err;
  }
  return () => {
    channel.close();
    ipc.unsubscribeLevels().catch(() => {});
  };
}
