// Shared page modules over the fake shell.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { render } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "./fake-shell";
import { showToast } from "../src/lib/toast";
import { subscribeLevels } from "../src/lib/levels";
import { openExternal } from "../src/lib/openExternal";
import { onStateChanged } from "../src/lib/events";
import * as ipc from "../src/lib/ipc";
import { ErrorText } from "../src/components/ui";
import { MurmoMark } from "../src/components/MurmoMark";

vi.mock("../src/shell", () => import("./fake-shell"));

beforeEach(() => fake.reset());

describe("showToast", () => {
  it("leaves durationMs out unless given", async () => {
    await showToast("Title", "Body");
    await showToast("T", "B", "error", 2500);
    expect(fake.callsOf("show_toast").map((c) => c.args)).toEqual([
      { level: "info", title: "Title", body: "Body" },
      { level: "error", title: "T", body: "B", durationMs: 2500 },
    ]);
  });

  it("never rejects; a failure is a console warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.fail("show_toast", "invalid args `level` for command `show_toast`");
    await expect(showToast("a", "b", "success")).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("toast failed", "invalid args `level` for command `show_toast`");
  });
});

describe("subscribeLevels", () => {
  it("hands a channel to subscribe_levels, delivers its messages and unsubscribes ignoring failure", async () => {
    const levels: (number | null)[] = [];
    const stop = await subscribeLevels((l) => levels.push(l));
    const arg = fake.callsOf("subscribe_levels")[0].args.channel as { id: number; toJSON(): string };
    expect(arg.toJSON()).toBe(`__CHANNEL__:${arg.id}`);
    fake.send(arg.id, 0.5);
    fake.send(arg.id, null);
    fake.fail("unsubscribe_levels", "gone");
    stop();
    fake.send(arg.id, 0.9);
    await Promise.resolve();
    expect(levels).toEqual([0.5, null]);
    expect(fake.callsOf("unsubscribe_levels")).toEqual([{ cmd: "unsubscribe_levels", args: {} }]);
  });
});

describe("command wrappers", () => {
  it("send their arguments under the command's keys", async () => {
    await ipc.login(" a@b.c ", "pw ");
    await ipc.verifyTwoFactor("a@b.c", "ch", "totp", "123456");
    await ipc.register("a@b.c", "pw", "Ada");
    await ipc.oauthStart("google");
    await ipc.oauthExchange("code");
    await ipc.updateSettings({ autostart: true });
    await ipc.validateHotkey("Ctrl+KeyK");
    await ipc.getSettings();
    expect(fake.calls).toEqual([
      { cmd: "login", args: { email: " a@b.c ", password: "pw " } },
      { cmd: "verify_two_factor", args: { email: "a@b.c", challenge: "ch", method: "totp", code: "123456" } },
      { cmd: "register", args: { email: "a@b.c", password: "pw", name: "Ada" } },
      { cmd: "oauth_start", args: { provider: "google" } },
      { cmd: "oauth_exchange", args: { code: "code" } },
      { cmd: "update_settings", args: { patch: { autostart: true } } },
      { cmd: "validate_hotkey", args: { chord: "Ctrl+KeyK" } },
      { cmd: "get_settings", args: {} },
    ]);
  });

  it("reject with the native text", async () => {
    fake.fail("refresh_account", "network error");
    await expect(ipc.refreshAccount()).rejects.toBe("network error");
  });
});

it("event subscriptions call the handler with the payload and unsubscribe", async () => {
  const seen: string[] = [];
  const stop = await onStateChanged((s) => seen.push(s));
  fake.emit("state-changed", "recording");
  stop();
  fake.emit("state-changed", "idle");
  expect(seen).toEqual(["recording"]);
  expect(fake.listenerCount("state-changed")).toBe(0);
});

it("openExternal swallows the opener's refusal", async () => {
  fake.fail("shell:opener|open_url", "Not allowed to open url file:///etc/passwd");
  await expect(openExternal("file:///etc/passwd")).resolves.toBeUndefined();
});

it("ErrorText takes no room without content", () => {
  const { container, rerender } = render(<ErrorText>{""}</ErrorText>);
  expect(container.innerHTML).toBe("");
  rerender(<ErrorText>{null}</ErrorText>);
  expect(container.innerHTML).toBe("");
  rerender(<ErrorText>bad chord</ErrorText>);
  expect(container.textContent).toBe("bad chord");
});

it("MurmoMark scales its height with the size", () => {
  const { container } = render(<MurmoMark size={88} color="#fff" />);
  const svg = container.querySelector("svg")!;
  expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("aria-hidden")]).toEqual([
    "88",
    "40",
    "true",
  ]);
  expect(svg.querySelectorAll("rect")).toHaveLength(11);
});

describe("no text reaches the page as HTML", () => {
  function sources(dir: string): string[] {
    return readdirSync(dir).flatMap((name: string) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? sources(path) : /\.(tsx?|html)$/.test(name) ? [path] : [];
    });
  }

  it("no page source uses an HTML sink", () => {
    const sinks =
      /dangerouslySetInnerHTML|\.innerHTML\s*=|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment/;
    const root = join(__dirname, "..", "src");
    const offenders = sources(root)
      .filter((f) => !f.endsWith(".test.ts") && !f.endsWith(".test.tsx"))
      .filter((f) => sinks.test(readFileSync(f, "utf8")));
    expect(offenders).toEqual([]);
  });
});
