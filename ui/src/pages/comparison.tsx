// The comparisons: up to four tanks side by side under the filter (their figures, credits,
// expected damage, gun marks and win rate on each map), and two periods with their most played
// tanks and whether the difference of their win rates is more than normal variance.
import type { ReactNode } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Show, Table, num, pct } from "../ui";
import { className, wn8Band } from "../labels";
import { TankPicker, type PickableTank } from "../tankpicker";

type Stats = Record<string, number | null>;
interface ComparedTank {
  credits_net: number | null;
  exp_damage: number | null;
  maps: Record<string, { battles: number; winrate: number | null }>;
  marks: number;
  name: string;
  pct: number | null;
  stats: Stats;
  tank_id: number;
  tier: number;
  type: string;
}
interface PeriodTank {
  battles: number;
  damage: number | null;
  tank: string;
  winrate: number | null;
}
interface Periods {
  a: Stats;
  a_tanks: PeriodTank[];
  b: Stats;
  b_tanks: PeriodTank[];
  verdict: string;
  z: number | null;
}

export const MAX_COMPARED = 4;

// The figures of a tank or period, in the order a player reads them, each with its format.
const STAT_ROWS: [string, string, (v: number | null | undefined) => string][] = [
  ["battles", "Battles", (v) => num(v)],
  ["winrate", "Win rate", (v) => pct(v)],
  ["wn8", "WN8", (v) => num(v)],
  ["damage", "Damage", (v) => num(v)],
  ["assist", "Assisted damage", (v) => num(v)],
  ["kills", "Frags", (v) => num(v, 2)],
  ["survival", "Survival", (v) => pct(v)],
  ["accuracy", "Hit rate", (v) => pct(v)],
  ["dpm", "Damage per minute", (v) => num(v)],
  ["xp", "Experience", (v) => num(v)],
];

// "2024-05-19" as local midnight (Unix seconds); null when it does not read.
export function localMidnight(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const t = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  return Number.isFinite(t) ? Math.floor(t / 1000) : null;
}

// A period of whole days: from local midnight of its first day up to (not including) local
// midnight after its last day, so that a battle in the last second of that day counts too.
export function periodBounds(first: string, last: string): [number, number] | null {
  const from = localMidnight(first);
  const lastMidnight = localMidnight(last);
  if (from === null || lastMidnight === null) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(last)!;
  const next = Math.floor(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1).getTime() / 1000);
  return next > from ? [from, next] : null;
}

