// Page host driver helpers: the bridge, waits for what the page shows, and
// user input as the page's own handlers see it.
const invoke = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.murmo.postMessage({ cmd, args }));
const report = (results) => invoke("__report", { results });
const label = window.__MURMO__.label;
const frames = (n) => new Promise((r) => (n <= 0 ? r() : requestAnimationFrame(() => frames(n - 1).then(r))));
// Every frame until `f` holds: the wait ends with the page's own update.
const until = (f) =>
  new Promise((r) => {
    const t = () => (f() ? r() : requestAnimationFrame(t));
    t();
  });
const root = document.getElementById("root");
const shows = (text) => until(() => document.body.textContent.includes(text));
const element = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => text === undefined || el.textContent.trim().includes(text));
const click = async (selector, text) => {
  await until(() => element(selector, text));
  element(selector, text).click();
  await frames(1);
};
const fill = async (labelText, value) => {
  const lab = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === labelText);
  const input = lab && (lab.control || document.getElementById(lab.htmlFor));
  if (!input) throw new Error(`no field labelled ${labelText}`);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await frames(1);
};
const settled = async () => {
  await document.fonts.ready;
  await frames(3);
};
// WebKit's stack leaves the message out.
const fail = (e) => report({ error: e && e.stack ? `${e}\n${e.stack}` : String(e) });
