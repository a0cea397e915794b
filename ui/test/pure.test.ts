// Pure functions of the pages, as tables of cases.
import { describe, expect, it } from "vitest";
import { formatChord, firstName } from "../src/lib/format";
import { pageFor } from "../src/lib/pageFor";
import { chordFromKeyEvent, isBareKey } from "../src/settings/chord";
import {
  isEmailTaken,
  oauthErrorText,
  oauthExchangeErrorText,
  signInErrorText,
  twoFactorErrorText,
} from "../src/onboarding/errors";
import { usableMethods } from "../src/onboarding/TwoFactorStep";
import { errorToastBody, errorToastTitle, nextResetDate, planLine } from "../src/home/texts";
import { freePct, memberCap, usageLongLine, usageShortLine } from "../src/home/usage";
import { offerOf } from "../src/home/UpdateBanner";
import { recordLabel } from "../src/home/HomeScreen";
import { barHeight, countsLine, formatElapsed, pushLevel, stateLabel, toastLevelLook } from "../src/popover/logic";
import { deviceLabel } from "../src/settings/SettingsScreen";
import { hostOf, normaliseOrigin, serviceHost, serviceOrigin, webAppHost, webAppOrigin } from "../src/settings";
import { brand } from "../src/lib/brand";
import { account } from "./fixtures";

describe("formatChord", () => {
  it.each([
    ["Ctrl+Shift+Semicolon", "Ctrl + Shift + ;"],
    ["Alt+KeyK", "Alt + K"],
    ["Super+Digit5", "⌘ + 5"],
    ["Ctrl+F12", "Ctrl + F12"],
    ["Comma+Period+Slash+Backquote", ", + . + / + `"],
    ["Minus+Equal+BracketLeft+BracketRight", "- + = + [ + ]"],
    ["Backslash+Quote+Space", "\\ + ' + Space"],
    ["Shift+ArrowUp+Enter", "Shift + ArrowUp + Enter"],
    ["Keyboard", "board"],
  ])("%s shows as %s", (chord, shown) => {
    expect(formatChord(chord)).toBe(shown);
  });
});

describe("firstName", () => {
  it.each([
    ["  Ada   Lovelace ", "ada@example.com", "Ada"],
    ["Grace", "g@example.com", "Grace"],
    ["", "ada.l@example.com", "ada.l"],
    ["   ", "x@y@example.com", "x"],
    ["", "no-at-sign", "no-at-sign"],
  ])("name %j, email %j → %j", (name, email, expected) => {
    expect(firstName(account({ user: { name, email } }))).toBe(expected);
  });
});

describe("pageFor", () => {
  const pages = { App: () => null, Waveform: () => null, Review: () => null, Toast: () => null };
  it.each([
    ["main", pages.App],
    ["waveform", pages.Waveform],
    ["review", pages.Review],
    ["toast", pages.Toast],
    ["something-else", pages.App],
    ["", pages.App],
  ])("label %j", (label, page) => {
    expect(pageFor(label, pages)).toBe(page);
  });
});

