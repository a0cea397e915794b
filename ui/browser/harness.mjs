// Browser-test plumbing: a static server for the built pages on 127.0.0.1,
// Debian's Chromium driven by playwright-core, and a stand-in for the native
// side injected at the wire level (the message handler with reply and the
// dispatcher), so the real page bundle, bridge included, is what runs.
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** Serves `root` with the native side's fallbacks: exact, ".html", "/index.html", then index.html. */
export function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const safe = normalize(path).replace(/^(\.\.[/\\])+/, "");
    const candidates = [safe, `${safe}.html`, join(safe, "index.html"), "/index.html"];
    for (const candidate of candidates) {
      const file = join(root, candidate);
      if (!file.startsWith(root)) continue;
      try {
        if (!statSync(file).isFile()) continue;
      } catch {
        continue;
      }
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
];

export async function launch() {
  const executablePath = process.env.MURMO_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(executablePath)) {
    throw new Error(`${executablePath} not found: install Debian's chromium (scripts/install-deps lists it)`);
  }
  const profile = mkdtempSync(join(tmpdir(), "murmo-ui-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 640, height: 720 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before any page script: what the native shell provides.
// `replies` maps a command to {ok: value} or {err: text}; a list of those is
// answered in turn (the last one repeats). Unknown commands answer null.
function installFakeNative({ label, replies }) {
  window.__MURMO__ = { label };
  window.__murmo_dispatch = (m) => (window.__murmo_queue = window.__murmo_queue || []).push(m);
  const fake = { calls: [], replies, listeners: 0 };
  window.__fake = fake;
  window.webkit = {
    messageHandlers: {
      murmo: {
        postMessage(message) {
          fake.calls.push(JSON.parse(JSON.stringify(message)));
          let reply = fake.replies[message.cmd];
          if (Array.isArray(reply)) reply = reply.length > 1 ? reply.shift() : reply[0];
          if (message.cmd === "shell:event|listen") reply = { ok: ++fake.listeners };
          if (reply && "err" in reply) return Promise.reject(new Error(reply.err));
          return Promise.resolve(JSON.stringify(reply ? reply.ok : null));
        },
      },
    },
  };
}

export class Run {
  constructor(context, origin, shotsDir) {
    this.context = context;
    this.origin = origin;
    this.shotsDir = shotsDir;
    this.passed = 0;
    this.failed = 0;
  }

  /** Opens the page of a window with scripted native replies. */
  async open({ label = "main", replies = {}, size = { width: 640, height: 720 } }) {
    const page = await this.context.newPage();
    page.errors = [];
    page.on("pageerror", (err) => page.errors.push(String(err)));
    page.on("console", (msg) => {
      if (msg.type() === "error") page.errors.push(msg.text());
    });
    await page.setViewportSize(size);
    await page.addInitScript(installFakeNative, { label, replies });
    await page.goto(`${this.origin}/index.html`);
    return page;
  }

  async test(name, body) {
    try {
      await body();
      this.passed++;
      console.log(`ok   ${name}`);
    } catch (err) {
      this.failed++;
      console.log(
        `FAIL ${name}\n     ${String(err && err.stack ? err.stack : err)
          .split("\n")
          .slice(0, 6)
          .join("\n     ")}`,
      );
    }
  }

  /**
   * Takes the picture once the fonts are in and every transition under way has
   * ended (animations such as a toast's countdown are part of what is shown).
   */
  async shot(page, name) {
    await page.evaluate(async () => {
      await document.fonts.ready;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const moving = document.getAnimations().filter((a) => a instanceof CSSTransition);
      await Promise.all(moving.map((a) => a.finished.catch(() => {})));
    });
    await page.screenshot({ path: join(this.shotsDir, `${name}.png`) });
  }
}

/** Calls the page's native stand-in recorded, optionally of one command. */
export function calls(page, cmd) {
  return page.evaluate((c) => window.__fake.calls.filter((m) => !c || m.cmd === c), cmd);
}

/** Native → page, as the shell does it. */
export function dispatch(page, message) {
  return page.evaluate((m) => window.__murmo_dispatch(m), message);
}

export const event = (page, name, payload) => dispatch(page, { kind: "event", event: name, payload });
