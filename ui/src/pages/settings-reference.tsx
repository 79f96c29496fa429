// The Settings page's reference replays: the folder and what it gave (`reference_info`), and
// "Import" (`import_reference`) with its counts. Other players' replays go into the benchmarks
// only, never into the user's own statistics.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../api.js";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { date, Empty, ErrorBox, Figure, Loading, num, Show, Table } from "../ui";

export interface ReferenceInfo {
  dir: string;
  player_battles: number;
  reference_battles: number;
  unfinished: { path: string; mtime: number }[];
}

export interface ReferenceImportAnswer {
  added: number;
  dir: string;
  failed: number;
  skipped: number;
  total: number;
}

type Run = { state: "idle" } | { state: "loading" } | { state: "ok"; data: ReferenceImportAnswer } | { state: "error"; error: string };

function ImportResult({ run }: { run: Run }) {
  if (run.state === "idle") return null;
  if (run.state === "loading") return <Loading what="Importing…" />;
  if (run.state === "error") return <ErrorBox message={run.error} />;
  const d = run.data;
  return (
    <p className="muted" id="reference-import-counts" data-state="ready">
      Added {num(d.added)}, skipped {num(d.skipped)}, failed {num(d.failed)}; {num(d.total)} reference battles in all.
    </p>
  );
}

function ReferenceView({ info }: { info: ReferenceInfo }) {
  const unfinished = Array.isArray(info.unfinished) ? info.unfinished : [];
  return (
    <div data-state="ready">
      <p>
        Folder: <span className="mono" id="reference-dir">{info.dir}</span>
      </p>
      <div className="figures">
        <Figure id="reference-battles" label="Reference battles" value={num(info.reference_battles)} />
        <Figure id="benchmark-samples" label="Benchmark samples" value={num(info.player_battles)} />
      </div>
      <h3>Unfinished replays</h3>
      {unfinished.length ? (
        <Table
          rows={unfinished}
          rowKey={(r) => r.path}
          columns={[
            { key: "path", label: "File", render: (r) => <span className="mono">{r.path}</span> },
            { key: "mtime", label: "Modified", render: (r) => date(r.mtime) },
          ]}
        />
      ) : (
        <Empty>The import found no unfinished replays.</Empty>
      )}
    </div>
  );
}

export function ReferenceReplays() {
  const answer = useCommand<ReferenceInfo>("reference_info", {});
  const [run, setRun] = useState<Run>({ state: "idle" });
  const generation = useRef(0);
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );
  const start = async () => {
    const mine = ++generation.current;
    setRun({ state: "loading" });
    let next: Run;
    try {
      next = { state: "ok", data: await invoke<ReferenceImportAnswer>("import_reference") };
    } catch (err) {
      next = { state: "error", error: errorText(err) };
    }
    // The benchmarks and this section's counts change with the rows written.
    bumpDataVersion();
    if (mine === generation.current) setRun(next);
  };
  return (
    <section className="card" id="reference-replays">
      <h2>Reference replays</h2>
      <p className="muted">
        Replays of other players (strong players on your maps and tanks) copied into this folder go into the benchmarks,
        never into your own statistics.
      </p>
      <Show answer={answer}>{(info) => <ReferenceView info={info} />}</Show>
      <div className="row">
        <button type="button" id="import-reference" disabled={run.state === "loading"} onClick={() => void start()}>
          Import
        </button>
      </div>
      <div id="reference-import-result">
        <ImportResult run={run} />
      </div>
    </section>
  );
}
