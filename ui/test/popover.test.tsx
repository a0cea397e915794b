// Popover, review and toast pages over the fake shell.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "./fake-shell";
import { replay } from "./webkit-keys";
import { account } from "./fixtures";
import { Waveform } from "../src/popover/Waveform";
import { WaveformBars } from "../src/popover/WaveformBars";
import { RecordingTimer } from "../src/popover/RecordingTimer";
import { Review } from "../src/popover/Review";
import { Toast } from "../src/popover/Toast";
import { HomeScreen } from "../src/home/HomeScreen";
import { SettingsScreen } from "../src/settings/SettingsScreen";

vi.mock("../src/shell", () => import("./fake-shell"));

const FAKE_ALL = {
  toFake: [
    "setTimeout",
    "clearTimeout",
    "setInterval",
    "clearInterval",
    "performance",
    "requestAnimationFrame",
    "cancelAnimationFrame",
    "Date",
  ] as (
    | "setTimeout"
    | "clearTimeout"
    | "setInterval"
    | "clearInterval"
    | "performance"
    | "requestAnimationFrame"
    | "cancelAnimationFrame"
    | "Date"
  )[],
};

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

beforeEach(() => fake.reset());
afterEach(() => vi.useRealTimers());

describe("RecordingTimer", () => {
  it("shows 00:59 at 59.9 s, 01:00 at 60 s, and starts again at 00:00", async () => {
    vi.useFakeTimers(FAKE_ALL);
    const view = render(<RecordingTimer running={true} />);
    await advance(59_900);
    expect(view.container.textContent).toBe("00:59");
    await advance(100);
    expect(view.container.textContent).toBe("01:00");
    view.rerender(<RecordingTimer running={false} />);
    await advance(0);
    expect(view.container.textContent).toBe("00:00");
    await advance(5_000);
    expect(view.container.textContent).toBe("00:00");
    view.rerender(<RecordingTimer running={true} />);
    await advance(1_000);
    expect(view.container.textContent).toBe("00:01");
  });
});

describe("WaveformBars", () => {
  it("draws the newest level rightmost and unsubscribes on unmount", async () => {
    vi.useFakeTimers(FAKE_ALL);
    const view = render(<WaveformBars barCount={4} />);
    await advance(20);
    const channel = [...fake.channels.values()][0];
    expect(fake.callsOf("subscribe_levels")[0].args.channel).toBe(channel);
    for (const level of [0, 0.01, null, 1]) fake.send(channel.id, level);
    await advance(20);
    const heights = [...view.container.querySelectorAll<HTMLElement>("[data-bar]")].map((b) =>
      Number.parseFloat(b.style.height),
    );
    expect(heights.map((h) => Math.round(h * 1000) / 1000)).toEqual([2, 12.6, 2, 36]);
    view.unmount();
    expect(fake.callsOf("unsubscribe_levels")).toHaveLength(1);
  });
});

describe("Waveform", () => {
  it("follows state-changed, runs the timer while recording and cancels", async () => {
    render(<Waveform />);
    expect(screen.getByText("Recording")).toBeTruthy();
    await waitFor(() => expect(fake.listenerCount("state-changed")).toBe(1));
    for (const [state, label] of [
      ["uploading", "Transcribing"],
      ["injecting", "Typing"],
      ["paused", "Paused"],
      ["idle", "Idle"],
    ]) {
      act(() => fake.emit("state-changed", state));
      expect(screen.getByText(label)).toBeTruthy();
    }
    fireEvent.click(screen.getByText("Cancel"));
    await waitFor(() => expect(fake.callsOf("cancel_recording")).toHaveLength(1));
  });

  it("is the window's drag region", async () => {
    render(<Waveform />);
    fireEvent.mouseDown(screen.getByText("Recording"), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByText("Cancel"), { button: 0, detail: 1 });
    await waitFor(() => expect(fake.callsOf("shell:window|start_dragging")).toHaveLength(1));
  });
});

