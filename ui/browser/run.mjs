// Browser tests: builds the pages, serves them on 127.0.0.1, renders every
// screen in Chromium with the native side stood in for at the wire level,
// checks what matters and screenshots each screen into ../build/ui-screenshots.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { Run, calls, dispatch, event, launch, serve } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, "..");
const shotsDir = resolve(uiDir, "..", "build", "ui-screenshots");
mkdirSync(shotsDir, { recursive: true });

// Build into a folder of our own so the native build's ui/dist is never touched.
// The checks below expect the default page settings.
delete process.env.MURMO_SERVICE_ORIGIN;
delete process.env.MURMO_WEB_APP_ORIGIN;
const outDir = mkdtempSync(join(tmpdir(), "murmo-ui-dist-"));
await build({ root: uiDir, logLevel: "warn", build: { outDir, emptyOutDir: true } });

// What the unit tests stand in with too.
const FIXTURES = JSON.parse(readFileSync(join(uiDir, "test", "fixtures.json"), "utf8"));
const SETTINGS = FIXTURES.settings;

function account(over = {}) {
  const merge = (key) => (over[key] === null ? null : { ...FIXTURES.account[key], ...(over[key] ?? {}) });
  return {
    user: merge("user"),
    team: merge("team"),
    membership: merge("membership"),
    plan: merge("plan"),
    usage: merge("usage"),
  };
}

const NO_UPDATE = { ok: { current_version: "1.0.1", available: false, latest_version: null, download_url: null } };
const signedIn = (a, extra = {}) => ({
  get_account: { ok: a },
  get_settings: { ok: SETTINGS },
  check_for_update: NO_UPDATE,
  ...extra,
});

const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

const expect = (cond, what) => {
  if (!cond) throw new Error(what);
};
const visible = async (page, text) => {
  await page.getByText(text, { exact: false }).first().waitFor({ state: "visible", timeout: 20_000 });
};
const noErrors = (page) => expect(page.errors.length === 0, `page errors: ${page.errors.join(" | ")}`);

const server = await serve(outDir);
const browser = await launch();
const run = new Run(browser.context, server.origin, shotsDir);

