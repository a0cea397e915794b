// Page side of the native bridge. Every call to the native side, every event
// and every channel message of a page passes through this module.
//
// Wire form (the native shell speaks the same):
//   page → native: window.webkit.messageHandlers.murmo.postMessage({cmd, args})
//     resolves with a JSON text ("null" for no value) or rejects with the
//     error text;
//   native → page: window.__murmo_dispatch(message) with
//     {kind: "event", event, payload} or {kind: "channel", id, message}.
// The native side defines window.__MURMO__ = {label} and a queueing
// __murmo_dispatch before any page script runs; loading this module takes
// over the dispatcher and replays what was queued.

export type Unlisten = () => void;

type WireMessage =
  { kind: "event"; event: string; payload: unknown } | { kind: "channel"; id: number; message: unknown };

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface BridgeWindow {
  __MURMO__?: { label?: string };
  __murmo_dispatch?: (message: WireMessage) => void;
  __murmo_queue?: WireMessage[];
  webkit?: { messageHandlers?: { murmo?: MessageHandler } };
}

const host = window as unknown as BridgeWindow;

const eventHandlers = new Map<string, Set<(payload: unknown) => void>>();
const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

function dispatch(message: WireMessage): void {
  if (!message || typeof message !== "object") return;
  if (message.kind === "event") {
    const handlers = eventHandlers.get(message.event);
    if (!handlers) return;
    // A handler may unlisten while we run; iterate over a copy.
    for (const handler of [...handlers]) {
      try {
        handler(message.payload);
      } catch (err) {
        console.error(`handler of "${message.event}" failed`, err);
      }
    }
  } else if (message.kind === "channel") {
    const channel = channels.get(message.id);
    if (!channel) return;
    try {
      channel.onmessage(message.message);
    } catch (err) {
      console.error(`channel ${message.id} handler failed`, err);
    }
  }
}

function install(): void {
  const queued = host.__murmo_queue ?? [];
  host.__murmo_queue = [];
  host.__murmo_dispatch = dispatch;
  for (const message of queued) dispatch(message);
}

install();

/** Error text of a rejected native call, as a plain string. */
function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Channels inside the arguments travel as "__CHANNEL__:<id>". */
function encodeArgs(value: unknown): unknown {
  if (value instanceof Channel) return value.toJSON();
  if (Array.isArray(value)) return value.map(encodeArgs);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) out[key] = encodeArgs(inner);
    return out;
  }
  return value;
}

/**
 * Invokes a native command. Resolves with its reply (parsed JSON) or rejects
 * with the native error text (a string).
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = host.webkit?.messageHandlers?.murmo;
  if (!handler) throw "the native bridge is not available";
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args: encodeArgs(args) as Record<string, unknown> });
  } catch (reason) {
    throw errorText(reason);
  }
  if (reply === undefined || reply === null) return null as T;
  if (typeof reply !== "string") return reply as T;
  try {
    return JSON.parse(reply) as T;
  } catch {
    throw `malformed reply to ${cmd}`;
  }
}

/**
 * Listens to an application-wide event; the handler gets the payload. The
 * handler is in place before the native side is asked, so nothing sent after
 * the call is missed. Resolves with the function that stops listening.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const local = handler as (payload: unknown) => void;
  let handlers = eventHandlers.get(event);
  if (!handlers) eventHandlers.set(event, (handlers = new Set()));
  handlers.add(local);
  const remove = () => {
    const set = eventHandlers.get(event);
    set?.delete(local);
    if (set && set.size === 0) eventHandlers.delete(event);
  };
  let id: number;
  try {
    id = await invoke<number>("shell:event|listen", { event });
  } catch (err) {
    remove();
    throw err;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove();
    invoke("shell:event|unlisten", { event, id }).catch(() => {});
  };
}

/** A message channel of this page, passed to a command in its arguments. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivering messages to this channel. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** The window this page runs in. */
export interface CurrentWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

function windowOp(op: string): () => Promise<void> {
  return async () => {
    await invoke(`shell:window|${op}`);
  };
}

const current: CurrentWindow = {
  get label() {
    return host.__MURMO__?.label ?? "";
  },
  show: windowOp("show"),
  hide: windowOp("hide"),
  setFocus: windowOp("set_focus"),
  startDragging: windowOp("start_dragging"),
  toggleMaximize: windowOp("toggle_maximize"),
};

export function getCurrentWindow(): CurrentWindow {
  return current;
}

/** Opens a URL with the desktop's default handler (the browser for web links). */
export async function openUrl(url: string): Promise<void> {
  await invoke("shell:opener|open_url", { url });
}

/** Puts text on the clipboard. */
export async function writeText(text: string): Promise<void> {
  await invoke("shell:clipboard|write_text", { text });
}

/**
 * Makes an element the window's drag region: a press of the primary button
 * starts moving the window, a double click toggles maximising.
 */
export function dragRegionMouseDown(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target && target.closest("button, input, select, textarea, a")) return;
  event.preventDefault();
  const op = event.detail === 2 ? current.toggleMaximize() : current.startDragging();
  op.catch(() => {});
}