describe("chordFromKeyEvent", () => {
  const key = (code: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
    code,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [key("Semicolon", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+Semicolon"],
    [key("KeyK", { metaKey: true }), "Super+KeyK"],
    [key("KeyA", { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }), "Ctrl+Shift+Alt+Super+KeyA"],
    [key("Digit0"), "Digit0"],
    [key("F1"), "F1"],
    [key("F12", { altKey: true }), "Alt+F12"],
    [key("F24"), "F24"],
    [key("Tab"), "Tab"],
    [key("Delete", { ctrlKey: true }), "Ctrl+Delete"],
    [key("F0"), null],
    [key("F01"), null],
    [key("Numpad5"), null],
    [key("NumpadEnter", { ctrlKey: true }), null],
    [key("ContextMenu"), null],
    [key("MediaPlayPause"), null],
    [key("ControlLeft", { ctrlKey: true }), null],
    [key("Keya"), null],
  ])("%o → %j", (event, chord) => {
    expect(chordFromKeyEvent(event)).toBe(chord);
  });
  it.each([
    [key("KeyK"), "Super+KeyK"],
    [key("Digit5", { ctrlKey: true }), "Ctrl+Super+Digit5"],
    [key("KeyK", { metaKey: true }), "Super+KeyK"],
    [key("Numpad5"), null],
  ])("with the Super key held: %o → %j", (event, chord) => {
    expect(chordFromKeyEvent(event, true)).toBe(chord);
  });
});

describe("isBareKey", () => {
  it.each([
    [{ key: "Super", code: "OSLeft" }, true],
    [{ key: "Super", code: "OSRight" }, true],
    [{ key: "Meta", code: "MetaLeft" }, true],
    [{ key: "Control", code: "ControlLeft" }, true],
    [{ key: "CapsLock", code: "CapsLock" }, true],
    [{ key: "k", code: "KeyK" }, false],
    [{ key: "Enter", code: "Enter" }, false],
  ])("%o → %j", (event, bare) => {
    expect(isBareKey(event)).toBe(bare);
  });
});

describe("sign-in error texts", () => {
  const unreachable = `Can't reach ${serviceHost}. Check your connection and try again.`;
  it.each([
    [
      signInErrorText,
      "The provided Credentials do not match our records.",
      "That email and password don't match. Try again or create an account.",
    ],
    [signInErrorText, "Network error: connection refused", unreachable],
    [signInErrorText, "server error (500)", "server error (500)"],
    [twoFactorErrorText, "Invalid code", "That code didn't match. Try again."],
    [twoFactorErrorText, "credentials do not match", "That code didn't match. Try again."],
    [twoFactorErrorText, "challenge EXPIRED", "That challenge expired — go back and sign in again."],
    [twoFactorErrorText, "network down", unreachable],
    [twoFactorErrorText, "too many attempts", "too many attempts"],
    [oauthExchangeErrorText, "code expired", "That sign-in link has expired. Please tap Continue with Google again."],
    [oauthExchangeErrorText, "Invalid grant", "That sign-in link has expired. Please tap Continue with Google again."],
    [oauthExchangeErrorText, "flow not found", "That sign-in link has expired. Please tap Continue with Google again."],
    [oauthExchangeErrorText, "NOT_FOUND", "That sign-in link has expired. Please tap Continue with Google again."],
    [oauthExchangeErrorText, "notfound", "notfound"],
    [oauthExchangeErrorText, "server error (502)", "server error (502)"],
  ])("%o(%j)", (fn, failure, shown) => {
    expect(fn(failure)).toBe(shown);
  });

  it.each([
    ["denied", "You cancelled Google sign-in. No account changes were made."],
    ["access_denied", "You cancelled Google sign-in. No account changes were made."],
    ["expired", "That sign-in attempt expired. Please tap Continue with Google again."],
    ["flow_expired", "That sign-in attempt expired. Please tap Continue with Google again."],
    ["email_unverified", "Your email isn't verified yet. Sign in with your password first to finish setup."],
    ["Access_Denied", "Sign-in failed: Access_Denied. Please try again."],
    ["server_error", "Sign-in failed: server_error. Please try again."],
  ])("oauth-error %j", (reason, shown) => {
    expect(oauthErrorText(reason)).toBe(shown);
  });

  it.each([
    ["email taken", true],
    ["EMAIL_TAKEN", true],
    ["The emailtaken check failed", true],
    ["email__taken", false],
    ["email is taken", false],
    ["password too short", false],
  ])("registration failure %j taken: %s", (failure, taken) => {
    expect(isEmailTaken(failure)).toBe(taken);
  });

  it.each([
    [
      ["recovery_code", "totp"],
      ["recovery_code", "totp"],
    ],
    [["webauthn", "totp", "sms"], ["totp"]],
    [["webauthn"], []],
    [[], []],
  ])("usable methods of %j", (methods, usable) => {
    expect(usableMethods(methods)).toEqual(usable);
  });
});

describe("toast texts", () => {
  it.each([
    ["quota", "role_cannot_transcribe", "Team access"],
    ["quota", "member_deactivated", "Team access"],
    ["quota", "member_limit_reached", "Monthly cap reached"],
    ["quota", "no_team", "Finish setup on the web"],
    ["quota", "free_exhausted", "Plan limit reached"],
    ["quota", undefined, "Plan limit reached"],
    ["auth", "whatever", "Signed out"],
    ["network", undefined, "Network problem"],
    ["server", undefined, "Server problem"],
    ["audio", undefined, "Audio problem"],
    ["injector", undefined, "Couldn't type"],
    ["client", undefined, "Recording skipped"],
    ["cosmic", undefined, "Murmo"],
  ])("title of %s/%s", (kind, reason, title) => {
    expect(errorToastTitle(kind, reason)).toBe(title);
  });

  it.each([
    ["audio", undefined, "default input config", "default input config"],
    ["quota", "role_cannot_transcribe", "x", "Your team role is billing-only. Ask your team owner for Access."],
    ["quota", "member_deactivated", "x", "Your team access has been deactivated. Contact your team owner."],
    [
      "quota",
      "no_team",
      "x",
      `Your account isn't attached to a team. Sign in on the web at ${webAppHost} to finish setup.`,
    ],
    ["quota", "other", "Out of free minutes", "Out of free minutes"],
    ["quota", undefined, "Out of free minutes", "Out of free minutes"],
  ])("body of %s/%s", (kind, reason, message, body) => {
    expect(errorToastBody(kind, reason, message)).toBe(body);
  });

  it("names the first day of next month as the cap's reset date, across the year's end", () => {
    const december = new Date(2026, 11, 15, 23, 30);
    expect(nextResetDate(december, "en-US")).toBe("January 1");
    expect(nextResetDate(new Date(2026, 0, 31), "en-US")).toBe("February 1");
    expect(errorToastBody("quota", "member_limit_reached", "x", december)).toBe(
      `You've hit your monthly transcription cap. Resets ${nextResetDate(december)} or ask your owner to raise it.`,
    );
  });

  it.each([
    ["pro", 0, 0, "Pro · unlimited"],
    ["payg", 59, 1234, "0 free min · then $12.34 credit"],
    ["payg", 600, 5, "10 free min · then $0.05 credit"],
    ["free", 1199, 0, "Free · 19 min remaining this month"],
    ["free", -30, 0, "Free · 0 min remaining this month"],
  ])("plan line %s %d %d", (tier, seconds, cents, line) => {
    expect(planLine(tier, seconds, cents)).toBe(line);
  });
});

describe("usage figures", () => {
  it.each([
    [
      "member with cap",
      account({
        membership: { role: "access" },
        usage: {
          member_monthly_limit_seconds: 1800,
          member_seconds_used_this_month: 1500,
          member_remaining_seconds: 300,
        },
      }),
      "5 min remaining",
      "25 / 30 min this month",
    ],
    [
      "member with cap, no remaining",
      account({
        membership: { role: "access" },
        usage: { member_monthly_limit_seconds: 1800, member_seconds_used_this_month: 2000 },
      }),
      "0 min remaining",
      "33 / 30 min this month",
    ],
    [
      "member with zero cap",
      account({ membership: { role: "access" }, usage: { member_monthly_limit_seconds: 0 } }),
      "0 min remaining",
      "0 / 1 min this month",
    ],
    [
      "member without cap",
      account({ membership: { role: "access" }, usage: { member_seconds_used_this_month: 750 } }),
      "12 min this month",
      "12 min this month",
    ],
    ["pro", account({ plan: { on_pro: true, tier: "pro" } }), "Pro · unlimited", "Pro plan — unlimited"],
    [
      "credit",
      account({ plan: { credit_balance_cents: 995 } }),
      "20 free min · then $9.95 credit",
      "10 / 30 free min used · $9.95 credit",
    ],
    ["free", account(), "Free · 20 min this month", "Free — 10 / 30 minutes used this month"],
    [
      "missing credit counts as none",
      account({ plan: { credit_balance_cents: undefined } }),
      "Free · 20 min this month",
      "Free — 10 / 30 minutes used this month",
    ],
  ])("%s", (_, a, short, long) => {
    expect(usageShortLine(a)).toBe(short);
    expect(usageLongLine(a)).toBe(long);
  });

  it.each([
    [1800, 1500, null, { usedMin: 25, capMin: 30, leftMin: 5, pct: 83, warn: true }],
    [1800, 600, 1200, { usedMin: 10, capMin: 30, leftMin: 20, pct: 33, warn: false }],
    [600, 900, -300, { usedMin: 15, capMin: 10, leftMin: 0, pct: 100, warn: true }],
    [0, 0, null, { usedMin: 0, capMin: 1, leftMin: 0, pct: 0, warn: false }],
  ])("cap %d used %d remaining %s", (cap, used, remaining, figures) => {
    const a = account({
      usage: {
        member_monthly_limit_seconds: cap,
        member_seconds_used_this_month: used,
        member_remaining_seconds: remaining,
      },
    });
    expect(memberCap(a)).toEqual(figures);
  });

  it.each([
    [600, 1800, 33],
    [1800, 1800, 100],
    [2400, 1800, 100],
    [0, 0, 0],
    [10, 0, 100],
  ])("free share %d of %d is %d %%", (used, allowance, pct) => {
    expect(freePct(account({ usage: { free_seconds_used_this_month: used, free_seconds_allowance: allowance } }))).toBe(
      pct,
    );
  });
});

describe("update offer", () => {
  const info = {
    current_version: "1.0.1",
    available: true,
    latest_version: "1.2.0",
    download_url: "https://murmo.example/d",
  };
  it.each([
    ["offered", info, null, true],
    ["not available", { ...info, available: false }, null, false],
    ["no version", { ...info, latest_version: null }, null, false],
    ["no link", { ...info, download_url: null }, null, false],
    ["dismissed this version", info, "1.2.0", false],
    ["dismissed an older one", info, "1.1.0", true],
  ])("%s", (_, reply, dismissed, offered) => {
    expect(offerOf(reply, dismissed) !== null).toBe(offered);
  });
});

describe("recorder states", () => {
  it.each([
    ["armed", "Recording", "Stop"],
    ["recording", "Recording", "Stop"],
    ["encoding", "Encoding", "Encoding…"],
    ["uploading", "Transcribing", "Transcribing…"],
    ["injecting", "Typing", "Typing…"],
    ["paused", "Paused", "Record"],
    ["idle", "Idle", "Record"],
    ["weird", "Idle", "Record"],
  ])("%s", (state, popover, button) => {
    expect(stateLabel(state)).toBe(popover);
    expect(recordLabel(state)).toBe(button);
  });
});

describe("level bars", () => {
  it.each([
    [0, 2],
    [null, 2],
    [undefined, 2],
    [Number.NaN, 2],
    [-1, 2],
    [0.01, 12.6],
    [0.082, 36],
    [0.5, 36],
  ])("level %s draws %d px with the defaults", (level, px) => {
    expect(barHeight(level as number | null | undefined, 3.5, 36)).toBeCloseTo(px, 6);
  });

  it("keeps the newest values, oldest first", () => {
    let levels = [0, 0, 0];
    for (const v of [0.1, 0.2, null, 0.4]) levels = pushLevel(levels, v, 3);
    expect(levels).toEqual([0.2, 0, 0.4]);
  });
});

describe("timer and counts", () => {
  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [59_900, "00:59"],
    [60_000, "01:00"],
    [61_500, "01:01"],
    [6_000_000, "100:00"],
  ])("%d ms shows %s", (ms, shown) => {
    expect(formatElapsed(ms)).toBe(shown);
  });

  it.each([
    ["  two   words ", "2 words · 14 chars"],
    ["  hello   world ", "2 words · 16 chars"],
    ["one", "1 word · 3 chars"],
    ["", "0 words · 0 chars"],
    ["   \n\t ", "0 words · 6 chars"],
    ["naïve 😀", "2 words · 8 chars"],
  ])("%j counts %s", (text, line) => {
    expect(countsLine(text)).toBe(line);
  });

  it.each([
    ["error", brand.warn, "error"],
    ["success", brand.accent2, "done"],
    ["info", brand.accent, "murmo"],
    ["other", brand.accent, "murmo"],
  ])("toast level %s", (level, color, word) => {
    expect(toastLevelLook(level)).toEqual({ color, word });
  });
});

describe("devices and page settings", () => {
  it.each([
    [{ name: "USB Mic", is_default: false, default_sample_rate: 44100, channels: 2 }, "USB Mic — 44.1 kHz · 2ch"],
    [
      { name: "Built-in", is_default: true, default_sample_rate: 48000, channels: 1 },
      "Built-in — 48 kHz · 1ch  (default)",
    ],
    [{ name: "Odd", is_default: false, default_sample_rate: 22050, channels: 6 }, "Odd — 22.05 kHz · 6ch"],
  ])("%o", (device, label) => {
    expect(deviceLabel(device)).toBe(label);
  });

  it("derives host names from the origins and drops trailing slashes", () => {
    expect([serviceOrigin, serviceHost, webAppOrigin, webAppHost]).toEqual([
      "https://murmo.example",
      "murmo.example",
      "https://app.murmo.example",
      "app.murmo.example",
    ]);
    expect(hostOf("https://staging.murmo.example:8443")).toBe("staging.murmo.example");
    expect(normaliseOrigin("https://murmo.example//")).toBe("https://murmo.example");
  });
});
