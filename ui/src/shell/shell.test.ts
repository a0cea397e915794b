// The bridge over a stand-in for the native side at the wire level: the
// message handler with reply and the dispatch function.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Posted = { cmd: string; args: Record<string, unknown> };
type Answer = (m: Posted) => Promise<unknown>;

let posted: Posted[];
let answer: Answer;
const w = window as unknown as Record<string, unknown>;

async function loadBridge(label = "review", queued: unknown[] = []) {
  vi.resetModules();
  posted = [];
  answer = async () => "null";
  w.__MURMO__ = { label };
  w.__murmo_queue = [...queued];
  w.__murmo_dispatch = (m: unknown) => ((w.__murmo_queue as unknown[]) ??= []).push(m);
  w.webkit = {
    messageHandlers: {
      murmo: {
        postMessage: (m: Posted) => {
          posted.push(structuredClone(m));
          return answer(m);
        },
      },
    },
  };
  return import("./index");
}

const dispatch = (m: unknown) => (w.__murmo_dispatch as (m: unknown) => void)(m);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  for (const key of ["__MURMO__", "__murmo_queue", "__murmo_dispatch", "webkit"]) delete w[key];
});

describe("invoke", () => {
  it("posts the command with its arguments and parses the JSON reply", async () => {
    const shell = await loadBridge();
    const cases: { reply: unknown; expected: unknown }[] = [
      { reply: "null", expected: null },
      { reply: '{"a":[1,"two"]}', expected: { a: [1, "two"] } },
      { reply: '"text"', expected: "text" },
      { reply: "42", expected: 42 },
      { reply: undefined, expected: null },
    ];
    for (const c of cases) {
      answer = async () => c.reply;
      await expect(shell.invoke("get_settings", { x: 1 })).resolves.toEqual(c.expected);
    }
    expect(posted.at(-1)).toEqual({ cmd: "get_settings", args: { x: 1 } });
  });

  it("rejects with the native error text as a string", async () => {
    const shell = await loadBridge();
    const cases = [
      {
        thrown: new Error("Command shell:window|close not allowed by ACL"),
        text: "Command shell:window|close not allowed by ACL",
      },
      { thrown: "network error: timed out", text: "network error: timed out" },
    ];
    for (const c of cases) {
      answer = () => Promise.reject(c.thrown);
      await expect(shell.invoke("login", {})).rejects.toBe(c.text);
    }
  });

  it("rejects when the reply is not JSON", async () => {
    const shell = await loadBridge();
    answer = async () => "{oops";
    await expect(shell.invoke("get_account")).rejects.toBe("malformed reply to get_account");
  });

  it("rejects clearly outside the native shell", async () => {
    const shell = await loadBridge();
    delete w.webkit;
    await expect(shell.invoke("get_account")).rejects.toBe("the native bridge is not available");
  });
});

