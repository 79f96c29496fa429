// The live session: the session in progress with its figures against the last 90 days, the win
// rate, WN8 and damage after each battle, credits and experience earned, the gun-mark changes and
// the current streak. Asked again every minute and whenever new battles come in.
import { useEffect, useMemo, useRef, useState } from "react";
import type { PageModule, PageProps } from "../page";
import { cachedInvoke, errorText, type Answer } from "../data";
import { Chart } from "../chart";
import { Figure, Show, Table, date, num, pct } from "../ui";
import { wn8Band } from "../labels";

type Stats = Record<string, number | null>;
interface Point {
  arena_id: string;
  ts: number;
  tank: string;
  tank_id: number;
  tier: number;
  map: string;
  result: string;
  damage: number;
  assist: number;
  kills: number;
  credits: number;
  wn8: number | null;
  pct: number | null;
  marks: number;
  survived: boolean;
  platoon: number;
  run_winrate: number | null;
  run_damage: number | null;
  run_wn8: number | null;
}
interface Mark {
  tank: string;
  tank_id: number;
  start: number;
  now: number;
}
interface Live {
  active: boolean;
  baseline: Stats;
  battles: Point[];
  credits: number;
  moe: Mark[];
  started: number | null;
  stats: Stats;
  streak: number;
  summary: string;
  xp: number;
}

export const LIVE_REFRESH_MS = 60_000;

// The live answer for the filter, asked again every minute and with every new data version; the
// last answer stays shown while the next one is on its way.
function useLive(filter: PageProps["filter"]): Answer<Live> {
  const [tick, setTick] = useState(0);
  const [answer, setAnswer] = useState<Answer<Live>>({ state: "loading" });
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), LIVE_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  const key = JSON.stringify(filter);
  const asked = useRef(key);
  useEffect(() => {
    // Another filter is another session: its answer replaces the old one from the start.
    if (asked.current !== key) {
      asked.current = key;
      setAnswer({ state: "loading" });
    }
    let current = true;
    cachedInvoke<Live>("live", { filter, tick }).then(
      (data) => current && setAnswer({ state: "ok", data }),
      (err) => current && setAnswer({ state: "error", error: errorText(err) }),
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, tick]);
  return answer;
}

// "+3.2 vs the last 90 days (51.0 %)", coloured by whether the session does better.
function AgainstBaseline({ now, base, digits, percent }: { now: number | null; base: number | null; digits: number; percent?: boolean }) {
  if (now === null || base === null) return <span className="muted">no figures for the last 90 days</span>;
  const d = now - base;
  const written = (v: number) => (percent ? pct(v, digits) : num(v, digits));
  return (
    <span className={d === 0 ? "muted" : d > 0 ? "good" : "bad"}>
      {(d > 0 ? "+" : "") + num(d, digits)} vs the last 90 days ({written(base)})
    </span>
  );
}

function streakText(streak: number): string {
  if (streak > 0) return `${streak} ${streak === 1 ? "win" : "wins"} in a row`;
  if (streak < 0) return `${-streak} without a win`;
  return "—";
}

function resultText(result: string): string {
  if (result === "win") return "Win";
  if (result === "loss") return "Loss";
  if (result === "draw") return "Draw";
  return "Left early";
}

