// Each page reports its window's inner size once it has laid out, and again
// after every resize.
const sizeReport = (why) => report({ why, width: innerWidth, height: innerHeight });
(async () => {
  // The page's own content, not the loading screen.
  await until(() => root && root.childElementCount > 0 && !root.innerText.includes("Loading"));
  await settled();
  addEventListener("resize", () => void sizeReport("resize"));
  await sizeReport("laid-out");
})().catch(fail);
