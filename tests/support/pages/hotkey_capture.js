// Signed in: opens the settings screen and starts the chord capture.
(async () => {
  if (label !== "main") return;
  await shows("Ready when you are,");
  await invoke("shell:window|set_focus");
  await click('button[aria-label="Open menu"]');
  await click('[role="menuitem"]', "Settings");
  await shows("Record hotkey");
  await click("button", "Ctrl + Shift + ;");
  await shows("Press a key combination…");
  await settled();
  await report({ capturing: true });
  await until(() => !document.body.innerText.includes("Press a key combination…"));
  await report({ captured: true, alert: element('[role="alert"]')?.textContent ?? null });
})().catch(fail);