try {
  await run.test("onboarding: welcome shows the hidden main window; fonts load", async () => {
    const page = await run.open({ replies: { get_account: { ok: null } } });
    await visible(page, "Your words, nobody else's.");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "shell:window|set_focus"));
    const ops = (await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith("shell:window"));
    expect(JSON.stringify(ops) === '["shell:window|show","shell:window|set_focus"]', `window ops ${ops}`);
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [
        '16px "DM Sans"',
        '16px "DM Serif Display"',
        'italic 16px "DM Serif Display"',
        '16px "JetBrains Mono"',
      ].map((f) => document.fonts.check(f));
    });
    expect(fonts.every(Boolean), `fonts loaded: ${fonts}`);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family),
    );
    expect(loaded.length > 0, "no font face loaded");
    await run.shot(page, "onboarding-1-welcome");
    noErrors(page);
    await page.close();
  });

  await run.test("onboarding: sign in with a second factor, then permissions and hotkey", async () => {
    const page = await run.open({
      replies: {
        get_account: { ok: null },
        login: [
          { err: "credentials do not match our records" },
          { ok: { kind: "two_factor_required", challenge: "ch-9", methods: ["recovery_code", "totp"] } },
        ],
        verify_two_factor: { ok: account() },
        get_settings: { ok: SETTINGS },
        update_settings: { ok: SETTINGS },
        validate_hotkey: { ok: null },
      },
    });
    await page.getByText("Get started").click();
    await visible(page, "Use your murmo.example email and password.");
    await run.shot(page, "onboarding-2-sign-in");
    await page.getByLabel("Email").fill("ada@example.com");
    await page.getByLabel("Password").fill("hunter22");
    await page.getByLabel("Password").press("Enter");
    await visible(page, "That email and password don't match.");
    await run.shot(page, "onboarding-3-sign-in-error");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await visible(page, "Two-factor check.");
    await run.shot(page, "onboarding-4-two-factor");
    await page.getByText("authenticator").click();
    await visible(page, "Enter the 6-digit code from your authenticator app.");
    await page.getByText("recovery code").click();
    await page.getByLabel("Recovery code").fill(" abcd-efgh ");
    await page.getByText("Verify").click();
    await visible(page, "One permission.");
    const verify = (await calls(page, "verify_two_factor"))[0];
    expect(
      verify.args.code === "abcd-efgh" && verify.args.method === "recovery_code" && verify.args.challenge === "ch-9",
      JSON.stringify(verify),
    );
    await run.shot(page, "onboarding-5-permissions");
    await page.getByText("Next").click();
    await visible(page, "Your hotkey.");
    await page.getByText("Ctrl + Shift + ;").click();
    await visible(page, "Press a key combination…");
    await run.shot(page, "onboarding-6-hotkey-capturing");
    await page.keyboard.press("Control+Alt+KeyK");
    await visible(page, "Ctrl + Alt + K");
    await page.getByText("Finish setup").click();
    await visible(page, "Ready when you are,");
    const patches = (await calls(page, "update_settings")).map((c) => JSON.stringify(c.args.patch));
    expect(patches.join() === '{"autostart":false},{"record_hotkey":"Ctrl+Alt+KeyK"}', `patches ${patches}`);
    noErrors(page);
    await page.close();
  });

  await run.test("onboarding: security key only, registration and the browser hand-off", async () => {
    const page = await run.open({
      replies: {
        get_account: { ok: null },
        login: { ok: { kind: "two_factor_required", challenge: "c", methods: ["webauthn"] } },
        register: { err: "email taken" },
        oauth_start: { ok: { authorization_url: "https://accounts.example/o/auth", flow_id: "f", expires_in: 600 } },
      },
    });
    await page.getByText("Get started").click();
    await page.getByLabel("Email").fill("ada@example.com");
    await page.getByLabel("Password").fill("pw");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await visible(page, "Finish signing in on the web.");
    await run.shot(page, "onboarding-7-security-key");
    await page.getByText("Back").click();
    await page.getByText("Create account").click();
    await page.getByLabel("Name").fill("Ada");
    await page.getByLabel("Email").fill("  ada@example.com ");
    await page.getByLabel("Password (min 8)").fill("longenough");
    await page.getByRole("button", { name: "Create account" }).click();
    await visible(page, "That email is already registered.");
    const reg = (await calls(page, "register"))[0];
    expect(reg.args.email === "ada@example.com" && reg.args.name === "Ada", JSON.stringify(reg));
    await run.shot(page, "onboarding-8-sign-up-taken");
    await page.getByText("Continue with Google").click();
    await visible(page, "Continue in your browser");
    const opened = (await calls(page, "shell:opener|open_url"))[0];
    expect(opened && opened.args.url === "https://accounts.example/o/auth", JSON.stringify(opened));
    await run.shot(page, "onboarding-9-browser-handoff");
    await event(page, "oauth-error", "access_denied");
    await visible(page, "You cancelled Google sign-in. No account changes were made.");
    noErrors(page);
    await page.close();
  });

  const homeViews = [
    ["free", account()],
    ["credit", account({ plan: { credit_balance_cents: 995, tier: "payg" } })],
    ["pro", account({ plan: { on_pro: true, tier: "pro", pro_renews_at: "2027-01-15T00:00:00Z" } })],
    [
      "member",
      account({
        membership: { role: "access", can_manage_team: false, can_manage_billing: false },
        usage: {
          member_monthly_limit_seconds: 1800,
          member_seconds_used_this_month: 1500,
          member_remaining_seconds: 300,
        },
      }),
    ],
  ];
  for (const [name, a] of homeViews) {
    await run.test(`home: ${name} view`, async () => {
      const page = await run.open({ replies: signedIn(a) });
      await visible(page, "Ready when you are,");
      await visible(page, "or press Ctrl + Shift + ; from anywhere");
      await run.shot(page, `home-${name}`);
      const ops = (await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith("shell:window"));
      expect(ops.length === 0, `a signed-in start keeps the window hidden: ${ops}`);
      noErrors(page);
      await page.close();
    });
  }

  await run.test("home: recording with live levels, the update banner and the side menu", async () => {
    const page = await run.open({
      replies: signedIn(account(), {
        check_for_update: {
          ok: {
            current_version: "1.0.1",
            available: true,
            latest_version: "1.2.0",
            download_url: "https://murmo.example/dl",
          },
        },
      }),
    });
    await visible(page, "Murmo 1.2.0 is available");
    await page.waitForFunction(() => window.__fake.listeners >= 3);
    await event(page, "state-changed", "recording");
    await visible(page, "Stop");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "subscribe_levels"));
    const sub = (await calls(page, "subscribe_levels"))[0];
    const id = Number(String(sub.args.channel).replace("__CHANNEL__:", ""));
    expect(Number.isInteger(id) && id >= 1, `channel ${sub.args.channel}`);
    for (let i = 0; i < 24; i++) {
      await dispatch(page, { kind: "channel", id, message: Math.abs(Math.sin(i / 3)) * 0.06 });
    }
    await run.shot(page, "home-recording-update-banner");
    await page.getByLabel("Dismiss update notice").click();
    const stored = await page.evaluate(() => localStorage.getItem("murmo:update_dismissed_version"));
    expect(stored === "1.2.0", `stored ${stored}`);
    await page.getByRole("button", { name: "Open menu" }).first().click();
    await page.getByRole("menuitem", { name: "Settings" }).waitFor();
    await run.shot(page, "home-side-menu");
    noErrors(page);
    await page.close();
  });

  await run.test("home: billing-only, no team and deactivated screens", async () => {
    const cases = [
      ["home-billing-only", account({ membership: { role: "billing" } }), "billing-only"],
      ["blocking-no-team", account({ team: null }), "Finish setup on the web"],
      ["blocking-deactivated", account({ membership: { status: "deactivated" } }), "Access deactivated"],
    ];
    for (const [shot, a, text] of cases) {
      const page = await run.open({ replies: signedIn(a) });
      await visible(page, text);
      await run.shot(page, shot);
      noErrors(page);
      await page.close();
    }
  });

  await run.test("settings screen", async () => {
    const page = await run.open({
      replies: signedIn(account(), {
        list_input_devices: {
          ok: [
            { name: "Built-in Audio Analog Stereo", is_default: true, default_sample_rate: 48000, channels: 2 },
            { name: "USB Microphone", is_default: false, default_sample_rate: 44100, channels: 1 },
          ],
        },
        update_settings: { err: "rebind failed: chord is grabbed by another client" },
        validate_hotkey: { ok: null },
      }),
    });
    await visible(page, "Ready when you are,");
    await page.getByRole("button", { name: "Open menu" }).first().click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await visible(page, "Record hotkey");
    await page.getByText("Ctrl + Shift + ;").click();
    await visible(page, "Press a key combination…");
    await page.keyboard.press("Control+Shift+KeyM");
    await visible(page, "rebind failed: chord is grabbed by another client");
    await visible(page, "Ctrl + Shift + ;");
    const mic = page.getByRole("combobox", { name: "Source" });
    expect((await mic.textContent()) === "System default", `closed ${await mic.textContent()}`);
    expect((await page.locator("select").count()) === 0, "a native select is left");
    await run.shot(page, "settings");

    // Open, the list is the page's, in full inside the window, on the current choice.
    await mic.click();
    const list = page.getByRole("listbox");
    await list.waitFor({ state: "visible" });
    const options = await page.getByRole("option").allTextContents();
    expect(options[2] === "USB Microphone — 44.1 kHz · 1ch", `options ${JSON.stringify(options)}`);
    const selected = await page.getByRole("option", { selected: true }).allTextContents();
    expect(JSON.stringify(selected) === '["System default"]', `selected ${selected}`);
    const inWindow = async () => {
      const b = await list.boundingBox();
      const v = page.viewportSize();
      return b && b.y >= 0 && b.y + b.height <= v.height && b.x >= 0 && b.x + b.width <= v.width;
    };
    expect(await inWindow(), `list ${JSON.stringify(await list.boundingBox())}`);
    const colours = await list.evaluate((el) => [
      getComputedStyle(el).backgroundColor,
      getComputedStyle(el).borderTopColor,
    ]);
    expect(colours.join() === "rgb(20, 20, 21),rgb(58, 55, 51)", `list colours ${colours}`);
    await run.shot(page, "settings-microphone-open");

    // A press outside closes it; the keys of a select work it and the focus stays on the control.
    await page.getByText("Record hotkey").click();
    await list.waitFor({ state: "detached" });
    await mic.focus();
    await page.keyboard.press("Alt+ArrowDown");
    await list.waitFor({ state: "visible" });
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    expect(await mic.evaluate((el) => el === document.activeElement), "focus after Escape");
    await page.keyboard.press("u");
    await page.getByRole("option", { name: "USB Microphone" }).waitFor();
    expect(
      (await mic.getAttribute("aria-activedescendant")) ===
        (await page.getByRole("option", { name: /^USB Microphone/ }).getAttribute("id")),
      "type-ahead",
    );
    await page.keyboard.press("Enter");
    await list.waitFor({ state: "detached" });
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "update_settings").length === 2);
    const patch = JSON.stringify((await calls(page, "update_settings"))[1].args);
    expect(patch === '{"patch":{"input_device":"USB Microphone"}}', `patch ${patch}`);
    expect(await mic.evaluate((el) => el === document.activeElement), "focus after Enter");
    expect((await mic.textContent()) === "System default", "a refused choice stays unsaved");
    noErrors(page);
    await page.close();
  });

  await run.test("settings: the microphone list opens upwards when the window has no room below", async () => {
    const page = await run.open({
      size: { width: 640, height: 560 },
      replies: signedIn(account(), {
        list_input_devices: {
          ok: ["Built-in Audio Analog Stereo", "USB Microphone", "Headset", "Webcam", "Dock"].map((name, i) => ({
            name,
            is_default: i === 0,
            default_sample_rate: 48000,
            channels: 1,
          })),
        },
      }),
    });
    await visible(page, "Ready when you are,");
    await page.getByRole("button", { name: "Open menu" }).first().click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const mic = page.getByRole("combobox", { name: "Source" });
    await mic.waitFor();
    // The control near the window's bottom edge.
    await page.evaluate(() => {
      const el = document.getElementById("input-device");
      window.scrollBy(0, el.getBoundingClientRect().bottom - window.innerHeight + 20);
    });
    await mic.click();
    const list = page.getByRole("listbox");
    await list.waitFor({ state: "visible" });
    await page.getByRole("option", { name: "Dock" }).waitFor();
    const b = await list.boundingBox();
    const m = await mic.boundingBox();
    expect(b.y + b.height <= m.y && b.y >= 0, `list ${JSON.stringify(b)} control ${JSON.stringify(m)}`);
    await run.shot(page, "settings-microphone-open-upwards");
    noErrors(page);
    await page.close();
  });

  await run.test("popover with levels and timer", async () => {
    const page = await run.open({ label: "waveform", size: { width: 520, height: 64 } });
    await visible(page, "Recording");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "subscribe_levels"));
    const sub = (await calls(page, "subscribe_levels"))[0];
    const id = Number(String(sub.args.channel).replace("__CHANNEL__:", ""));
    for (let i = 0; i < 28; i++) {
      await dispatch(page, { kind: "channel", id, message: i % 7 === 0 ? null : Math.abs(Math.sin(i / 2.5)) * 0.07 });
    }
    // Drawn on the next frames: wait until the bars show the levels.
    await page.waitForFunction(() =>
      [...document.querySelectorAll("[data-bar]")].some((b) => parseFloat(b.style.height) > 2),
    );
    await run.shot(page, "popover");
    const last = await page.evaluate(() => {
      const bars = [...document.querySelectorAll("[data-bar]")];
      return bars.map((b) => parseFloat(b.style.height));
    });
    expect(last.length === 28 && last.every((h) => h >= 2 && h <= 36), `bars ${last}`);
    await page.mouse.move(30, 30);
    await page.mouse.down();
    await page.mouse.up();
    expect((await calls(page, "shell:window|start_dragging")).length === 1, "drag region");
    await page.getByText("Cancel").click();
    expect((await calls(page, "cancel_recording")).length === 1, "cancel");
    noErrors(page);
    await page.close();
  });

  await run.test("review page; texts stay text", async () => {
    const transcript = `Meeting notes ${HOSTILE} — ship the popover on Friday.`;
    const page = await run.open({
      label: "review",
      size: { width: 560, height: 360 },
      replies: { get_latest_transcript: { ok: transcript } },
    });
    await visible(page, "already on clipboard & pasted at cursor");
    const counts = await page.getByTestId("counts").textContent();
    expect(counts === `11 words · ${transcript.length} chars`, `counts ${counts}`);
    await page.evaluate(() => document.fonts.ready);
    // The footer is one line in the 560 × 360 window: the status neither wraps
    // nor is cut, and the row is as high as its buttons.
    const oneLine = async (what) => {
      const m = await page.evaluate(() => {
        const footer = document.querySelector('[data-testid="footer"]');
        const status = document.querySelector('[data-testid="status"]');
        const button = footer.querySelector("button");
        return {
          footer: footer.getBoundingClientRect().height,
          button: button.getBoundingClientRect().height,
          // One line of 11 px text is about 14 px high; two would be 28.
          status: status.getBoundingClientRect().height,
          cut: status.scrollWidth > status.clientWidth,
        };
      });
      expect(m.footer === m.button && !m.cut && m.status < 2 * 11, `${what}: footer ${JSON.stringify(m)}`);
    };
    await oneLine("already on clipboard");
    await run.shot(page, "review");
    await page.locator("textarea").fill("Edited text");
    await visible(page, "Copy edits");
    await oneLine("edits");
    await run.shot(page, "review-edited");
    await page.keyboard.press("Control+Enter");
    await visible(page, "copied to clipboard");
    const written = (await calls(page, "shell:clipboard|write_text"))[0];
    expect(written.args.text === "Edited text", JSON.stringify(written));
    const injected = await page.evaluate(() => [document.querySelector("img, b"), window.__pwned]);
    expect(injected[0] === null && injected[1] === undefined, "markup in a transcript became HTML");
    await page.keyboard.press("Escape");
    expect((await calls(page, "shell:window|hide")).length === 1, "Escape hides");
    noErrors(page);
    await page.close();
  });

  await run.test("toast pages by level", async () => {
    const toasts = [
      [
        "toast-success",
        {
          id: 1,
          level: "success",
          title: "Transcription ready",
          body: "12s captured · Free · 19 min remaining this month",
          duration_ms: 60000,
        },
      ],
      [
        "toast-error",
        {
          id: 2,
          level: "error",
          title: "",
          body: `Upload failed ${HOSTILE}: the service did not answer in time, twice in a row, so this body runs on.`,
          duration_ms: 60000,
        },
      ],
      ["toast-info", { id: 3, level: "info", title: "", body: "Hotkey saved.", duration_ms: 60000 }],
    ];
    for (const [shot, toast] of toasts) {
      const page = await run.open({
        label: "toast",
        size: { width: 380, height: 96 },
        replies: { get_latest_toast: { ok: toast } },
      });
      await page.getByTestId("toast-body").waitFor();
      await run.shot(page, shot);
      const title = await page.getByTestId("toast-title").textContent();
      const word = { success: "Transcription ready", error: "error", info: "murmo" }[toast.level];
      expect(title === word, `title ${title}`);
      expect((await page.evaluate(() => document.querySelector("img, b"))) === null, "markup in a toast became HTML");
      await page.getByTestId("toast-body").click();
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "shell:window|hide"));
      noErrors(page);
      await page.close();
    }
  });

  await run.test("the page settings come from the build's environment", async () => {
    const custom = mkdtempSync(join(tmpdir(), "murmo-ui-dist-"));
    process.env.MURMO_SERVICE_ORIGIN = "https://staging.murmo.example:8443/";
    process.env.MURMO_WEB_APP_ORIGIN = "https://web.staging.murmo.example";
    let other;
    try {
      await build({ root: uiDir, logLevel: "warn", build: { outDir: custom, emptyOutDir: true } });
      other = await serve(custom);
      const page = await run.context.newPage();
      await page.addInitScript(() => {
        window.__MURMO__ = { label: "main" };
        window.webkit = {
          messageHandlers: {
            murmo: {
              postMessage: (m) =>
                Promise.resolve(
                  JSON.stringify(
                    m.cmd === "login" ? { kind: "two_factor_required", challenge: "c", methods: ["webauthn"] } : null,
                  ),
                ),
            },
          },
        };
      });
      await page.goto(`${other.origin}/index.html`);
      await page.getByText("Get started").click();
      await visible(page, "Use your staging.murmo.example email and password.");
      await page.getByLabel("Email").fill("a@b.c");
      await page.getByLabel("Password").fill("pw");
      await page.getByRole("button", { name: "Sign in", exact: true }).click();
      await visible(page, "Open web.staging.murmo.example");
      await page.close();
    } finally {
      delete process.env.MURMO_SERVICE_ORIGIN;
      delete process.env.MURMO_WEB_APP_ORIGIN;
      await other?.close();
      rmSync(custom, { recursive: true, force: true });
    }
  });

  await run.test("an unknown label shows the main page", async () => {
    const page = await run.open({ label: "somewhere", replies: { get_account: { ok: null } } });
    await visible(page, "Get started");
    await page.close();
  });
} finally {
  await browser.close();
  await server.close();
  rmSync(outDir, { recursive: true, force: true });
}

console.log(`screenshots in ${shotsDir}`);
console.log(`${run.passed} passed, ${run.failed} failed`);
process.exit(run.failed === 0 ? 0 : 1);
