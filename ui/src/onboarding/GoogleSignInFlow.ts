// Browser sign-in: start it, then wait for the code that comes back through
// the deep link (as an event, or parked on the native side and polled).
// Whenever the page gives the sign-in up, the native side is told, so that no
// link opened later can finish it.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { onOauthCallback, onOauthError } from "../lib/events";
import { oauthCancel, oauthExchange, oauthStart, peekPendingOauthCode } from "../lib/ipc";
import type { Account } from "../lib/types";
import { openUrl } from "../shell";
import { oauthErrorText, oauthExchangeErrorText } from "./errors";

export type GoogleStage = "idle" | "in_browser";

export interface GoogleSignIn {
  start: () => Promise<void>;
  cancel: () => void;
  stage: GoogleStage;
  busy: boolean;
  error: string | null;
  clearError: () => void;
}

const POLL_MS = 1000;

const giveUp = () => {
  oauthCancel().catch(() => {});
};

export function GoogleSignInFlow(onSuccess: (account: Account) => void): GoogleSignIn {
  const [stage, setStage] = useState<GoogleStage>("idle");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const exchanging = useRef(false);
  const success = useRef(onSuccess);
  success.current = onSuccess;
  const mounted = useRef(true);
  const inBrowser = useRef(false);
  inBrowser.current = stage === "in_browser";

  const exchange = useCallback(async (code: string) => {
    if (exchanging.current) return;
    exchanging.current = true;
    setBusy(true);
    setError(null);
    try {
      const account = await oauthExchange(code);
      success.current(account);
    } catch (err) {
      giveUp();
      setStage("idle");
      setError(oauthExchangeErrorText(String(err)));
    } finally {
      exchanging.current = false;
      setBusy(false);
    }
  }, []);

  const peek = useCallback(() => {
    peekPendingOauthCode()
      .then((code) => {
        if (mounted.current && typeof code === "string" && code !== "") void exchange(code);
      })
      .catch(() => {});
  }, [exchange]);

  useEffect(() => {
    mounted.current = true;
    const subscriptions = [
      onOauthCallback((code) => {
        if (mounted.current && typeof code === "string" && code !== "") void exchange(code);
      }),
      onOauthError((reason) => {
        if (!mounted.current) return;
        setStage("idle");
        setError(oauthErrorText(String(reason)));
        setBusy(false);
      }),
    ];
    for (const s of subscriptions) s.catch(() => {});
    peek();
    return () => {
      mounted.current = false;
      // An exchange under way ends the sign-in itself.
      if (inBrowser.current && !exchanging.current) giveUp();
      for (const s of subscriptions) s.then((unsubscribe) => unsubscribe()).catch(() => {});
    };
  }, [exchange, peek]);

  useEffect(() => {
    if (stage !== "in_browser") return;
    const timer = setInterval(peek, POLL_MS);
    return () => clearInterval(timer);
  }, [stage, peek]);

  const start = useCallback(async () => {
    setError(null);
    setBusy(true);
    try {
      const started = await oauthStart("google");
      if (!mounted.current) return giveUp();
      setStage("in_browser");
      await openUrl(started.authorization_url);
    } catch (err) {
      giveUp();
      setStage("idle");
      setError(String(err));
    } finally {
      setBusy(false);
    }
  }, []);

  const cancel = useCallback(() => {
    // A running exchange still completes (its code is already taken).
    if (!exchanging.current) giveUp();
    setStage("idle");
    setBusy(false);
  }, []);

  const clearError = useCallback(() => setError(null), []);

  return { start, cancel, stage, busy, error, clearError };
}
