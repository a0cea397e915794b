// The main page's root, home screen and settings screen over the fake shell.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "./fake-shell";
import { SETTINGS, account } from "./fixtures";
import { App } from "../src/home/App";
import { HomeScreen } from "../src/home/HomeScreen";
import { UsageCard } from "../src/home/UsageCard";
import { UpdateBanner, DISMISSED_KEY } from "../src/home/UpdateBanner";
import { SettingsScreen } from "../src/settings/SettingsScreen";
import { HotkeyCapture } from "../src/settings/HotkeyCapture";
import { serviceOrigin } from "../src/settings";
import type { Account } from "../src/lib/types";
import { replay } from "./webkit-keys";

vi.mock("../src/shell", () => import("./fake-shell"));

beforeEach(() => {
  fake.reset();
  fake.reply("get_settings", SETTINGS);
  fake.reply("check_for_update", {
    current_version: "1.0.1",
    available: false,
    latest_version: null,
    download_url: null,
  });
});

describe("App", () => {
  it("without a sign-in shows the onboarding flow and its window", async () => {
    fake.reply("get_account", null);
    render(<App />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(await screen.findByText("Murmo.")).toBeTruthy();
    await waitFor(() =>
      expect(fake.commands().filter((c) => c.startsWith("shell:window"))).toEqual([
        "shell:window|show",
        "shell:window|set_focus",
      ]),
    );
  });

  it("signed in: the home screen, the window left hidden", async () => {
    fake.reply("get_account", account());
    render(<App />);
    expect(await screen.findByText("Ada")).toBeTruthy();
    expect(fake.commands().filter((c) => c.startsWith("shell:window"))).toEqual([]);
  });

  it("ignores account-updated during onboarding; null on the home screen returns to it", async () => {
    fake.reply("get_account", null);
    const first = render(<App />);
    await screen.findByText("Murmo.");
    await waitFor(() => expect(fake.listenerCount("account-updated")).toBe(1));
    act(() => fake.emit("account-updated", account()));
    expect(screen.getByText("Murmo.")).toBeTruthy();
    first.unmount();

    fake.reset();
    fake.reply("get_account", account());
    fake.reply("get_settings", SETTINGS);
    const second = render(<App />);
    await second.findByText("Ada");
    await waitFor(() => expect(fake.listenerCount("account-updated")).toBe(1));
    act(() => fake.emit("account-updated", null));
    expect(await second.findByText("Murmo.")).toBeTruthy();
    await waitFor(() => expect(fake.commands()).toContain("shell:window|show"));
  });

  it.each([
    ["no team", account({ team: null }), "Finish setup on the web"],
    ["no membership", account({ membership: null }), "Finish setup on the web"],
    ["deactivated", account({ membership: { status: "deactivated" } }), "Access deactivated"],
  ])("%s shows a blocking screen", async (_, a, title) => {
    fake.reply("get_account", a);
    render(<App />);
    expect(await screen.findByText(title)).toBeTruthy();
  });

  it("raises toasts for recorder errors and finished transcriptions and updates the held account", async () => {
    fake.reply("get_account", account({ plan: { credit_balance_cents: 0 } }));
    render(<App />);
    await screen.findByText("Ada");
    await waitFor(() => expect(fake.listenerCount("state-output")).toBe(1));
    act(() =>
      fake.emit("state-output", {
        event: "error",
        kind: "network",
        message: "upload failed: timed out",
        actionable_url: null,
      }),
    );
    act(() => fake.emit("state-output", { event: "transition", state: "idle" }));
    act(() =>
      fake.emit("state-output", {
        event: "transcription_done",
        text: "hi",
        chars: 2,
        seconds: 4,
        tier: "payg",
        remaining_free_seconds: 59,
        balance_cents: 1234,
        session_id: "s",
        injector: "direct",
      }),
    );
    await waitFor(() => expect(fake.callsOf("show_toast")).toHaveLength(2));
    expect(fake.callsOf("show_toast").map((c) => c.args)).toEqual([
      { level: "error", title: "Network problem", body: "upload failed: timed out" },
      { level: "success", title: "Transcription ready", body: "4s captured · 0 free min · then $12.34 credit" },
    ]);
    // The held copy now has credit, so the card shows the credit view.
    expect(
      await screen.findByText("Then $12.34 team credit — roughly 123 hours at $0.10/hour.", { exact: false }),
    ).toBeTruthy();
  });

  it("settings and back; the home screen asks again when it comes back", async () => {
    fake.reply("get_account", account());
    fake.reply("list_input_devices", []);
    render(<App />);
    await screen.findByText("Ada");
    await waitFor(() => expect(fake.callsOf("check_for_update")).toHaveLength(1));
    fireEvent.click(screen.getByText("Settings"));
    expect(await screen.findByText("Record hotkey")).toBeTruthy();
    fireEvent.click(screen.getByText("← Back"));
    await screen.findByText("Ada");
    await waitFor(() => expect(fake.callsOf("check_for_update")).toHaveLength(2));
  });
});

function home(a: Account = account()) {
  const change = vi.fn();
  const settings = vi.fn();
  const view = render(<HomeScreen account={a} onAccountChange={change} onOpenSettings={settings} />);
  return { change, settings, view };
}

describe("HomeScreen", () => {
  const setState = async (state: string) => {
    await waitFor(() => expect(fake.listenerCount("state-changed")).toBe(1));
    act(() => fake.emit("state-changed", state));
  };

  it("greets by first name and shows the chord", async () => {
    home(account({ user: { name: "  Grace   Hopper " } }));
    expect(screen.getByText("Grace")).toBeTruthy();
    expect(screen.getByText("or press your hotkey from anywhere")).toBeTruthy();
    expect(await screen.findByText("or press Ctrl + Shift + ; from anywhere")).toBeTruthy();
  });

  it("while encoding the button is disabled; while recording it only stops", async () => {
    home();
    await setState("encoding");
    const button = screen.getByText("Encoding…") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    await setState("recording");
    fireEvent.click(screen.getByText("Stop"));
    await waitFor(() => expect(fake.callsOf("stop_recording")).toHaveLength(1));
    expect(fake.callsOf("refresh_account")).toHaveLength(0);
    expect(fake.callsOf("start_recording")).toHaveLength(0);
  });

  it.each([
    ["a fresh account starts", () => fake.reply("refresh_account", account()), ["refresh_account", "start_recording"]],
    [
      "a network failure still starts",
      () => fake.fail("refresh_account", "network error: offline"),
      ["refresh_account", "start_recording"],
    ],
    ["unauthorized signs out", () => fake.fail("refresh_account", "Unauthorized (401)"), ["refresh_account", "logout"]],
    ["no team signs out", () => fake.reply("refresh_account", account({ team: null })), ["refresh_account", "logout"]],
    [
      "deactivated stops",
      () => fake.reply("refresh_account", account({ membership: { status: "deactivated" } })),
      ["refresh_account"],
    ],
  ])("Record: %s", async (_, script, expected) => {
    script();
    const { change } = home();
    await waitFor(() => expect(fake.callsOf("get_settings")).toHaveLength(1));
    fake.calls = [];
    fireEvent.click(screen.getByText("Record"));
    await waitFor(() => expect(fake.commands().filter((c) => !c.startsWith("shell:"))).toEqual(expected));
    if (expected.includes("logout")) await waitFor(() => expect(change).toHaveBeenLastCalledWith(null));
  });

  it("a billing member sees the notice instead of the button", () => {
    home(account({ membership: { role: "billing", can_manage_billing: true } }));
    expect(screen.queryByText("Record")).toBeNull();
    expect(screen.getByText("billing-only")).toBeTruthy();
  });

  it("the menu: Dashboard only for billing managers, Escape closes, Sign out signs out", async () => {
    home(account({ membership: { role: "access", can_manage_billing: false } }));
    expect(screen.queryByText("Dashboard ↗")).toBeNull();
    fireEvent.click(screen.getAllByLabelText("Open menu")[0]);
    expect(screen.getAllByLabelText("Close menu")).toHaveLength(2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getAllByLabelText("Open menu")).toHaveLength(2);
    fireEvent.click(screen.getByText("Sign out"));
    await waitFor(() => expect(fake.callsOf("logout")).toHaveLength(1));
  });

  it("Dashboard opens the service's dashboard", async () => {
    home();
    fireEvent.click(screen.getByText("Dashboard ↗"));
    await waitFor(() =>
      expect(fake.callsOf("shell:opener|open_url")[0].args).toEqual({ url: `${serviceOrigin}/dashboard` }),
    );
  });

  it("a failed sign-out leaves the screen", async () => {
    fake.fail("logout", "network error");
    const { change } = home();
    fireEvent.click(screen.getByText("Sign out"));
    await waitFor(() => expect(fake.callsOf("logout")).toHaveLength(1));
    expect(change).not.toHaveBeenCalled();
  });
});

describe("UsageCard", () => {
  const card = (a: Account, canManageBilling = true) =>
    render(<UsageCard account={a} onRefresh={() => {}} canManageBilling={canManageBilling} />);

  it.each([
    ["free", account(), "10", "/ 30 min used", "20 min remaining on the free plan. Upgrade to Pro"],
    [
      "credit",
      account({ plan: { credit_balance_cents: 95 } }),
      "20",
      "/ 30 free min remaining",
      "Then $0.95 team credit — roughly 9 hours at $0.10/hour.",
    ],
    ["pro", account({ plan: { on_pro: true } }), "Unlimited", null, "Team on Pro — no caps."],
    [
      "member, no cap",
      account({ membership: { role: "access" }, usage: { member_seconds_used_this_month: 120 } }),
      "2",
      "min used this month",
      "No per-member cap set by your team owner.",
    ],
  ])("%s view", (_, a, big, beside, note) => {
    card(a);
    expect(screen.getByTestId("usage-big").textContent).toBe(big);
    if (beside) expect(screen.getByText(beside)).toBeTruthy();
    expect(screen.getByTestId("usage-note").textContent).toBe(note);
  });

  it("a member near the cap sees the warning colour and the note", () => {
    const a = account({
      membership: { role: "access", can_manage_team: false },
      usage: {
        member_monthly_limit_seconds: 1800,
        member_seconds_used_this_month: 1500,
        member_remaining_seconds: null,
      },
    });
    card(a);
    expect(screen.getByText("/ 30 min · 5 min left")).toBeTruthy();
    expect(screen.getByTestId("usage-fill").style.width).toBe("83%");
    expect(screen.getByTestId("usage-fill").style.background).toMatch(/rgb\(228, 162, 104\)|#e4a268/);
    expect(screen.getByTestId("cap-note")).toBeTruthy();
  });

  it("an owner with a member cap sees the cap block; a cap of 0 shows none", () => {
    const capped = card(account({ usage: { member_monthly_limit_seconds: 600, member_seconds_used_this_month: 60 } }));
    expect(screen.getByText("1 / 10 min · 9 min left")).toBeTruthy();
    expect(screen.queryByTestId("cap-note")).toBeNull();
    capped.unmount();
    card(account({ usage: { member_monthly_limit_seconds: 0 } }));
    expect(screen.queryByTestId("cap-block")).toBeNull();
  });

  it("the credit note says who manages billing", () => {
    card(account({ plan: { credit_balance_cents: 500 } }), false);
    expect(screen.getByText("Managed by your team owner.", { exact: false })).toBeTruthy();
  });
});

describe("UpdateBanner", () => {
  const offer = {
    current_version: "1.0.1",
    available: true,
    latest_version: "1.2.0",
    download_url: "https://murmo.example/murmo-1.2.0",
  };

  it("dismissing 1.2.0 hides it now and on later mounts until another version", async () => {
    fake.reply("check_for_update", offer);
    const first = render(<UpdateBanner />);
    expect(await screen.findByText("Murmo 1.2.0 is available")).toBeTruthy();
    fireEvent.click(screen.getByText("Download"));
    fireEvent.click(screen.getByLabelText("Dismiss update notice"));
    expect(screen.queryByText("Murmo 1.2.0 is available")).toBeNull();
    expect(window.localStorage.getItem(DISMISSED_KEY)).toBe("1.2.0");
    first.unmount();

    render(<UpdateBanner />);
    await waitFor(() => expect(fake.callsOf("check_for_update")).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText("Murmo 1.2.0 is available")).toBeNull();
    cleanupAndOffer("1.3.0");
    expect(await screen.findByText("Murmo 1.3.0 is available")).toBeTruthy();
    expect(fake.callsOf("shell:opener|open_url")[0].args).toEqual({ url: offer.download_url });
  });

  function cleanupAndOffer(version: string) {
    fake.reply("check_for_update", { ...offer, latest_version: version });
    render(<UpdateBanner />);
  }

  it("a broken page storage counts as nothing stored", async () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceeded");
    });
    fake.reply("check_for_update", offer);
    render(<UpdateBanner />);
    expect(await screen.findByText("Murmo 1.2.0 is available")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Dismiss update notice"));
    expect(screen.queryByText("Murmo 1.2.0 is available")).toBeNull();
    get.mockRestore();
  });
});

