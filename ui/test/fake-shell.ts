// Test double of src/shell: records every invocation, answers from scripted
// handlers and lets a test fire events and channel messages.
// Use with: vi.mock("../src/shell", () => import("./fake-shell"));

export type Unlisten = () => void;
type Reply = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

class FakeShell {
  label = "main";
  calls: Call[] = [];
  private replies = new Map<string, Reply>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  channels = new Map<number, Channel<unknown>>();
  nextChannelId = 1;

  reset(): void {
    this.label = "main";
    this.calls = [];
    this.replies.clear();
    this.listeners.clear();
    this.channels.clear();
    this.nextChannelId = 1;
  }

  /** Scripts the reply of a command: a value, or a function of the arguments. */
  reply(cmd: string, reply: unknown): this {
    this.replies.set(cmd, typeof reply === "function" ? (reply as Reply) : () => reply);
    return this;
  }

  /** Makes a command reject with a native error text. */
  fail(cmd: string, text: string): this {
    this.replies.set(cmd, () => Promise.reject(text));
    return this;
  }

  /** A reply that stays pending until the test resolves or rejects it. */
  defer<T = unknown>(cmd: string): { resolve: (value: T) => void; reject: (text: string) => void } {
    const waiting: { resolve: (value: T) => void; reject: (text: string) => void }[] = [];
    this.replies.set(cmd, () => new Promise<T>((resolve, reject) => waiting.push({ resolve, reject })));
    return {
      resolve: (value) => waiting.shift()?.resolve(value),
      reject: (text) => waiting.shift()?.reject(text),
    };
  }

  async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const reply = this.replies.get(cmd);
    return reply ? await reply(args) : null;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  addListener(event: string, handler: (payload: unknown) => void): Unlisten {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  /** Fires an application-wide event at every listener of it. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  /** Delivers one message on a page channel. */
  send(id: number, message: unknown): void {
    this.channels.get(id)?.onmessage(message);
  }
}

export const fake = new FakeShell();

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return fake.call(cmd, args) as Promise<T>;
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  await fake.call("shell:event|listen", { event });
  return fake.addListener(event, handler as (payload: unknown) => void);
}

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = fake.nextChannelId++;
    this.onmessage = onmessage;
    fake.channels.set(this.id, this as Channel<unknown>);
  }
  close(): void {
    fake.channels.delete(this.id);
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

const op = (name: string) => async () => {
  await fake.call(`shell:window|${name}`, {});
};

export function getCurrentWindow() {
  return {
    get label() {
      return fake.label;
    },
    show: op("show"),
    hide: op("hide"),
    setFocus: op("set_focus"),
    startDragging: op("start_dragging"),
    toggleMaximize: op("toggle_maximize"),
  };
}

export async function openUrl(url: string): Promise<void> {
  await fake.call("shell:opener|open_url", { url });
}

export async function writeText(text: string): Promise<void> {
  await fake.call("shell:clipboard|write_text", { text });
}

export function dragRegionMouseDown(event: MouseEvent): void {
  if (event.button !== 0) return;
  if ((event.target as Element | null)?.closest("button, input, select, textarea, a")) return;
  void (event.detail === 2 ? op("toggle_maximize")() : op("start_dragging")());
}
