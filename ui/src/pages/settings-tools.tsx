// The Settings page's tools: the reference refresh (`refresh_reference`, run after the settings
// are saved, its sentences one per line), the career sync (`sync_career`, likewise) and the map
// geometry test (`map_geometry_diagnostics`
// on the most played map, its report or the error text as the back end gives it), and the
// companion mod (`mod_info`; `install_mod`, `remove_mod` and `set_mod_prefs`, each run after the
// settings are saved, as they work on the saved replays folder).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "../../api.js";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { AnswerView, date, Empty, ErrorBox, Loading, num, Show } from "../ui";
import { statusLine } from "../status-lines.js";

export type Run<T> = { state: "idle" } | { state: "loading" } | { state: "ok"; data: T } | { state: "error"; error: string };

// One button's work: a new start supersedes an earlier one, and nothing is set after unmounting.
export function useRun<T>(): [Run<T>, (work: () => Promise<T>) => Promise<void>] {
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

export function RunView<T>({ run, what, children }: { run: Run<T>; what: string; children: (data: T) => ReactNode }) {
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
export function ReferenceRefresh({
  saveFirst,
  updated,
  outcome,
}: {
  saveFirst: () => Promise<void>;
  updated?: string;
  outcome?: string;
}) {
  const [run, start] = useRun<ReferenceAnswer>();
  const refresh = () =>
    start(async () => {
      await saveFirst();
      const answer = await invoke<ReferenceAnswer>("refresh_reference");
      // The WN8 expected values and the vehicle list feed the statistics of every page.
      bumpDataVersion();
      return answer;
    });
  const line = statusLine("refresh", updated, outcome, date);
  return (
    <section className="card" id="reference-refresh">
      <h2>Reference data</h2>
      <p className="muted">Downloads the WN8 expected values and, with a Wargaming application ID, the vehicle list.</p>
      <p id="reference-status" className={line.failed ? "error" : "muted"} data-failed={line.failed ? "1" : undefined}>
        {line.text}
      </p>
      <div className="row">
        <button type="button" id="refresh-reference" disabled={run.state === "loading"} onClick={() => void refresh()}>
          Refresh reference data
        </button>
      </div>
      <div id="reference-result">
        <RunView run={run} what="Refreshing…">
          {(d) => <MessageLines id="reference-messages" lines={d?.messages} empty="The refresh reported nothing." />}
        </RunView>
      </div>
    </section>
  );
}

// A report's lines, one per line, or its empty state.
function MessageLines({ id, lines, empty }: { id: string; lines: unknown; empty: string }) {
  if (!Array.isArray(lines) || !lines.length) return <Empty>{empty}</Empty>;
  return (
    <ul id={id} data-state="ready">
      {lines.map((line, i) => (
        <li key={i}>{String(line)}</li>
      ))}
    </ul>
  );
}

export interface CareerSyncReport {
  account_id: number;
  messages: string[];
}

// "Sync history now": the account's lifetime statistics from the Wargaming API (after the form's
// pending changes are saved), the report's lines one per line; a failure shows the back end's
// text as the only line.
export function CareerSync({
  saveFirst,
  synced,
  outcome,
}: {
  saveFirst: () => Promise<void>;
  synced?: string;
  outcome?: string;
}) {
  const [run, start] = useRun<CareerSyncReport>();
  const sync = () =>
    start(async () => {
      await saveFirst();
      const report = await invoke<CareerSyncReport>("sync_career");
      // The snapshots and stored answers feed the career figures.
      bumpDataVersion();
      return report;
    });
  const line = statusLine("sync", synced, outcome, date);
  return (
    <section className="card" id="career-sync">
      <h2>Career history</h2>
      <p className="muted">
        Fetches your lifetime and per-tank statistics from the Wargaming API and keeps a snapshot whenever you played
        battles since the last one. It also runs by itself every three hours while a key is set.
      </p>
      <p id="career-sync-status" className={line.failed ? "error" : "muted"} data-failed={line.failed ? "1" : undefined}>
        {line.text}
      </p>
      <div className="row">
        <button type="button" id="sync-career" disabled={run.state === "loading"} onClick={() => void sync()}>
          Sync history now
        </button>
      </div>
      <div id="career-sync-result">
        <RunView run={run} what="Syncing…">
          {(d) => <MessageLines id="career-sync-messages" lines={d?.messages} empty="The sync reported nothing." />}
        </RunView>
      </div>
    </section>
  );
}

// A button that has the back end write a file, then shows the file's path (or the failure's text).
function FileTool({
  id,
  title,
  children,
  button,
  buttonId,
  working,
  done,
  pathId,
  command,
}: {
  id: string;
  title: string;
  children: ReactNode;
  button: string;
  buttonId: string;
  working: string;
  done: string;
  pathId: string;
  command: string;
}) {
  const [run, start] = useRun<string>();
  const write = () => start(() => invoke<string>(command));
  return (
    <section className="card" id={id}>
      <h2>{title}</h2>
      <p className="muted">{children}</p>
      <div className="row">
        <button type="button" id={buttonId} disabled={run.state === "loading"} onClick={() => void write()}>
          {button}
        </button>
      </div>
      <div id={id + "-result"}>
        <RunView run={run} what={working}>
          {(path) =>
            path ? (
              <p data-state="ready">
                {done} <code id={pathId}>{path}</code>
              </p>
            ) : (
              <Empty>The file was written, but no path came back.</Empty>
            )
          }
        </RunView>
      </div>
    </section>
  );
}

// "Back up database" (`backup_db`): a complete copy of the database written beside it under a name
// with the date and minute.
export function DatabaseBackup() {
  return (
    <FileTool
      id="database-backup"
      title="Database backup"
      button="Back up database"
      buttonId="backup-db"
      working="Backing up the database…"
      done="Backed up to"
      pathId="database-backup-path"
      command="backup_db"
    >
      Copies all your battles, marks and settings into a new file beside the database, named with today's date and
      time. The credentials you saved stay enciphered in the copy, and the key that opens them is not copied. One
      backup a minute: a second one in the same minute is refused.
    </FileTool>
  );
}

// The API-shapes file (`career_diagnostics`): the structure of every stored online answer, written
// beside the database; its path is shown for the user to send.
export function ApiShapes() {
  return (
    <FileTool
      id="api-shapes"
      title="API shapes file"
      button="Write API shapes file"
      buttonId="write-api-shapes"
      working="Writing…"
      done="Written to"
      pathId="api-shapes-path"
      command="career_diagnostics"
    >
      When the career page shows empty sections, write this file and send it with your report. It describes the field
      names and nesting of the stored online answers, with one sample value each, and holds no key or application ID.
    </FileTool>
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

export interface ModInfo {
  auto: boolean;
  current: boolean;
  installed: string[];
  mods_dir: string | null;
  notify: boolean;
  status: unknown;
  version: string;
}

function ModView({ info, busy, act }: { info: ModInfo; busy: boolean; act: (command: string, args: object) => void }) {
  const installed = Array.isArray(info.installed) ? info.installed : [];
  return (
    <div id="mod-info" data-installed={installed.length ? "1" : "0"} data-current={info.current ? "1" : "0"}>
      <dl className="pairs">
        <Pair label="Built-in version" id="mod-version">
          {String(info.version ?? "")}
        </Pair>
        <Pair label="Mods folder of the game" id="mod-mods-dir">
          <span className="mono">{info.mods_dir ?? "—"}</span>
        </Pair>
        <Pair label="State" id="mod-state">
          {!installed.length ? "not installed" : info.current ? "installed, up to date" : "installed, not the built-in version"}
        </Pair>
      </dl>
      {installed.length ? (
        <ul id="mod-installed" className="mono">
          {installed.map((file) => (
            <li key={file}>{String(file)}</li>
          ))}
        </ul>
      ) : (
        <Empty>The companion mod is not installed.</Empty>
      )}
      <div className="row">
        <button type="button" id="install-mod" disabled={busy} onClick={() => act("install_mod", {})}>
          {installed.length && !info.current ? "Update" : "Install"}
        </button>
        <button type="button" id="remove-mod" disabled={busy || !installed.length} onClick={() => act("remove_mod", {})}>
          Remove
        </button>
        <label className="check">
          <input
            type="checkbox"
            id="mod-auto"
            checked={!!info.auto}
            disabled={busy}
            onChange={(e) => act("set_mod_prefs", { auto: e.target.checked })}
          />
          Keep it up to date by itself
        </label>
        <label className="check">
          <input
            type="checkbox"
            id="mod-notify"
            checked={!!info.notify}
            disabled={busy}
            onChange={(e) => act("set_mod_prefs", { notify: e.target.checked })}
          />
          Notify in the game
        </label>
      </div>
      <h3>Last status from the mod</h3>
      <div id="mod-status">
        {info.status === null || info.status === undefined ? (
          <Empty>No status from the mod yet.</Empty>
        ) : (
          <AnswerView value={info.status} />
        )}
      </div>
    </div>
  );
}

// The companion mod: installed or not, whether it is the built-in version, its last status, and
// its install, removal and preferences. Every change asks `mod_info` again.
export function CompanionMod({ saveFirst }: { saveFirst: () => Promise<void> }) {
  const answer = useCommand<ModInfo>("mod_info", {});
  const [run, start] = useRun<string | null>();
  const act = (command: string, args: object) =>
    void start(async () => {
      await saveFirst();
      try {
        const result = await invoke<unknown>(command, args);
        if (command === "install_mod") return `Installed: ${String(result)}`;
        if (command === "remove_mod") return "Removed.";
        return null;
      } finally {
        // Even a failed change may have changed something (a removal stopped at one file).
        bumpDataVersion();
      }
    });
  return (
    <section className="card" id="companion-mod">
      <h2>Companion mod</h2>
      <p className="muted">
        The in-game recorder sends your garage and battle status to the program. It is installed into the game folder
        found from your replays folder.
      </p>
      <Show answer={answer}>{(info) => <ModView info={info} busy={run.state === "loading"} act={act} />}</Show>
      <div id="mod-result">
        <RunView run={run} what="Working…">
          {(message) =>
            message ? (
              <p className="muted" id="mod-message" data-state="ready">
                {message}
              </p>
            ) : null
          }
        </RunView>
      </div>
    </section>
  );
}
