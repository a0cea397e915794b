// Every screen of the pages in WebKitGTK: walks the flow the fixture's args
// name, takes a picture of each screen and checks the colours of its form
// controls. Reports {shots, low, boxes} when done: low lists each control whose
// text (or box edge) is below 4.5:1 against what is behind it, or that the
// engine's theme draws; boxes holds what a flow measured for the test to check
// (places in the window's picture, in pixels). The settings flow reports
// {step} on the way, where the test presses keys.
const MIN_CONTRAST = 4.5;

const rgba = (text) => {
  const m = /rgba?\(([^)]*)\)/.exec(text || "");
  if (!m) return null;
  const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
  return { r, g, b, a };
};
const over = (top, bottom) => ({
  r: top.r * top.a + bottom.r * (1 - top.a),
  g: top.g * top.a + bottom.g * (1 - top.a),
  b: top.b * top.a + bottom.b * (1 - top.a),
  a: 1,
});
const luminance = ({ r, g, b }) => {
  const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
};
const ratio = (x, y) => {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
};
const WHITE = { r: 255, g: 255, b: 255, a: 1 };
// The colour behind `el`: its own and its ancestors' backgrounds laid over
// each other. An option is drawn in the engine's own pop-up menu, which is
// white unless the option sets a background of its own.
const behind = (el) => {
  const option = el.tagName === "OPTION";
  const layers = [];
  for (let e = el; e; e = option ? null : e.parentElement) {
    const c = rgba(getComputedStyle(e).backgroundColor);
    if (c && c.a > 0) {
      layers.push(c);
      if (c.a >= 1) break;
    }
  }
  let colour = WHITE;
  for (let i = layers.length - 1; i >= 0; i--) colour = over(layers[i], colour);
  return colour;
};
const describe = (el) =>
  `${el.tagName.toLowerCase()}${el.type ? `[${el.type}]` : ""} "${(el.textContent || el.value || el.getAttribute("aria-label") || "").trim().slice(0, 40)}"`;