describe("Review", () => {
  it("loads the latest transcript, counts it and copies edits", async () => {
    fake.reply("get_latest_transcript", "  hello   world ");
    render(<Review />);
    await waitFor(() => expect(screen.getByTestId("counts").textContent).toBe("2 words · 16 chars"));
    expect(screen.getByText("already on clipboard & pasted at cursor")).toBeTruthy();
    fireEvent.input(screen.getByRole("textbox"), { target: { value: "hello" } });
    expect(screen.getByText("edits — copy to update clipboard")).toBeTruthy();
    expect(screen.getByTestId("counts").textContent).toBe("1 word · 5 chars");
    fireEvent.click(screen.getByText("Copy edits"));
    expect(await screen.findByText("copied to clipboard")).toBeTruthy();
    expect(fake.callsOf("shell:clipboard|write_text")[0].args).toEqual({ text: "hello" });
    expect(screen.getByText("Copy again")).toBeTruthy();
  });

  it("a review-text replaces unsaved edits", async () => {
    render(<Review />);
    await waitFor(() => expect(fake.listenerCount("review-text")).toBe(1));
    fireEvent.input(screen.getByRole("textbox"), { target: { value: "my edits" } });
    act(() => fake.emit("review-text", "fresh transcript"));
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("fresh transcript");
    expect(screen.getByText("Copy again")).toBeTruthy();
  });

  it("an empty text counts 0 words; Ctrl+Enter copies, Escape hides, a failed copy changes nothing", async () => {
    fake.fail("shell:clipboard|write_text", "clipboard unavailable");
    render(<Review />);
    expect(screen.getByTestId("counts").textContent).toBe("0 words · 0 chars");
    const enter = new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, cancelable: true, bubbles: true });
    act(() => {
      window.dispatchEvent(enter);
    });
    expect(enter.defaultPrevented).toBe(true);
    await waitFor(() => expect(fake.callsOf("shell:clipboard|write_text")).toHaveLength(1));
    expect(screen.queryByText("copied to clipboard")).toBeNull();
    const escape = new KeyboardEvent("keydown", { key: "Escape", cancelable: true, bubbles: true });
    act(() => {
      window.dispatchEvent(escape);
    });
    expect(escape.defaultPrevented).toBe(true);
    await waitFor(() => expect(fake.callsOf("shell:window|hide")).toHaveLength(1));
  });

  it("Super+Enter copies, from the events WebKitGTK sends", async () => {
    fake.reply("get_latest_transcript", "dictated text");
    render(<Review />);
    await waitFor(() => expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("dictated text"));
    const [, enter] = replay("super+Return", window);
    expect(enter.defaultPrevented).toBe(true);
    expect(await screen.findByText("copied to clipboard")).toBeTruthy();
    expect(fake.callsOf("shell:clipboard|write_text").map((c) => c.args)).toEqual([{ text: "dictated text" }]);
    // Enter alone after the Super key was let go is typing, not a copy.
    const plain = new KeyboardEvent("keydown", { key: "Enter", code: "Enter", cancelable: true, bubbles: true });
    act(() => {
      window.dispatchEvent(plain);
    });
    expect(plain.defaultPrevented).toBe(false);
  });

  it("the copied line clears after 1.2 s", async () => {
    vi.useFakeTimers(FAKE_ALL);
    render(<Review />);
    fireEvent.click(screen.getByText("Copy again"));
    await advance(0);
    expect(screen.getByText("copied to clipboard")).toBeTruthy();
    await advance(1_199);
    expect(screen.getByText("copied to clipboard")).toBeTruthy();
    await advance(1);
    expect(screen.getByText("already on clipboard & pasted at cursor")).toBeTruthy();
  });
});

describe("Toast", () => {
  const toast = (id: number, over: Record<string, unknown> = {}) => ({
    id,
    level: "info",
    title: "Note",
    body: "Body text",
    duration_ms: 1000,
    ...over,
  });

  it("shows the latest toast at mount, hides after its duration and the fade", async () => {
    vi.useFakeTimers(FAKE_ALL);
    fake.reply("get_latest_toast", toast(1, { level: "success", title: "", duration_ms: 3500 }));
    const view = render(<Toast />);
    await advance(0);
    expect(screen.getByTestId("toast-title").textContent).toBe("done");
    await advance(3_500 + 219);
    expect(fake.callsOf("shell:window|hide")).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf("shell:window|hide")).toHaveLength(1);
    expect(view.container.textContent).toBe("");
  });

  it("a second toast during the fade stays for its own full duration", async () => {
    vi.useFakeTimers(FAKE_ALL);
    render(<Toast />);
    await advance(0);
    act(() => fake.emit("toast-shown", toast(1, { duration_ms: 1000 })));
    await advance(1_100);
    act(() => fake.emit("toast-shown", toast(2, { title: "Second", duration_ms: 3000 })));
    await advance(2_999);
    expect(screen.getByText("Second")).toBeTruthy();
    expect(fake.callsOf("shell:window|hide")).toHaveLength(0);
    await advance(1 + 220);
    expect(fake.callsOf("shell:window|hide")).toHaveLength(1);
  });

  it("a click hides it after 180 ms whatever its duration", async () => {
    vi.useFakeTimers(FAKE_ALL);
    render(<Toast />);
    await advance(0);
    act(() => fake.emit("toast-shown", toast(1, { level: "error", title: "", duration_ms: 60_000 })));
    expect(screen.getByTestId("toast-title").textContent).toBe("error");
    fireEvent.click(screen.getByText("Body text"));
    await advance(179);
    expect(fake.callsOf("shell:window|hide")).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf("shell:window|hide")).toHaveLength(1);
  });
});

describe("server and user texts stay text", () => {
  const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

  it("in a transcript, a toast, a name, a team and an error", async () => {
    fake.reply("get_latest_transcript", HOSTILE);
    fake.reply("get_latest_toast", { id: 1, level: "error", title: HOSTILE, body: HOSTILE, duration_ms: 5000 });
    fake.reply("get_settings", { record_hotkey: "Ctrl+KeyK", input_device: null, autostart: false });
    fake.reply("list_input_devices", [{ name: HOSTILE, is_default: true, default_sample_rate: 48000, channels: 1 }]);
    fake.fail("update_settings", HOSTILE);
    const hostile = account({
      user: { name: HOSTILE, email: "x@example.com" },
      team: { name: HOSTILE },
      membership: { role: HOSTILE },
    });
    const views = [
      render(<Review />),
      render(<Toast />),
      render(<HomeScreen account={hostile} onAccountChange={() => {}} onOpenSettings={() => {}} />),
      render(<SettingsScreen account={hostile} onAccountChange={() => {}} onBack={() => {}} />),
    ];
    await screen.findByLabelText("Launch Murmo at login");
    fireEvent.click(screen.getByLabelText("Launch Murmo at login"));
    // The device names show in the open list.
    fireEvent.click(screen.getByRole("combobox", { name: "Source" }));
    await waitFor(() => expect(screen.getByRole("option", { name: new RegExp("48 kHz") })).toBeTruthy());
    await waitFor(() => expect(screen.getAllByText(HOSTILE, { exact: false }).length).toBeGreaterThan(5));
    for (const view of views) {
      expect(view.container.querySelector("img, b")).toBeNull();
    }
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });
});