describe("SettingsScreen", () => {
  const devices = [
    { name: "USB Mic", is_default: false, default_sample_rate: 44100, channels: 2 },
    { name: "Built-in", is_default: true, default_sample_rate: 48000, channels: 1 },
  ];
  const screenOf = (a: Account = account()) => {
    const change = vi.fn();
    render(<SettingsScreen account={a} onAccountChange={change} onBack={() => {}} />);
    return change;
  };

  const microphone = () => screen.findByRole("combobox", { name: "Source" });
  const openList = async () => {
    fireEvent.click(await microphone());
    return screen.getAllByRole("option").map((o) => o.textContent);
  };

  it("lists devices and saves System default as null", async () => {
    fake.reply("get_settings", { ...SETTINGS, input_device: "USB Mic" });
    fake.reply("list_input_devices", devices);
    fake.reply("update_settings", (args: { patch: Record<string, unknown> }) => ({ ...SETTINGS, ...args.patch }));
    screenOf();
    expect(await screen.findByText("USB Mic — 44.1 kHz · 2ch")).toBeTruthy();
    expect(await openList()).toEqual([
      "System default",
      "USB Mic — 44.1 kHz · 2ch",
      "Built-in — 48 kHz · 1ch  (default)",
    ]);
    expect(screen.getByRole("option", { selected: true }).textContent).toBe("USB Mic — 44.1 kHz · 2ch");
    fireEvent.click(screen.getByRole("option", { name: "System default" }));
    await waitFor(() => expect(fake.callsOf("update_settings")).toHaveLength(1));
    expect(fake.callsOf("update_settings")[0].args).toEqual({ patch: { input_device: null } });
    await waitFor(() => expect((screen.getByRole("combobox") as HTMLElement).textContent).toBe("System default"));
  });

  it("saves a device by its name, from the keyboard too, and keeps the saved one when refused", async () => {
    fake.reply("list_input_devices", devices);
    fake.fail("update_settings", "rebind failed: no such source");
    screenOf();
    const control = await microphone();
    await waitFor(() => expect(control.textContent).toBe("System default"));
    fireEvent.click(control);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    fireEvent.keyDown(control, { key: "Escape" });
    fireEvent.keyDown(control, { key: "End" });
    fireEvent.keyDown(control, { key: "ArrowUp" });
    fireEvent.keyDown(control, { key: "Enter" });
    await waitFor(() => expect(fake.callsOf("update_settings")).toHaveLength(1));
    expect(fake.callsOf("update_settings")[0].args).toEqual({ patch: { input_device: "USB Mic" } });
    expect(await screen.findByText("rebind failed: no such source")).toBeTruthy();
    expect(control.textContent).toBe("System default");
    expect(document.querySelector("select")).toBeNull();
  });

  it("draws the microphone control itself: 1 px line2 on bg3", async () => {
    fake.reply("list_input_devices", devices);
    screenOf();
    const style = (await microphone()).style;
    expect(style.border).toBe("1px solid rgb(58, 55, 51)");
    expect(style.backgroundColor).toBe("rgb(27, 27, 29)");
    expect(style.color).toBe("rgb(242, 237, 232)");
    expect(style.borderRadius).toBe("6px");
    expect(style.fontSize).toBe("14px");
    expect(style.padding).toBe("10px 34px 10px 12px");
  });

  it("a failing device list leaves System default alone", async () => {
    fake.fail("list_input_devices", "no audio");
    screenOf();
    expect(await openList()).toEqual(["System default"]);
  });

  it("a refused save shows the native text and keeps the old settings", async () => {
    fake.fail("update_settings", "write settings: read-only file system");
    screenOf();
    const box = (await screen.findByLabelText("Launch Murmo at login")) as HTMLInputElement;
    fireEvent.click(box);
    expect(await screen.findByText("write settings: read-only file system")).toBeTruthy();
    expect(box.checked).toBe(false);
  });

  it("an empty name shows the e-mail as the title; Sign out and Refresh", async () => {
    fake.reply("refresh_account", account({ user: { name: "Fresh" } }));
    const change = screenOf(account({ user: { name: "", email: "solo@example.com" } }));
    expect(await screen.findByRole("heading", { name: "solo@example.com" })).toBeTruthy();
    fireEvent.click(screen.getByText("Refresh"));
    await waitFor(() =>
      expect(change).toHaveBeenCalledWith(
        expect.objectContaining({ user: expect.objectContaining({ name: "Fresh" }) }),
      ),
    );
    fireEvent.click(screen.getByText("Sign out"));
    await waitFor(() => expect(change).toHaveBeenLastCalledWith(null));
  });

  it("says the chord is pressed once to record and again to transcribe", async () => {
    fake.reply("get_settings", SETTINGS);
    screenOf();
    expect(await screen.findByText("Press to record. Press again to transcribe.")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Hold|Release/);
  });

  it("opens the logs folder and ignores its failure", async () => {
    fake.fail("open_logs_folder", "No such file or directory");
    screenOf();
    fireEvent.click(await screen.findByText("Open logs folder"));
    await waitFor(() => expect(fake.callsOf("open_logs_folder")).toHaveLength(1));
    expect(screen.queryByText("No such file or directory")).toBeNull();
  });
});