const low = [];
function checkControls(screen) {
  const controls = 'input, select, option, textarea, button, [role="combobox"], [role="option"]';
  for (const el of document.querySelectorAll(controls)) {
    const host = el.tagName === "OPTION" ? el.closest("select") : el;
    if (!host || host.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    const bg = behind(el);
    const check = (what, colour, against) => {
      const c = rgba(colour);
      if (!c || c.a === 0) return;
      const r = ratio(over(c, against), against);
      if (r < MIN_CONTRAST) low.push(`${screen}: ${describe(el)} ${what} ${r.toFixed(2)}:1`);
    };
    if (el.tagName === "SELECT") {
      // Open, its list is a pop-up window in the desktop's theme, out of the page's reach.
      low.push(`${screen}: ${describe(el)} opens the engine's own pop-up list`);
    }
    if (el.type === "checkbox" || el.type === "radio") {
      // The engine's theme draws a box the page's colours do not reach.
      const appearance = style.appearance || style.webkitAppearance;
      if (appearance !== "none") low.push(`${screen}: ${describe(el)} drawn by the engine's theme`);
      check("edge", style.borderTopColor, behind(el.parentElement));
      continue;
    }
    if (!/^(OPTION|SELECT)$/.test(el.tagName) && el.getAttribute("role") !== "combobox" && (el.textContent || el.value || el.placeholder || "").trim() === "")
      continue;
    if (el.disabled) continue;
    check("text", style.color, bg);
  }
}

const shots = [];
const boxes = {};
const box = (el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};
async function shot(name) {
  await settled();
  checkControls(name);
  await invoke("__shot", { name });
  shots.push(name);
}

// A native event, told again each frame until the page shows that it came
// (its listener registers after the page has mounted).
const tell = async (event, payload, text) => {
  while (!document.body.textContent.includes(text)) {
    await invoke("__emit", { event, payload });
    await frames(2);
  }
};

const flows = {
  async onboarding() {
    await shows("Your words, nobody else's.");
    await shot("onboarding-1-welcome");
    await click("button", "Get started");
    await shows("email and password.");
    await shot("onboarding-2-sign-in");
    await fill("Email", "ada@example.com");
    await fill("Password", "hunter22");
    await click("button", "Sign in");
    await shows("That email and password don't match.");
    await shot("onboarding-3-sign-in-error");
    await click("button", "Sign in");
    await shows("Two-factor check.");
    await shot("onboarding-4-two-factor");
    await click("button", "recovery code");
    await fill("Recovery code", "abcd-efgh");
    await click("button", "Verify");
    await shows("One permission.");
    await shot("onboarding-5-permissions");
    await click("button", "Next");
    await shows("Your hotkey.");
    await click("button", "Ctrl + Shift + ;");
    await shows("Press a key combination…");
    await shot("onboarding-6-hotkey-capturing");
  },
  async security_key() {
    await click("button", "Get started");
    await fill("Email", "ada@example.com");
    await fill("Password", "pw");
    await click("button", "Sign in");
    await shows("Finish signing in on the web.");
    await shot("onboarding-7-security-key");
    await click("button", "Back");
    await click("button", "Create account");
    await fill("Name", "Ada");
    await fill("Email", "ada@example.com");
    await fill("Password (min 8)", "longenough");
    await click('button[type="submit"]', "Create account");
    await shows("That email is already registered.");
    await shot("onboarding-8-sign-up-taken");
    await click("button", "Continue with Google");
    await shows("Continue in your browser");
    await shot("onboarding-9-browser-handoff");
  },
  async home(args) {
    await shows(args.text);
    await shot(args.shot);
  },
  async home_menu() {
    await shows("Murmo 1.2.0 is available");
    await tell("state-changed", "recording", "Stop");
    await shot("home-recording-update-banner");
    await click('button[aria-label="Open menu"]');
    await shot("home-side-menu");
  },
  async settings() {
    await shows("Ready when you are,");
    await click('button[aria-label="Open menu"]');
    await click('[role="menuitem"]', "Settings");
    await shows("Record hotkey");
    const mic = document.querySelector('[role="combobox"]');
    if (!mic) throw new Error("no microphone list of the page's own");
    await shot("settings");
    boxes.microphone = box(mic);
    boxes.window = { width: window.innerWidth, height: window.innerHeight };
    // From here the test works the list with the real pointer and keys.
    const list = () => document.querySelector('[role="listbox"]');
    let opened = 0;
    new MutationObserver(() => {
      if (list()) opened++;
    }).observe(mic.parentElement, { childList: true });
    await report({ step: "closed", microphone: boxes.microphone });
    // A click opens it.
    await until(() => list() && list().querySelectorAll('[role="option"]').length === 3);
    await shot("settings-microphone-open");
    boxes.list = box(list());
    const chosen = list().querySelector('[aria-selected="true"]');
    boxes.chosen = {
      ...box(chosen),
      text: chosen.textContent,
      active: chosen.id === mic.getAttribute("aria-activedescendant"),
    };
    boxes.selects = document.querySelectorAll("select").length;
    await report({ step: "open" });
    // Escape closes it, the focus on the control.
    await until(() => !list() && document.activeElement === mic);
    const before = opened;
    await report({ step: "escaped" });
    // Alt+Down opens it again; Enter chooses and closes it.
    await until(() => opened > before && !list() && document.activeElement === mic);
  },
  async popover() {
    await tell("state-changed", "uploading", "Transcribing");
    await shot("popover");
  },
  async review() {
    await until(() => document.querySelector("textarea")?.value);
    await shot("review");
    const footer = document.querySelector('[data-testid="footer"]');
    const status = document.querySelector('[data-testid="status"]');
    boxes.footer = box(footer);
    boxes.button = box(footer.querySelector("button"));
    boxes.status = { ...box(status), cut: status.scrollWidth > status.clientWidth };
    const area = document.querySelector("textarea");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "Edited text");
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await shows("Copy edits");
    await shot("review-edited");
  },
  async toast(args) {
    await until(() => document.querySelector('[data-testid="toast-body"]'));
    await shot(args.shot);
  },
};

(async () => {
  const args = await invoke("__args");
  if (!args || args.window !== label) return;
  await flows[args.flow](args);
  await report({ shots, low, boxes });
})().catch(fail);
