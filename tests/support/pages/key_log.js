// Reports every key event the page sees, in the fields the page tests replay.
for (const type of ["keydown", "keyup"]) {
  addEventListener(
    type,
    (e) =>
      void report({
        type: e.type, key: e.key, code: e.code, location: e.location,
        ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
      }),
    true,
  );
}
(async () => {
  await shows("Get started");
  await settled();
  await report({ ready: true });
})().catch(fail);
