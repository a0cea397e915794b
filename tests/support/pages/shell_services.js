// The shell's notification and message-dialog services, called from the page
// of the window the fixture's args name: a notification, then two dialogs that
// the test answers. Reports each outcome ({ok: reply} or {err: text}) in turn.
(async () => {
  const args = await invoke("__args");
  if (!args || args.window !== label) return;
  const attempt = async (cmd, a) => {
    try {
      return { ok: await invoke(cmd, a) };
    } catch (e) {
      return { err: String((e && e.message) || e) };
    }
  };
  await report({
    notify: await attempt("shell:notification|notify", {
      options: { title: "Transcript saved", body: `from the ${label} window` },
    }),
  });
  await report({
    question: await attempt("shell:dialog|message", {
      message: "Keep the edited transcript?",
      title: "Murmo question",
      kind: "warning",
      buttons: "YesNo",
    }),
  });
  await report({
    confirm: await attempt("shell:dialog|message", {
      message: "Sign out of Murmo?",
      title: "Murmo confirm",
      buttons: "OkCancel",
    }),
  });
})().catch(fail);