function LiveView({ data }: { data: Live }) {
  const s = data.stats;
  const b = data.baseline;
  const chart = useMemo(() => {
    const few = data.battles.length < 3;
    const n = data.battles.map((_, i) => String(i + 1));
    return {
      tooltip: { trigger: "axis" },
      legend: { top: 0, data: ["Win rate", "WN8", "Damage"] },
      grid: { left: 55, right: 65, top: 40, bottom: 40 },
      xAxis: { type: "category", name: "Battle of the session", nameLocation: "middle", nameGap: 26, data: n },
      yAxis: [
        { type: "value", name: "Win rate %", min: 0, max: 100 },
        { type: "value", name: "WN8 / damage", alignTicks: true },
      ],
      series: [
        { name: "Win rate", type: "line", showSymbol: few, yAxisIndex: 0, data: data.battles.map((p) => p.run_winrate) },
        { name: "WN8", type: "line", showSymbol: few, yAxisIndex: 1, data: data.battles.map((p) => p.run_wn8) },
        { name: "Damage", type: "line", showSymbol: few, yAxisIndex: 1, data: data.battles.map((p) => p.run_damage) },
      ],
    };
  }, [data.battles]);
  // Newest first in the table, as a player reads the session back.
  const rows = useMemo(() => [...data.battles].reverse(), [data.battles]);
  return (
    <>
      <p id="live-summary">
        <span className={"badge"} data-live={data.active ? "active" : "over"}>
          {data.active ? "Playing now" : "Last session"}
        </span>{" "}
        {data.summary} · started {date(data.started)}
      </p>
      <div className="figures" id="live-figures">
        <Figure id="battles" label="Battles" value={num(s.battles)} sub={<span className="muted">{num(b.battles)} in the last 90 days</span>} />
        <Figure id="winrate" label="Win rate" value={pct(s.winrate)} sub={<AgainstBaseline now={s.winrate} base={b.winrate} digits={1} percent />} />
        <Figure id="wn8" label="WN8" value={<span className={wn8Band(s.wn8)}>{num(s.wn8)}</span>} sub={<AgainstBaseline now={s.wn8} base={b.wn8} digits={0} />} />
        <Figure id="damage" label="Damage" value={num(s.damage)} sub={<AgainstBaseline now={s.damage} base={b.damage} digits={0} />} />
        <Figure id="credits" label="Credits earned" value={num(data.credits)} sub={<span className="muted">net, after costs</span>} />
        <Figure id="xp" label="Experience" value={num(data.xp)} />
        <Figure id="streak" label="Streak" value={streakText(data.streak)} trend={data.streak > 0 ? "up" : data.streak < 0 ? "down" : null} />
      </div>
      {data.battles.length > 1 && (
        <section className="card">
          <h2>After each battle</h2>
          <Chart id="live-running" option={chart} />
        </section>
      )}
      {data.moe.length > 0 && (
        <section className="card" id="live-marks">
          <h2>Gun marks this session</h2>
          <Table
            rows={data.moe}
            rowKey={(m) => `${m.tank_id}`}
            columns={[
              { key: "tank", label: "Tank" },
              { key: "start", label: "Before", numeric: true, render: (m) => pct(m.start, 0) },
              { key: "now", label: "Now", numeric: true, render: (m) => pct(m.now, 0) },
              {
                key: "change",
                label: "Change",
                numeric: true,
                value: (m) => m.now - m.start,
                render: (m) => {
                  const d = m.now - m.start;
                  return <span className={d > 0 ? "good" : d < 0 ? "bad" : "muted"}>{(d > 0 ? "+" : "") + num(d)} points</span>;
                },
              },
            ]}
          />
        </section>
      )}
      <section className="card" id="live-battles">
        <h2>Battles</h2>
        <Table
          rows={rows}
          rowKey={(p) => p.arena_id}
          columns={[
            { key: "ts", label: "Started", render: (p) => date(p.ts) },
            { key: "tank", label: "Tank" },
            { key: "tier", label: "Tier", numeric: true },
            { key: "map", label: "Map" },
            { key: "result", label: "Result", render: (p) => <span className={p.result === "win" ? "win" : p.result === "loss" ? "loss" : "muted"}>{resultText(p.result)}</span> },
            { key: "damage", label: "Damage", numeric: true, render: (p) => num(p.damage) },
            { key: "assist", label: "Assisted", numeric: true, render: (p) => num(p.assist) },
            { key: "kills", label: "Frags", numeric: true },
            { key: "wn8", label: "WN8", numeric: true, render: (p) => <span className={wn8Band(p.wn8)}>{num(p.wn8)}</span> },
            { key: "credits", label: "Credits", numeric: true, render: (p) => num(p.credits) },
            { key: "pct", label: "Gun mark", numeric: true, render: (p) => (p.pct === null ? "—" : pct(p.pct, 0)) },
            { key: "run_winrate", label: "Session win rate", numeric: true, render: (p) => pct(p.run_winrate) },
          ]}
        />
      </section>
    </>
  );
}

function LivePage({ filter }: PageProps) {
  const answer = useLive(filter);
  return (
    <Show answer={answer} isEmpty={(d) => d.battles.length === 0} empty="No battles today or yesterday for this filter. Play a few and the session shows up here.">
      {(d) => <LiveView data={d} />}
    </Show>
  );
}

export const live: PageModule = { id: "live", title: "Live session", nav: true, usesFilter: true, Page: LivePage };
