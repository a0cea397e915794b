// Entry: every window loads this document; the window's label picks the page.
import { render } from "preact";
import { pageFor } from "./lib/pageFor";
import "./styles.css";

async function start(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) return;
  const [shell, app, waveform, review, toast] = await Promise.all([
    import("./shell"),
    import("./home/App"),
    import("./popover/Waveform"),
    import("./popover/Review"),
    import("./popover/Toast"),
  ]);
  const Page = pageFor(shell.getCurrentWindow().label, {
    App: app.App,
    Waveform: waveform.Waveform,
    Review: review.Review,
    Toast: toast.Toast,
  });
  render(<Page />, root);
}

void start();