describe("events", () => {
  it("listens through the shell, hands each handler the payload only and unlistens", async () => {
    const shell = await loadBridge();
    answer = async (m) => (m.cmd === "shell:event|listen" ? "17" : "null");
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const stop = await shell.listen("state-changed", (p) => seen.push(p));
    await shell.listen("review-text", (p) => other.push(p));
    expect(posted[0]).toEqual({ cmd: "shell:event|listen", args: { event: "state-changed" } });

    dispatch({ kind: "event", event: "state-changed", payload: "recording" });
    dispatch({ kind: "event", event: "state-changed", payload: { nested: true } });
    stop();
    stop(); // a second call does nothing more
    dispatch({ kind: "event", event: "state-changed", payload: "idle" });

    expect(seen).toEqual(["recording", { nested: true }]);
    expect(other).toEqual([]);
    expect(posted.filter((p) => p.cmd === "shell:event|unlisten")).toEqual([
      { cmd: "shell:event|unlisten", args: { event: "state-changed", id: 17 } },
    ]);
  });

  it("removes the handler when the shell refuses the listener", async () => {
    const shell = await loadBridge();
    answer = () => Promise.reject("Command shell:event|listen not allowed by ACL");
    const seen: unknown[] = [];
    await expect(shell.listen("toast-shown", (p) => seen.push(p))).rejects.toBe(
      "Command shell:event|listen not allowed by ACL",
    );
    dispatch({ kind: "event", event: "toast-shown", payload: 1 });
    expect(seen).toEqual([]);
  });

  it("keeps delivering to the others when one handler throws", async () => {
    const shell = await loadBridge();
    const seen: unknown[] = [];
    await shell.listen("x", () => {
      throw new Error("boom");
    });
    await shell.listen("x", (p) => seen.push(p));
    dispatch({ kind: "event", event: "x", payload: 1 });
    expect(seen).toEqual([1]);
  });

  it("takes over the queueing dispatcher and drains what it held", async () => {
    // Nothing can be listening before the module loads: queued messages are dropped, not thrown.
    const shell = await loadBridge("main", [
      { kind: "channel", id: 99, message: 1 },
      { kind: "event", event: "x", payload: 1 },
    ]);
    expect(w.__murmo_queue).toEqual([]);
    const seen: unknown[] = [];
    await shell.listen("x", (p) => seen.push(p));
    dispatch({ kind: "event", event: "x", payload: 2 });
    expect(seen).toEqual([2]);
    expect(w.__murmo_queue).toEqual([]);
    expect(shell.getCurrentWindow().label).toBe("main");
  });
});

describe("Channel", () => {
  it("numbers channels from 1, passes them as references and delivers in order to its owner only", async () => {
    const shell = await loadBridge();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = new shell.Channel<number>((m) => a.push(m));
    const second = new shell.Channel<number>((m) => b.push(m));
    expect([first.id, second.id]).toEqual([1, 2]);

    await shell.invoke("subscribe_levels", { channel: first, nested: { list: [second] } });
    expect(posted.at(-1)).toEqual({
      cmd: "subscribe_levels",
      args: { channel: "__CHANNEL__:1", nested: { list: ["__CHANNEL__:2"] } },
    });

    for (let i = 0; i < 100; i++) dispatch({ kind: "channel", id: 1, message: i });
    dispatch({ kind: "channel", id: 2, message: null });
    expect(a).toEqual(Array.from({ length: 100 }, (_, i) => i));
    expect(b).toEqual([null]);

    first.close();
    dispatch({ kind: "channel", id: 1, message: 100 });
    expect(a).toHaveLength(100);
  });
});

describe("window and services", () => {
  it("names the shell operations of the calling window and the services", async () => {
    const shell = await loadBridge("toast");
    const win = shell.getCurrentWindow();
    expect(win.label).toBe("toast");
    await win.show();
    await win.hide();
    await win.setFocus();
    await win.startDragging();
    await win.toggleMaximize();
    await shell.openUrl("https://murmo.example/terms");
    await shell.writeText("hello");
    expect(posted).toEqual([
      { cmd: "shell:window|show", args: {} },
      { cmd: "shell:window|hide", args: {} },
      { cmd: "shell:window|set_focus", args: {} },
      { cmd: "shell:window|start_dragging", args: {} },
      { cmd: "shell:window|toggle_maximize", args: {} },
      { cmd: "shell:opener|open_url", args: { url: "https://murmo.example/terms" } },
      { cmd: "shell:clipboard|write_text", args: { text: "hello" } },
    ]);
  });

  it("drags on a press and toggles maximising on a double click, not on controls", async () => {
    const shell = await loadBridge("waveform");
    const region = document.createElement("div");
    const button = document.createElement("button");
    region.appendChild(button);
    document.body.appendChild(region);
    const press = (target: Element, detail: number, buttonNo = 0) => {
      const e = new MouseEvent("mousedown", { button: buttonNo, detail, bubbles: true });
      Object.defineProperty(e, "target", { value: target });
      shell.dragRegionMouseDown(e);
    };
    press(region, 1);
    press(region, 2);
    press(region, 1, 2);
    press(button, 1);
    await Promise.resolve();
    expect(posted.map((p) => p.cmd)).toEqual(["shell:window|start_dragging", "shell:window|toggle_maximize"]);
    region.remove();
  });
});