describe("HotkeyCapture", () => {
  const capture = () => {
    const change = vi.fn();
    render(<HotkeyCapture value="Ctrl+Shift+Semicolon" onChange={change} />);
    const button = screen.getByRole("button");
    fireEvent.click(button);
    return { change, button };
  };
  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    act(() => {
      document.activeElement!.dispatchEvent(e);
    });
    return e;
  };

  it("ignores a lone Control and takes Ctrl+Shift+Semicolon once validated", async () => {
    const { change, button } = capture();
    expect(button.textContent).toBe("Press a key combination…");
    expect(document.activeElement).toBe(button);
    press({ key: "Control", code: "ControlLeft", ctrlKey: true });
    expect(fake.callsOf("validate_hotkey")).toHaveLength(0);
    const e = press({ key: ":", code: "Semicolon", ctrlKey: true, shiftKey: true });
    expect(e.defaultPrevented).toBe(true);
    await waitFor(() => expect(change).toHaveBeenCalledWith("Ctrl+Shift+Semicolon"));
    expect(fake.callsOf("validate_hotkey")[0].args).toEqual({ chord: "Ctrl+Shift+Semicolon" });
  });

  it("takes a chord pressed as soon as the prompt shows", async () => {
    const change = vi.fn();
    render(<HotkeyCapture value="Ctrl+Shift+Semicolon" onChange={change} />);
    const button = screen.getByRole("button");
    // A real click outside act: the page renders on its own schedule, and the
    // key comes the moment the prompt is in the page.
    const shown = new Promise<void>((done) =>
      new MutationObserver((_, o) => {
        o.disconnect();
        done();
      }).observe(button, { childList: true, characterData: true, subtree: true }),
    );
    button.click();
    await shown;
    expect(button.textContent).toBe("Press a key combination…");
    const key = { key: "m", code: "KeyM", ctrlKey: true, shiftKey: true };
    button.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...key }));
    await waitFor(() => expect(change).toHaveBeenCalledWith("Ctrl+Shift+KeyM"));
  });

  it("the Windows key with K gives Super+KeyK", async () => {
    const { change } = capture();
    press({ key: "Meta", code: "MetaLeft", metaKey: true });
    press({ key: "k", code: "KeyK", metaKey: true });
    await waitFor(() => expect(change).toHaveBeenCalledWith("Super+KeyK"));
  });

  it("records the Super key from the events WebKitGTK sends (key Super, code OSLeft, no metaKey)", async () => {
    const { change, button } = capture();
    replay("super");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button.textContent).toBe("Press a key combination…");
    expect(fake.callsOf("validate_hotkey")).toHaveLength(0);
    const downs = replay("super+k");
    expect(downs.every((e) => e.defaultPrevented)).toBe(true);
    await waitFor(() => expect(change).toHaveBeenCalledWith("Super+KeyK"));
    expect(fake.callsOf("validate_hotkey").map((c) => c.args)).toEqual([{ chord: "Super+KeyK" }]);
  });

  it("a key after the Super key was let go carries no Super", async () => {
    const { change } = capture();
    replay("super");
    press({ key: "k", code: "KeyK" });
    await waitFor(() => expect(change).toHaveBeenCalledWith("KeyK"));
  });

  it("a keypad key is unsupported and capturing goes on; Escape ends it", () => {
    const { button } = capture();
    press({ key: "5", code: "Numpad5" });
    expect(screen.getByText("Unsupported key — try a letter, number, or symbol.")).toBeTruthy();
    expect(button.textContent).toBe("Press a key combination…");
    press({ key: "Escape", code: "Escape" });
    expect(button.textContent).toBe("Ctrl + Shift + ;");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Tab is taken as a key, not a focus move; a refused chord shows the parser's text", async () => {
    fake.fail("validate_hotkey", "chord needs a modifier: Tab");
    const { change, button } = capture();
    const e = press({ key: "Tab", code: "Tab" });
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(button);
    expect(await screen.findByText("chord needs a modifier: Tab")).toBeTruthy();
    expect(change).not.toHaveBeenCalled();
    expect(button.textContent).toBe("Press a key combination…");
  });
});
