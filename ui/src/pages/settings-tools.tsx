// The Settings page's tools: the reference refresh (`refresh_reference`, run after the settings
// are saved, its sentences one per line), the career sync (`sync_career`, likewise) and the map
// geometry test (`map_geometry_diagnostics`
// on the most played map, its report or the error text as the back end gives it).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "../../api.js";
import { bumpDataVersion, errorText } from "../data";
import { date, Empty, ErrorBox, Loading, num } from "../ui";

type Run<T> = { state: "idle" } | { state: "loading" } | { state: "ok"; data: T } | { state: "error"; error: string };

// One button's work: a new start supersedes an earlier one, and nothing is set after unmounting.
function useRun<T>(): [Run<T>, (work: () => Promise<T>) => Promise<void>] {
  const [run, setRun] = useState<Run<T>>({ state: "idle" });
  const generation = useRef(0);
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );
  const start = async (work: () => Promise<T>) => {
    const mine = ++generation.current;
    setRun({ state: "loading" });
    let next: Run<T>;
    try {
      next = { state: "ok", data: await work() };
    } catch (err) {
      next = { state: "error", error: errorText(err) };
    }
    if (mine === generation.current) setRun(next);
  };
  return [run, start];
}

function RunView<T>({ run, what, children }: { run: Run<T>; what: string; children: (data: T) => ReactNode }) {
  if (run.state === "idle") return null;
  if (run.state === "loading") return <Loading what={what} />;
  if (run.state === "error") return <ErrorBox message={run.error} />;
  return <>{children(run.data)}</>;
}

export interface ReferenceAnswer {
  messages: string[];
}

// `saveFirst` writes the form's pending changes (the application ID among them) and throws the
// save's error text when that fails, so the refresh never runs on settings the user did not keep.
export function ReferenceRefresh({ saveFirst, updated }: { saveFirst: () => Promise<void>; updated?: string }) {
  const [run, start] = useRun<ReferenceAnswer>();
  const refresh = () =>
    start(async () => {
      await saveFirst();
      const answer = await invoke<ReferenceAnswer>("refresh_reference");
      // The WN8 expected values and the vehicle list feed the statistics of every page.
      bumpDataVersion();
      return answer;
    });
  const when = updated && /^\d+$/.test(updated) ? date(Number(updated)) : null;
  return (
    <section className="card" id="reference-refresh">
      <h2>Reference data</h2>
      <p className="muted">
        Downloads the WN8 expected values and, with a Wargaming application ID, the vehicle list.
        {when ? ` Last refreshed: ${when}.` : " Not refreshed yet."}
      </p>
      <div className="row">
        <button type="button" id="refresh-reference" disabled={run.state === "loading"} onClick={() => void refresh()}>
          Refresh reference data
        </button>
      </div>
      <div id="reference-result">
        <RunView run={run} what="Refreshing…">
          {(d) =>
            Array.isArray(d?.messages) && d.messages.length ? (
              <ul id="reference-messages" data-state="ready">
                {d.messages.map((line, i) => (
                  <li key={i}>{String(line)}</li>
                ))}
              </ul>
            ) : (
              <Empty>The refresh reported nothing.</Empty>
            )
          }
        </RunView>
      </div>
    </section>
  );
}

export interface CareerSyncReport {
  account_id: number;
  messages: string[];
}

