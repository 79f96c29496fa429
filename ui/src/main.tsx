// The entry of the interface: fonts and styles, the events the whole page follows, then the shell.
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/barlow-condensed/latin-600.css";
import "@fontsource/jetbrains-mono/latin-400.css";
import "./style.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { listen } from "../api.js";
import { App } from "./app";
import { bumpDataVersion, onSettled, pendingCalls } from "./data";
import { listenToJobs } from "./progress";
import { runFirstRunPreparation } from "./firstrun";

// The page is ready once the events are followed and the first page's calls have answered; the
// window test waits for this mark.
let listening = false;
function markReadyWhenSettled() {
  if (!listening || pendingCalls() > 0) return;
  requestAnimationFrame(() => {
    if (pendingCalls() > 0) return;
    if (times.ready === undefined) times.ready = performance.now();
    document.body.dataset.ready = "1";
  });
}
onSettled(markReadyWhenSettled);

// When the first frame with the shell was drawn and when it was on screen (ms from the start of the
// page's load), for the window test's measurements.
const times: Record<string, number> = {};
Object.defineProperty(window, "__vantrelTimes", { value: times });

async function start() {
  const root = createRoot(document.getElementById("root")!);
  // The shell (navigation, filter bar and the page's loading state) is put in place at once, so
  // that the first frame already shows it.
  flushSync(() => root.render(<App />));
  // The first frame that holds the shell begins at the first animation frame; it has been handed
  // to the screen by the next one.
  requestAnimationFrame(() => {
    times.firstFrame = performance.now();
    requestAnimationFrame(() => (times.firstPaint = performance.now()));
  });
  try {
    await listen("data-changed", () => bumpDataVersion());
    // A sync (by the button or the three-hourly task) stored new answers and snapshots.
    await listen("career-synced", () => bumpDataVersion());
    await listenToJobs();
  } catch (err) {
    console.warn("cannot follow the back end's events", err);
  }
  listening = true;
  markReadyWhenSettled();
  void runFirstRunPreparation();
}

void start();
