// The progress bars of the long jobs: the replay scan ("scan-progress", {done, total}, or {error}
// when an automatic pass failed) and "Read
// from game" ("game-data-progress", {stage, done, total, item}); "Scan now" starts the scan from
// any page and shows its result.
import { useSyncExternalStore } from "react";
import { invoke, listen } from "../api.js";
import { errorText } from "./data";

export interface Progress {
  done: number;
  total: number;
  stage?: string;
  item?: string;
}
interface JobState {
  running: boolean;
  progress: Progress | null;
  result: string | null;
  failed: boolean;
}

const jobs: Record<string, JobState> = {
  scan: { running: false, progress: null, result: null, failed: false },
  gameData: { running: false, progress: null, result: null, failed: false },
};
const listeners = new Set<() => void>();
function changed(job: string, patch: Partial<JobState>) {
  jobs[job] = { ...jobs[job], ...patch };
  for (const l of listeners) l();
}
export function useJob(job: "scan" | "gameData"): JobState {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => jobs[job],
  );
}

function progressOf(payload: unknown): Progress | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  return {
    done: typeof p.done === "number" ? p.done : 0,
    total: typeof p.total === "number" ? p.total : 0,
    stage: typeof p.stage === "string" ? p.stage : undefined,
    item: typeof p.item === "string" ? p.item : undefined,
  };
}

// How long the bar of a scan that ended by itself (one the auto-import started, or whose last
// event came after the scan's answer) stays, saying it is done, before it goes.
export const SCAN_DONE_SHOWN_MS = 1500;
let scanBarTimer: ReturnType<typeof setTimeout> | null = null;

function stopScanBarTimer() {
  if (scanBarTimer !== null) clearTimeout(scanBarTimer);
  scanBarTimer = null;
}

// Every file of the pass has been looked at.
function scanComplete(p: Progress): boolean {
  return p.done >= p.total;
}

export function scanLabel(p: Progress): string {
  return scanComplete(p) ? `Scan done: ${p.done} of ${p.total}` : `Scanning: ${p.done} of ${p.total}`;
}

function scanProgress(p: Progress) {
  stopScanBarTimer();
  changed("scan", { progress: p });
  // A scan of this page clears the bar when its answer comes; any other goes once it is complete.
  if (scanComplete(p) && !jobs.scan.running) {
    scanBarTimer = setTimeout(() => {
      scanBarTimer = null;
      if (!jobs.scan.running) changed("scan", { progress: null });
    }, SCAN_DONE_SHOWN_MS);
  }
}

export async function listenToJobs(): Promise<void> {
  await listen("scan-progress", ({ payload }) => {
    // A pass of the automatic import that failed ends its progress with the error.
    const failure = payload && typeof payload === "object" ? (payload as { error?: unknown }).error : undefined;
    if (typeof failure === "string") {
      if (jobs.scan.running) return; // this page's own scan shows its error when its answer comes
      stopScanBarTimer();
      changed("scan", { progress: null, result: `Automatic import failed: ${failure}`, failed: true });
      return;
    }
    const p = progressOf(payload);
    if (p) scanProgress(p);
  });
  await listen("game-data-progress", ({ payload }) => {
    const p = progressOf(payload);
    if (p) changed("gameData", { progress: p });
  });
}

function summaryText(summary: unknown): string {
  if (summary === null || summary === undefined) return "Scan finished.";
  if (typeof summary !== "object") return `Scan finished: ${String(summary)}`;
  const s = summary as Record<string, unknown>;
  const parts: string[] = [];
  for (const [k, v] of Object.entries(s)) {
    if (typeof v === "number" || typeof v === "string") parts.push(`${k.replace(/_/g, " ")} ${v}`);
  }
  return parts.length ? `Scan finished: ${parts.join(", ")}` : "Scan finished.";
}

export async function scanNow(): Promise<void> {
  if (jobs.scan.running) return;
  stopScanBarTimer();
  changed("scan", { running: true, result: null, failed: false, progress: null });
  // The scan has ended either way: its bar goes and its result shows instead.
  try {
    const summary = await invoke("scan_now");
    changed("scan", { running: false, result: summaryText(summary), failed: false, progress: null });
  } catch (err) {
    changed("scan", { running: false, result: errorText(err), failed: true, progress: null });
  }
}

export async function readFromGame(): Promise<void> {
  if (jobs.gameData.running) return;
  changed("gameData", { running: true, result: null, failed: false, progress: null });
  try {
    await invoke("extract_game_data", {});
    changed("gameData", { running: false, result: "Read from game finished.", failed: false });
  } catch (err) {
    changed("gameData", { running: false, result: errorText(err), failed: true });
  }
}

export function ProgressBar({
  progress,
  label,
  id,
}: {
  progress: Progress | null;
  label: string;
  id: string;
}) {
  if (!progress) return <div className="progress" id={id} hidden />;
  const share = progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0;
  return (
    <div className="progress" id={id}>
      <div className="progress-text">{label}</div>
      <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={progress.total} aria-valuenow={progress.done}>
        <div className="progress-fill" style={{ width: `${(share * 100).toFixed(1)}%` }} />
      </div>
    </div>
  );
}

export function ScanStatus() {
  const scan = useJob("scan");
  return (
    <div className="scan-status">
      <button id="scan-now" type="button" disabled={scan.running} onClick={() => void scanNow()}>
        {scan.running ? "Scanning…" : "Scan now"}
      </button>
      <ProgressBar
        id="scan-progress"
        progress={scan.progress}
        label={scan.progress ? scanLabel(scan.progress) : ""}
      />
      <span id="scan-result" className={scan.failed ? "error" : "muted"} hidden={scan.result === null}>
        {scan.result}
      </span>
    </div>
  );
}

// `disabled`: no game folder is known, so there is nothing to read.
export function GameDataStatus({ disabled = false }: { disabled?: boolean }) {
  const job = useJob("gameData");
  const p = job.progress;
  return (
    <div className="scan-status">
      <button id="read-from-game" type="button" disabled={job.running || disabled} onClick={() => void readFromGame()}>
        {job.running ? "Reading…" : "Read from game"}
      </button>
      {p && p.stage !== "done" && (
        <ProgressBar
          id="game-data-progress"
          progress={p}
          label={`${p.stage ?? "Reading"}: ${p.done} of ${p.total}${p.item ? ` (${p.item})` : ""}`}
        />
      )}
      {job.result !== null && (
        <span id="game-data-result" className={job.failed ? "error" : "muted"}>
          {job.result}
        </span>
      )}
    </div>
  );
}
