// The Settings page's Tomato download: the status (`tomato_archive_status`) asked every 3 s while
// the page is visible and after each "tomato-archive" event; the progress and Stop while it runs;
// otherwise "Download now", "Continue the download" (answers stored, no summary yet) or "Download
// again" (a summary exists, `again` true); the error of a failed run unless it was stopped.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, unlisten } from "../../api.js";
import { errorText } from "../data";
import { date, Empty, ErrorBox, Loading, num } from "../ui";

export interface TomatoProgress {
  phase: string;
  done: number;
  total: number;
  message: string;
}

export interface TomatoStatus {
  done: { ts?: number; battles?: number; datasets?: number; routes?: number } | null;
  requests: number;
  ok: number;
  private: number;
  failed: number;
  battles: number;
  routes: number;
  first: number;
  running: boolean;
  progress: TomatoProgress | null;
  has_key: boolean;
}

type Answer = { state: "loading" } | { state: "ok"; data: TomatoStatus } | { state: "error"; error: string };

const kPollMs = 3000;

function useTomatoStatus(): [Answer, () => Promise<void>, string | null] {
  const [answer, setAnswer] = useState<Answer>({ state: "loading" });
  const [failure, setFailure] = useState<string | null>(null);
  const alive = useRef(true);
  const refresh = useCallback(async () => {
    try {
      const data = await invoke<TomatoStatus>("tomato_archive_status");
      if (alive.current) setAnswer({ state: "ok", data });
    } catch (err) {
      if (alive.current) setAnswer({ state: "error", error: errorText(err) });
    }
  }, []);
  useEffect(() => {
    alive.current = true;
    void refresh();
    const timer = window.setInterval(() => {
      if (document.visibilityState === "visible") void refresh();
    }, kPollMs);
    let id: number | null = null;
    let gone = false;
    void listen<{ ok: boolean; error?: string }>("tomato-archive", ({ payload }) => {
      if (!alive.current) return;
      const text = payload && payload.ok === false && typeof payload.error === "string" ? payload.error : null;
      setFailure(text && !text.includes("stopped") ? text : null);
      void refresh();
    }).then((n) => {
      if (gone) void unlisten(n);
      else id = n;
    });
    return () => {
      alive.current = false;
      gone = true;
      window.clearInterval(timer);
      if (id !== null) void unlisten(id);
    };
  }, [refresh]);
  return [answer, refresh, failure];
}

function Running({ progress, stop, busy }: { progress: TomatoProgress | null; stop: () => void; busy: boolean }) {
  const share = progress && progress.total > 0 ? Math.min(1, progress.done / progress.total) : null;
  return (
    <div id="tomato-running" data-state="ready">
      <div className="progress" id="tomato-progress">
        <div className="progress-text">{progress?.message || "Starting…"}</div>
        {share !== null && (
          <div
            className="progress-track"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={progress!.total}
            aria-valuenow={progress!.done}
          >
            <div className="progress-fill" style={{ width: `${(share * 100).toFixed(1)}%` }} />
          </div>
        )}
      </div>
      <div className="row">
        <button type="button" id="tomato-stop" disabled={busy} onClick={stop}>
          Stop
        </button>
      </div>
    </div>
  );
}

function Figures({ s }: { s: TomatoStatus }) {
  const done = s.done && typeof s.done === "object" && typeof s.done.ts === "number" ? s.done : null;
  return (
    <div id="tomato-summary" data-state="ready">
      {done ? (
        <p>
          Downloaded on {date(done.ts)}: {num(s.ok)} datasets, {num(s.battles)} battles without a replay of yours
          {s.first > 0 ? ` (the oldest from ${date(s.first)})` : ""}, {num(s.routes)} routes.
        </p>
      ) : s.requests > 0 ? (
        <p>
          Stopped part-way: {num(s.requests)} requests stored, {num(s.ok)} datasets so far.
        </p>
      ) : (
        <Empty>Nothing downloaded yet.</Empty>
      )}
      {s.private > 0 && <p className="muted">{num(s.private)} parts are private on Tomato and were skipped.</p>}
    </div>
  );
}

export function TomatoArchive({ saveFirst }: { saveFirst: () => Promise<void> }) {
  const [answer, refresh, failure] = useTomatoStatus();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    }
    setBusy(false);
    await refresh();
  };
  const start = (again: boolean) =>
    act(async () => {
      await saveFirst();
      await invoke("tomato_archive_start", { again });
    });
  const stop = () => act(() => invoke("tomato_archive_stop"));

  let body;
  if (answer.state === "loading") body = <Loading what="Loading the download's status…" />;
  else if (answer.state === "error") body = <ErrorBox message={answer.error} />;
  else if (!answer.data.has_key)
    body = <Empty>Save your Tomato API key above to download your whole history from Tomato.</Empty>;
  else {
    const s = answer.data;
    const label = s.done ? "Download again" : s.requests > 0 ? "Continue the download" : "Download now";
    body = s.running ? (
      <Running progress={s.progress} stop={() => void stop()} busy={busy} />
    ) : (
      <>
        <Figures s={s} />
        <div className="row">
          <button type="button" id="tomato-start" disabled={busy} onClick={() => void start(Boolean(s.done))}>
            {label}
          </button>
        </div>
      </>
    );
  }
  return (
    <section className="card" id="tomato-archive">
      <h2>Tomato download</h2>
      <p className="muted">
        Copies your history from Tomato (profile, most-played tanks, both battle logs and routes) in the background, one
        request every 1.6 s, and continues where it stopped after a restart.
      </p>
      {body}
      {(error || (failure && !(answer.state === "ok" && answer.data.running))) && (
        <div id="tomato-error">
          <ErrorBox message={error || failure || ""} />
        </div>
      )}
    </section>
  );
}
