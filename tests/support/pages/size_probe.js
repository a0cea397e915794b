// Page host driver: each page reports its window's inner size once it has laid
// out, and again after every resize.
const invoke = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.murmo.postMessage({ cmd, args }));
const frames = (n) => new Promise((r) => (n <= 0 ? r() : requestAnimationFrame(() => frames(n - 1).then(r))));
const report = (why) => invoke("__report", { results: { why, width: innerWidth, height: innerHeight } });

const until = (f) => new Promise((r) => { const t = () => (f() ? r() : requestAnimationFrame(t)); t(); });
const root = document.getElementById("root");

(async () => {
  // The page's own content, not the loading screen.
  await until(() => root && root.childElementCount > 0 && !root.innerText.includes("Loading"));
  await document.fonts.ready;
  await frames(2);
  addEventListener("resize", () => void report("resize"));
  await report("laid-out");
})().catch((e) => invoke("__report", { results: { error: String(e) } }));
