// One subscription function per native event the pages listen to. Each calls
// its handler with the payload only and resolves with an unsubscribe function.
import { useEffect, useRef } from "preact/hooks";
import { listen, type Unlisten } from "../shell";
import type { Account, RecorderState, StateOutput, ToastMessage } from "./types";

type Subscribe<T> = (handler: (payload: T) => void) => Promise<Unlisten>;

const on =
  <T>(event: string): Subscribe<T> =>
  (handler) =>
    listen<T>(event, handler);

export const onAccountUpdated = on<Account | null>("account-updated");
export const onStateOutput = on<StateOutput>("state-output");
export const onStateChanged = on<RecorderState>("state-changed");
export const onOauthCallback = on<string>("oauth-callback");
export const onOauthError = on<string>("oauth-error");
export const onReviewText = on<string>("review-text");
export const onToastShown = on<ToastMessage>("toast-shown");

/**
 * Subscribes for the component's lifetime. The newest handler is always the
 * one called; on unmount the subscription promise is awaited and undone.
 */
export function useSubscription<T>(subscribe: Subscribe<T>, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let active = true;
    const pending = subscribe((payload) => {
      if (active) latest.current(payload);
    });
    pending.catch(() => {});
    return () => {
      active = false;
      pending.then((unsubscribe) => unsubscribe()).catch(() => {});
    };
  }, [subscribe]);
}
