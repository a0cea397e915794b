// The review window with its transcript, waiting for a copy.
(async () => {
  if (label !== "review") return;
  await until(() => document.querySelector("textarea")?.value);
  await invoke("shell:window|set_focus");
  await settled();
  await report({ ready: true, text: document.querySelector("textarea").value });
  await shows("copied to clipboard");
  await report({ copied: true });
})().catch(fail);
