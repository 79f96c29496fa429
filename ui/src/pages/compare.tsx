// The comparison of the tanks and maps pages: the "Compared with" panel above the table (the
// recent form or the career, kept in the route as `ref`, against the filter's own win rate), and
// the table's reference columns: on the tanks page each tank's career figures beside the user's
// battles in it and the difference, on both pages each row's win rate against the chosen block.
import type { ReactNode } from "react";
import type { PageProps } from "../page";
import { useCommand, type Answer } from "../data";
import { num, pct, type Column } from "../ui";
import {
  chosenMode,
  chosenReference,
  deltaText,
  tankReference,
  winrateDelta,
  type ReferenceBlock,
  type ReferenceStats,
} from "../reference.js";
import { ReferencePanel } from "./overview-numbers";

type Row = Record<string, unknown>;

export interface Comparison {
  // The panel, given the page's own answer (its `overall` figures are the filter's battles).
  panel: (answer: Answer<Row>) => ReactNode;
  columns: Column<Row>[];
}

function ownWinrate(row: Row): unknown {
  const stats = row.stats as Row | undefined;
  return stats && typeof stats === "object" ? stats.winrate : undefined;
}

// One reference cell: a marker while the figures load, "—" when there is nothing to show.
function Cell({ kind, answer, children }: { kind: string; answer: Answer<ReferenceStats>; children: () => ReactNode }) {
  if (answer.state === "loading")
    return (
      <span className="muted" data-ref={kind} data-state="loading">
        …
      </span>
    );
  if (answer.state === "error")
    return (
      <span className="muted" data-ref={kind} data-ref-state="error">
        —
      </span>
    );
  return <>{children()}</>;
}

function DeltaCell({ kind, delta, against }: { kind: string; delta: number | null; against: string }) {
  if (delta === null)
    return (
      <span className="muted" data-ref={kind} data-ref-state="none">
        —
      </span>
    );
  return (
    <span className={delta >= 0 ? "good" : "bad"} data-ref={kind} data-ref-state="shown" title={`Your win rate against ${against}`}>
      {deltaText(delta)}
    </span>
  );
}

function blockColumn(answer: Answer<ReferenceStats>, block: ReferenceBlock | null, mode: string | null): Column<Row> {
  return {
    key: "ref.vs_block",
    label: mode === "overall" ? "± career average" : "± recent form",
    numeric: true,
    render: (r) => (
      <Cell kind="vs-reference" answer={answer}>
        {() => (
          <DeltaCell
            kind="vs-reference"
            delta={block ? winrateDelta(ownWinrate(r), block.winrate) : null}
            against={mode === "overall" ? "your career" : "your recent form"}
          />
        )}
      </Cell>
    ),
  };
}

function tankColumns(answer: Answer<ReferenceStats>): Column<Row>[] {
  const entry = (r: Row) => (answer.state === "ok" ? tankReference(answer.data, r.tank_id) : null);
  const plain = (kind: string, value: (r: Row) => string) => (r: Row) => (
    <Cell kind={kind} answer={answer}>
      {() => {
        const shown = entry(r) !== null;
        return (
          <span className={shown ? undefined : "muted"} data-ref={kind} data-ref-state={shown ? "shown" : "none"}>
            {shown ? value(r) : "—"}
          </span>
        );
      }}
    </Cell>
  );
  return [
    { key: "ref.tank_battles", label: "Career battles", numeric: true, render: plain("tank-battles", (r) => num(entry(r)?.battles)) },
    { key: "ref.tank_winrate", label: "Career win rate", numeric: true, render: plain("tank-winrate", (r) => pct(entry(r)?.winrate)) },
    {
      key: "ref.vs_tank",
      label: "± tank career",
      numeric: true,
      render: (r) => (
        <Cell kind="vs-tank" answer={answer}>
          {() => {
            const e = entry(r);
            return <DeltaCell kind="vs-tank" delta={e ? winrateDelta(ownWinrate(r), e.winrate) : null} against="this tank's career" />;
          }}
        </Cell>
      ),
    },
  ];
}

// The comparison of a page: "tanks" adds the per-tank career columns.
export function useComparison(kind: "tanks" | "maps", { filter, route, setParams }: PageProps): Comparison {
  // The same arguments as the overview's, so the pages share one answer.
  const answer = useCommand<ReferenceStats>("reference_stats", { _v: filter._v });
  const stats = answer.state === "ok" ? answer.data : null;
  const block = chosenReference(stats, route.params.ref);
  const mode = chosenMode(stats, route.params.ref);
  const columns = [...(kind === "tanks" ? tankColumns(answer) : []), blockColumn(answer, block, mode)];
  return {
    columns,
    panel: (own) => {
      const overall = own.state === "ok" && own.data ? (own.data.overall as Row | undefined) : undefined;
      return (
        <ReferencePanel
          answer={answer}
          mode={route.params.ref}
          setMode={(m) => setParams({ ref: m })}
          idPrefix={kind + "-reference"}
          own={overall && typeof overall === "object" ? { label: "Your win rate here", winrate: overall.winrate as number } : null}
        />
      );
    },
  };
}