// "Sync history now": the account's lifetime statistics from the Wargaming API (after the form's
// pending changes are saved), the report's lines one per line; a failure shows the back end's
// text as the only line.
export function CareerSync({ saveFirst, synced }: { saveFirst: () => Promise<void>; synced?: string }) {
  const [run, start] = useRun<CareerSyncReport>();
  const sync = () =>
    start(async () => {
      await saveFirst();
      const report = await invoke<CareerSyncReport>("sync_career");
      // The snapshots and stored answers feed the career figures.
      bumpDataVersion();
      return report;
    });
  const when = synced && /^\d+$/.test(synced) && Number(synced) > 0 ? date(Number(synced)) : null;
  return (
    <section className="card" id="career-sync">
      <h2>Career history</h2>
      <p className="muted">
        Fetches your lifetime and per-tank statistics from the Wargaming API and keeps a snapshot whenever you played
        battles since the last one. It also runs by itself every three hours while a key is set.
        {when ? ` Last synced: ${when}.` : " Not synced yet."}
      </p>
      <div className="row">
        <button type="button" id="sync-career" disabled={run.state === "loading"} onClick={() => void sync()}>
          Sync history now
        </button>
      </div>
      <div id="career-sync-result">
        <RunView run={run} what="Syncing…">
          {(d) =>
            Array.isArray(d?.messages) && d.messages.length ? (
              <ul id="career-sync-messages" data-state="ready">
                {d.messages.map((line, i) => (
                  <li key={i}>{String(line)}</li>
                ))}
              </ul>
            ) : (
              <Empty>The sync reported nothing.</Empty>
            )
          }
        </RunView>
      </div>
    </section>
  );
}

export interface GeometryReport {
  ok: boolean;
  map: string;
  error?: string;
  package?: string | null;
  meshes?: number;
  instances?: number;
  triangles?: number;
  dropped_small?: number;
  dropped_budget?: number;
  bytes?: number;
  index_ms?: number;
  ms?: number;
}

function Pair({ label, id, children }: { label: string; id: string; children: ReactNode }) {
  return (
    <div>
      <dt>{label}</dt>
      <dd data-value={id}>{children}</dd>
    </div>
  );
}

function seconds(ms: unknown): string {
  return typeof ms === "number" ? num(ms / 1000, 2) + " s" : "—";
}

function GeometryReportView({ report }: { report: GeometryReport }) {
  if (!report || typeof report !== "object") return <Empty>The test gave no report.</Empty>;
  if (!report.ok) {
    return (
      <div data-state="ready" data-ok="0">
        <p>
          Map <span className="mono" data-value="map">{String(report.map ?? "")}</span>, after {seconds(report.ms)}:
        </p>
        <ErrorBox message={String(report.error ?? "")} />
      </div>
    );
  }
  return (
    <dl className="pairs" data-state="ready" data-ok="1">
      <Pair label="Map" id="map">
        <span className="mono">{String(report.map)}</span>
      </Pair>
      <Pair label="Package" id="package">
        <span className="mono">{report.package ?? "—"}</span>
      </Pair>
      <Pair label="Placements" id="instances">
        {num(report.instances)}
      </Pair>
      <Pair label="Meshes" id="meshes">
        {num(report.meshes)}
      </Pair>
      <Pair label="Triangles" id="triangles">
        {num(report.triangles)}
      </Pair>
      <Pair label="Left out as small" id="dropped_small">
        {num(report.dropped_small)}
      </Pair>
      <Pair label="Left out over the budget" id="dropped_budget">
        {num(report.dropped_budget)}
      </Pair>
      <Pair label="Compressed size" id="bytes">
        {num(report.bytes)} bytes
      </Pair>
      <Pair label="Package index" id="index_ms">
        {num(report.index_ms)} ms
      </Pair>
      <Pair label="Whole test" id="ms">
        {seconds(report.ms)}
      </Pair>
    </dl>
  );
}

export function GeometryTest() {
  const [run, start] = useRun<GeometryReport>();
  const test = () => start(() => invoke<GeometryReport>("map_geometry_diagnostics", { map: null }));
  return (
    <section className="card" id="geometry-test">
      <h2>Map geometry test</h2>
      <p className="muted">Builds the scenery of your most played map from the game installation and reports on it.</p>
      <div className="row">
        <button type="button" id="test-geometry" disabled={run.state === "loading"} onClick={() => void test()}>
          Test the map geometry
        </button>
      </div>
      <div id="geometry-result">
        <RunView run={run} what="Building the map geometry…">
          {(report) => <GeometryReportView report={report} />}
        </RunView>
      </div>
    </section>
  );
}