function isoDay(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// The last 30 days against the 30 before them.
function defaultPeriods(): { a_from: string; a_to: string; b_from: string; b_to: string } {
  const today = new Date();
  const shift = (days: number) => isoDay(new Date(today.getFullYear(), today.getMonth(), today.getDate() - days));
  return { a_from: shift(59), a_to: shift(30), b_from: shift(29), b_to: shift(0) };
}

// The head of a side-by-side table: the first column's title, then one column per tank.
function TankHeads({ tanks, first }: { tanks: ComparedTank[]; first: string }) {
  return (
    <thead>
      <tr>
        <th>{first}</th>
        {tanks.map((t, i) => (
          <th key={i} className="num">
            {t.name}
          </th>
        ))}
      </tr>
    </thead>
  );
}

function SideBySide({ tanks }: { tanks: ComparedTank[] }) {
  type Line = { key: string; label: string; cells: ReactNode[] };
  const lines: Line[] = [
    { key: "tier", label: "Tier and class", cells: tanks.map((t) => [t.tier > 0 ? `Tier ${t.tier}` : "", t.type ? className(t.type) : ""].filter(Boolean).join(" · ") || "—") },
    ...STAT_ROWS.map(([key, label, write]) => ({
      key,
      label,
      cells: tanks.map((t) => (key === "wn8" ? <span className={wn8Band(t.stats[key])}>{write(t.stats[key])}</span> : write(t.stats[key]))),
    })),
    { key: "exp_damage", label: "Expected damage (WN8 table)", cells: tanks.map((t) => num(t.exp_damage)) },
    { key: "credits_net", label: "Net credits per battle", cells: tanks.map((t) => num(t.credits_net)) },
    { key: "pct", label: "Gun mark", cells: tanks.map((t) => `${t.marks} ${t.marks === 1 ? "mark" : "marks"}` + (t.pct === null ? "" : ` · ${pct(t.pct, 0)}`)) },
  ];
  return (
    <div className="table-wrap">
      <table className="data" id="compare-tanks-table">
        <TankHeads tanks={tanks} first={""} />
        <tbody>
          {lines.map((l) => (
            <tr key={l.key} data-line={l.key}>
              <th scope="row">{l.label}</th>
              {l.cells.map((c, i) => (
                <td key={i} className="num">
                  {c}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function MapsSideBySide({ tanks }: { tanks: ComparedTank[] }) {
  const maps = [...new Set(tanks.flatMap((t) => Object.keys(t.maps)))].sort((x, y) => x.localeCompare(y));
  if (!maps.length) return null;
  return (
    <div className="table-wrap">
      <table className="data" id="compare-maps-table">
        <TankHeads tanks={tanks} first={"Map"} />
        <tbody>
          {maps.map((m) => (
            <tr key={m}>
              <th scope="row">{m || "Unknown map"}</th>
              {tanks.map((t, i) => {
                const cell = t.maps[m];
                return (
                  <td key={i} className="num">
                    {cell ? `${cell.winrate === null ? "no result" : pct(cell.winrate)} · ${num(cell.battles)} ${cell.battles === 1 ? "battle" : "battles"}` : "—"}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function TanksSection({ filter, route, setParams }: PageProps) {
  const listAnswer = useCommand<{ tanks?: PickableTank[] }>("tanks", { filter });
  const list = listAnswer.state === "ok" ? listAnswer.data?.tanks ?? [] : [];
  const chosen = (route.params.tanks ?? "").split(",").filter((s) => /^-?\d+$/.test(s)).slice(0, MAX_COMPARED);
  const ids = chosen.length ? chosen.map(Number) : list.slice(0, 2).map((t) => Number(t.tank_id));
  const compared = useCommand<{ tanks: ComparedTank[] }>("compare_tanks", listAnswer.state === "ok" ? { filter, ids } : null);
  const choose = (slot: number, id: string) => {
    const next = [...ids.map(String)];
    if (id === "") next.splice(slot, 1);
    else next[slot] = id;
    setParams({ tanks: next.filter((s) => s !== "").join(",") || undefined });
  };
  const slots = Math.min(MAX_COMPARED, ids.length + 1);
  return (
    <section className="card" id="compare-tanks">
      <h2>Tanks side by side</h2>
      {listAnswer.state !== "ok" ? (
        <Show answer={listAnswer}>{() => null}</Show>
      ) : list.length === 0 ? (
        <Show answer={listAnswer} isEmpty={() => true} empty="No battles for this filter yet.">
          {() => null}
        </Show>
      ) : (
        <>
          <div className="row">
            {Array.from({ length: slots }, (_, slot) => (
              <span key={slot} className="row">
                <TankPicker
                  name={`compare-tank-${slot + 1}`}
                  label={`Tank ${slot + 1}`}
                  tanks={slot < ids.length ? list : [{ tank_id: "", name: "Add a tank…" }, ...list]}
                  chosen={slot < ids.length ? String(ids[slot]) : ""}
                  onChange={(id) => choose(slot, id)}
                />
                {slot < ids.length && ids.length > 1 && (
                  <button type="button" onClick={() => choose(slot, "")} title="Take this tank out of the comparison">
                    ✕
                  </button>
                )}
              </span>
            ))}
          </div>
          <Show answer={compared} isEmpty={(d) => !d.tanks.length} empty="None of these tanks has battles under this filter.">
            {(d) => (
              <>
                <SideBySide tanks={d.tanks} />
                <h3>Win rate by map</h3>
                <MapsSideBySide tanks={d.tanks} />
              </>
            )}
          </Show>
        </>
      )}
    </section>
  );
}

function PeriodView({ data, labels }: { data: Periods; labels: [string, string] }) {
  const z = data.z;
  const significant = data.verdict === "significant";
  const lead = (a: number | null | undefined, b: number | null | undefined) =>
    typeof a === "number" && typeof b === "number" ? (a > b ? "A" : b > a ? "B" : null) : null;
  return (
    <>
      <p id="compare-verdict" data-verdict={significant ? "significant" : "normal"}>
        <span className={significant ? "badge" : "muted"}>{significant ? "Significant difference" : "Within normal variance"}</span>{" "}
        {z === null
          ? ""
          : significant
            ? `The win rates differ by more than chance explains (z = ${num(z, 2)}; 1.96 or more in either direction is significant).`
            : `The win rates differ by no more than chance explains (z = ${num(z, 2)}; it takes 1.96 or more in either direction).`}
      </p>
      <div className="table-wrap">
        <table className="data" id="compare-periods-table">
          <thead>
            <tr>
              <th />
              <th className="num">A: {labels[0]}</th>
              <th className="num">B: {labels[1]}</th>
            </tr>
          </thead>
          <tbody>
            {STAT_ROWS.map(([key, label, write]) => {
              const better = key === "battles" ? null : lead(data.a[key], data.b[key]);
              return (
                <tr key={key} data-line={key}>
                  <th scope="row">{label}</th>
                  <td className={"num" + (better === "A" ? " good" : "")} data-period="a">
                    {write(data.a[key])}
                  </td>
                  <td className={"num" + (better === "B" ? " good" : "")} data-period="b">
                    {write(data.b[key])}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div className="grid2">
        {(
          [
            ["A", data.a_tanks, labels[0]],
            ["B", data.b_tanks, labels[1]],
          ] as const
        ).map(([which, rows, label]) => (
          <div key={which} id={`compare-period-${which.toLowerCase()}-tanks`}>
            <h3>
              Most played in {which} ({label})
            </h3>
            {rows.length === 0 ? (
              <p className="muted">No battles in this period.</p>
            ) : (
              <Table
                rows={[...rows]}
                rowKey={(r) => r.tank}
                columns={[
                  { key: "tank", label: "Tank" },
                  { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
                  { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
                  { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
                ]}
              />
            )}
          </div>
        ))}
      </div>
    </>
  );
}

function PeriodsSection({ filter, route, setParams }: PageProps) {
  const fallback = defaultPeriods();
  const days = {
    a_from: route.params.a_from ?? fallback.a_from,
    a_to: route.params.a_to ?? fallback.a_to,
    b_from: route.params.b_from ?? fallback.b_from,
    b_to: route.params.b_to ?? fallback.b_to,
  };
  const a = periodBounds(days.a_from, days.a_to);
  const b = periodBounds(days.b_from, days.b_to);
  const answer = useCommand<Periods>("compare_periods", a && b ? { filter, aFrom: a[0], aTo: a[1], bFrom: b[0], bTo: b[1] } : null);
  const input = (key: keyof typeof days, label: string) => (
    <label>
      {label}{" "}
      <input type="date" name={`compare-${key.replace("_", "-")}`} value={days[key]} onChange={(e) => setParams({ ...days, [key]: e.target.value })} />
    </label>
  );
  const span = (from: string, to: string) => `${from} – ${to}`;
  return (
    <section className="card" id="compare-periods">
      <h2>Two periods</h2>
      <div className="row">
        <strong>A</strong>
        {input("a_from", "from")}
        {input("a_to", "to")}
        <span className="muted">against</span>
        <strong>B</strong>
        {input("b_from", "from")}
        {input("b_to", "to")}
      </div>
      {!a || !b ? (
        <p className="state error" data-state="error" role="alert">
          Each period needs a first day on or before its last day.
        </p>
      ) : (
        <Show answer={answer}>{(d) => <PeriodView data={d} labels={[span(days.a_from, days.a_to), span(days.b_from, days.b_to)]} />}</Show>
      )}
    </section>
  );
}

function ComparisonPage(props: PageProps) {
  return (
    <>
      <TanksSection {...props} />
      <PeriodsSection {...props} />
    </>
  );
}

export const comparison: PageModule = { id: "comparison", title: "Compare", nav: true, usesFilter: true, Page: ComparisonPage };
