// Career: the account's whole history from what the database holds (the last career sync and the
// last Tomato archive import), so it opens at once and offline: the lifetime figures, every tank
// played with its WN8, the tier, class and nation breakdowns, the snapshot history and the Tomato
// windows, calendar, tracker and maps. The tab, the timeline's step and figure, and the tank
// search live in the route.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Empty, Figure, Show, Table, date, num, pct, text, type Column } from "../ui";
import { CareerSync } from "./settings-tools";

type Num = number | null;

export interface StatsRow {
  battles: Num;
  winrate: Num;
  wn8: Num;
  wnx: Num;
  dpg: Num;
  assist: Num;
  tier: Num;
  frags: Num;
  kd: Num;
  dmg_ratio: Num;
  spots: Num;
  survival: Num;
  decap: Num;
}

export interface LifetimeFigures {
  as_of: number;
  assist: Num;
  avg_tier: Num;
  battles: Num;
  blocked: Num;
  created_at: unknown;
  damage: Num;
  damage_ratio: Num;
  frags: Num;
  global_rating: unknown;
  hit_rate: Num;
  last_battle_time: unknown;
  losses: number;
  marks: number[];
  mastery: number[];
  max_damage: number;
  max_frags: number;
  nickname: unknown;
  scope: "random" | "all";
  spotted: Num;
  survival: Num;
  tanks_played: number;
  winrate: Num;
  wins: number;
  wn8: Num;
  xp: Num;
}

export interface CareerTankRow {
  assist: Num;
  battles: Num;
  blocked: Num;
  damage: Num;
  damage_ratio: Num;
  exp_damage: Num;
  frags: Num;
  hit_rate: Num;
  marks: number | null;
  mastery: unknown;
  max_damage: number;
  name: string;
  nation: string;
  premium: boolean;
  spotted: Num;
  survival: Num;
  tank_id: number;
  tier: number;
  type: string;
  winrate: Num;
  wn8: Num;
  xp: Num;
}

export interface BreakdownRow {
  key: string;
  battles: Num;
  winrate: Num;
  damage: Num;
  frags: Num;
  survival: Num;
  wn8: Num;
}

export type CalendarRow = StatsRow & { date: string };
export type TrackerRow = StatsRow & { date: string | null };
export type RecentWindowRow = StatsRow & { kind: "days" | "battles"; n: number; window: string };
export type TomatoMapRow = StatsRow & { map: string | null; life_time: Num; credits: Num; base_xp: Num; blocked: Num };

export interface IntervalRow {
  date: string | null;
  battles: Num;
  winrate: Num;
  dpg: Num;
  frags: Num;
  survival: Num;
  lifetime_wn8: Num;
}

export interface CareerView {
  account: { id: number; name: string } | null;
  by_nation: BreakdownRow[];
  by_tier: BreakdownRow[];
  by_type: BreakdownRow[];
  coverage: { replay_battles: number; replay_first: number | null };
  lifetime: LifetimeFigures | null;
  snapshots: { days: IntervalRow[]; wn8: { battles: Num; ts: Num; winrate: Num; wn8: Num }[] };
  synced: number | null;
  tanks: CareerTankRow[];
  tomato: {
    daily: CalendarRow[];
    maps: TomatoMapRow[];
    monthly: CalendarRow[];
    overall: { avg_tier: Num; battles: Num; dpg: Num; winrate: Num; wn8: Num; wnx: Num } | null;
    recents: RecentWindowRow[];
    synced: number | null;
    tracker: TrackerRow[];
    weekly: CalendarRow[];
  };
}

function hasCareerData(v: CareerView): boolean {
  const t = v.tomato;
  return (
    v.lifetime !== null ||
    v.tanks.length > 0 ||
    v.snapshots.wn8.length > 0 ||
    t.overall !== null ||
    t.recents.length > 0 ||
    t.daily.length > 0 ||
    t.weekly.length > 0 ||
    t.monthly.length > 0 ||
    t.tracker.length > 0 ||
    t.maps.length > 0
  );
}

const CLASS_NAMES: Record<string, string> = {
  lightTank: "Light",
  mediumTank: "Medium",
  heavyTank: "Heavy",
  "AT-SPG": "TD",
  SPG: "SPG",
};
const className = (type: string) => CLASS_NAMES[type] ?? (type || "—");
const MASTERY = ["—", "3rd class", "2nd class", "1st class", "Ace"];
const mastery = (m: unknown) => (typeof m === "number" && m >= 0 && m <= 4 ? MASTERY[m] : text(m));
const yearOf = (seconds: unknown) => (typeof seconds === "number" && seconds > 0 ? new Date(seconds * 1000).getFullYear() : null);

function Header({ view }: { view: CareerView }) {
  const l = view.lifetime;
  const name = (l && typeof l.nickname === "string" && l.nickname) || view.account?.name || "";
  const since = yearOf(l?.created_at);
  return (
    <p className="muted" id="career-header">
      {name || "Account not known yet"}
      {l && <> · {l.scope === "random" ? "random battles" : "all battles"}</>}
      {since && <> · playing since {since}</>}
      {l && <> · lifetime figures as of {date(l.as_of)}</>}
      {view.tomato.synced !== null && <> · Tomato data of {date(view.tomato.synced)}</>}
    </p>
  );
}

// The Lifetime card: the Wargaming figures, with the Tomato overall WN8 and average tier
// preferred where the service gave them.
function Lifetime({ view }: { view: CareerView }) {
  const l = view.lifetime;
  const o = view.tomato.overall;
  if (!l && !o) return null;
  const wn8 = o?.wn8 ?? l?.wn8 ?? null;
  const tier = o?.avg_tier ?? (l && l.avg_tier ? l.avg_tier : null);
  const marks = l?.marks ?? [0, 0, 0];
  const marked = marks[0] + marks[1] + marks[2];
  const battles = l?.battles ?? o?.battles ?? null;
  return (
    <section className="card" id="career-lifetime">
      <h2>Lifetime</h2>
      <div className="figures">
        <Figure id="battles" label="Battles" value={num(battles)} sub={l ? `${num(l.wins)} wins · ${num(l.losses)} losses` : undefined} />
        <Figure id="winrate" label="Win rate" value={pct(l?.winrate ?? o?.winrate ?? null)} />
        <Figure id="wn8" label="WN8" value={num(wn8)} sub={o?.wn8 != null ? "Tomato" : l ? "from your tanks" : undefined} />
        <Figure
          id="damage"
          label="Average damage"
          value={num(l?.damage ?? o?.dpg ?? null)}
          sub={l ? `ratio ${num(l.damage_ratio, 2)} · best ${num(l.max_damage)}` : undefined}
        />
        {l && <Figure id="survival" label="Survival" value={pct(l.survival)} sub={`hit rate ${pct(l.hit_rate)}`} />}
        <Figure id="avg_tier" label="Average tier" value={num(tier, 2)} sub={l ? `${num(l.tanks_played)} tanks played` : undefined} />
        {l && (
          <Figure
            id="marks"
            label="Marked tanks"
            value={num(marked)}
            sub={`3 marks ${marks[2]} · 2 marks ${marks[1]} · 1 mark ${marks[0]} · Ace ${l.mastery?.[3] ?? 0}`}
          />
        )}
      </div>
      {l && (
        <p className="muted" id="career-coverage">
          {num(view.coverage.replay_battles)} random battles stored from your replays
          {l.battles ? ` (${pct((view.coverage.replay_battles / l.battles) * 100, 1)} of the lifetime count)` : ""}
        </p>
      )}
    </section>
  );
}

const TANK_COLUMNS: Column<CareerTankRow>[] = [
  { key: "name", label: "Tank", render: (r) => (r.premium ? `${r.name} ★` : r.name) },
  { key: "tier", label: "Tier", numeric: true },
  { key: "type", label: "Class", render: (r) => className(r.type) },
  { key: "nation", label: "Nation" },
  { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
  { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
  { key: "wn8", label: "WN8", numeric: true, render: (r) => num(r.wn8) },
  { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
  { key: "assist", label: "Assist", numeric: true, render: (r) => num(r.assist) },
  { key: "frags", label: "Frags", numeric: true, render: (r) => num(r.frags, 2) },
  { key: "survival", label: "Survival", numeric: true, render: (r) => pct(r.survival, 1) },
  { key: "hit_rate", label: "Hit rate", numeric: true, render: (r) => pct(r.hit_rate, 1) },
  { key: "max_damage", label: "Best", numeric: true, render: (r) => num(r.max_damage) },
  { key: "marks", label: "Marks", numeric: true, render: (r) => text(r.marks) },
  { key: "mastery", label: "Mastery", render: (r) => mastery(r.mastery) },
];

function csvCell(v: unknown): string {
  const s = v === null || v === undefined ? "" : String(v);
  return /[",\n\r]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

function exportCsv(rows: CareerTankRow[]) {
  const keys: (keyof CareerTankRow)[] = [
    "tank_id", "name", "tier", "type", "nation", "premium", "battles", "winrate", "wn8", "damage", "assist",
    "frags", "spotted", "survival", "hit_rate", "blocked", "damage_ratio", "xp", "max_damage", "marks", "mastery",
  ];
  const lines = [keys.join(","), ...rows.map((r) => keys.map((k) => csvCell(r[k])).join(","))];
  const url = URL.createObjectURL(new Blob([lines.join("\n") + "\n"], { type: "text/csv" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = "vantrel-career-tanks.csv";
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function TanksTab({ view, route, setParams }: { view: CareerView } & Pick<PageProps, "route" | "setParams">) {
  const search = route.params.q ?? "";
  const tier = route.params.tier ?? "";
  const rows = useMemo(() => {
    const q = search.trim().toLowerCase();
    return view.tanks
      .filter((t) => (!q || t.name.toLowerCase().includes(q)) && (!tier || String(t.tier) === tier))
      .sort((a, b) => (b.battles ?? 0) - (a.battles ?? 0));
  }, [view.tanks, search, tier]);
  const tiers = [...new Set(view.tanks.map((t) => t.tier))].sort((a, b) => b - a);
  if (!view.tanks.length) return <Empty>No tank statistics stored yet: sync your history.</Empty>;
  return (
    <section className="card" id="career-tanks">
      <div className="row">
        <input
          type="search"
          name="career-search"
          placeholder="Search tanks"
          value={search}
          onChange={(e) => setParams({ q: e.target.value || undefined })}
        />
        <select name="career-tier" value={tier} onChange={(e) => setParams({ tier: e.target.value || undefined })}>
          <option value="">All tiers</option>
          {tiers.map((t) => (
            <option key={t} value={String(t)}>
              Tier {t}
            </option>
          ))}
        </select>
        <button type="button" id="career-csv" onClick={() => exportCsv(rows)}>
          Export CSV
        </button>
        <span className="muted">{num(rows.length)} tanks</span>
      </div>
      <Table rows={rows} columns={TANK_COLUMNS} rowKey={(r, i) => `${r.tank_id}:${i}`} />
    </section>
  );
}

function breakdownColumns(label: string, show: (key: string) => string): Column<BreakdownRow>[] {
  return [
    { key: "key", label, render: (r) => show(r.key) },
    { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
    { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
    { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
    { key: "frags", label: "Frags", numeric: true, render: (r) => num(r.frags, 2) },
    { key: "survival", label: "Survival", numeric: true, render: (r) => pct(r.survival, 1) },
    { key: "wn8", label: "WN8", numeric: true, render: (r) => num(r.wn8) },
  ];
}

function BreakdownsTab({ view }: { view: CareerView }) {
  // The back end orders the groups by their text; tiers read best as numbers, the rest by battles.
  const byTier = useMemo(() => [...view.by_tier].sort((a, b) => Number(a.key) - Number(b.key)), [view.by_tier]);
  const byBattles = (rows: BreakdownRow[]) => [...rows].sort((a, b) => (b.battles ?? 0) - (a.battles ?? 0));
  const option = useMemo(
    () => ({
      tooltip: { trigger: "axis" },
      legend: { top: 0, data: ["Battles", "WN8"] },
      grid: { left: 50, right: 50, top: 40, bottom: 30 },
      xAxis: { type: "category", data: byTier.map((r) => "Tier " + r.key) },
      yAxis: [{ type: "value" }, { type: "value" }],
      series: [
        { name: "Battles", type: "bar", data: byTier.map((r) => r.battles) },
        { name: "WN8", type: "line", yAxisIndex: 1, data: byTier.map((r) => r.wn8) },
      ],
    }),
    [byTier],
  );
  if (!view.by_tier.length && !view.by_type.length && !view.by_nation.length) {
    return <Empty>No tank statistics stored yet: sync your history.</Empty>;
  }
  return (
    <>
      <section className="card" id="career-by-tier">
        <h2>By tier</h2>
        {byTier.length > 1 && <Chart id="career-tiers" option={option} height={240} />}
        <Table rows={byTier} columns={breakdownColumns("Tier", (k) => k)} rowKey={(r) => r.key} />
      </section>
      <div className="grid2">
        <section className="card" id="career-by-type">
          <h2>By class</h2>
          <Table rows={byBattles(view.by_type)} columns={breakdownColumns("Class", className)} rowKey={(r) => r.key} />
        </section>
        <section className="card" id="career-by-nation">
          <h2>By nation</h2>
          <Table rows={byBattles(view.by_nation)} columns={breakdownColumns("Nation", (k) => k)} rowKey={(r) => r.key} />
        </section>
      </div>
    </>
  );
}

const TIMELINE_FIGURES: [string, string][] = [
  ["wn8", "WN8"],
  ["winrate", "Win rate"],
  ["dpg", "Damage"],
  ["tier", "Tier"],
  ["survival", "Survival"],
];

// A point of the timeline: its day, the chosen figure and its battles.
interface TimelinePoint {
  date: string;
  value: Num;
  battles: Num;
}

function rolling(points: TimelinePoint[], n: number): (number | null)[] {
  return points.map((_, i) => {
    const from = Math.max(0, i - n + 1);
    const vals = points.slice(from, i + 1).map((p) => p.value).filter((v): v is number => typeof v === "number");
    return vals.length ? vals.reduce((a, b) => a + b, 0) / vals.length : null;
  });
}

function HistoryTab({ view, route, setParams }: { view: CareerView } & Pick<PageProps, "route" | "setParams">) {
  const step = route.params.step === "weeks" || route.params.step === "months" ? route.params.step : "days";
  const figure = TIMELINE_FIGURES.some(([k]) => k === route.params.figure) ? (route.params.figure as string) : "wn8";
  const t = view.tomato;
  const points: TimelinePoint[] = useMemo(() => {
    const rows = step === "weeks" ? t.weekly : step === "months" ? t.monthly : t.daily;
    if (rows.length) {
      return rows.map((r) => ({
        date: step === "months" ? r.date.slice(0, 7) : r.date,
        value: (r as unknown as Record<string, Num>)[figure] ?? null,
        battles: r.battles,
      }));
    }
    if (step !== "days") return [];
    // Without Tomato days, the snapshot intervals (their WN8 is the lifetime one).
    const key = figure === "wn8" ? "lifetime_wn8" : figure;
    return view.snapshots.days
      .filter((d) => d.date !== null)
      .map((d) => ({ date: d.date as string, value: (d as unknown as Record<string, Num>)[key] ?? null, battles: d.battles }));
  }, [step, figure, t.daily, t.weekly, t.monthly, view.snapshots.days]);
  const label = TIMELINE_FIGURES.find(([k]) => k === figure)?.[1] ?? figure;
  const maxBattles = Math.max(1, ...points.map((p) => p.battles ?? 0));
  const timeline = useMemo(
    () => ({
      tooltip: { trigger: "axis" },
      legend: { top: 0, data: [label, "Rolling average"] },
      grid: { left: 50, right: 20, top: 40, bottom: 30 },
      xAxis: { type: "category", data: points.map((p) => p.date) },
      yAxis: { type: "value", scale: true },
      series: [
        {
          name: label,
          type: "scatter",
          data: points.map((p) => p.value),
          symbolSize: (_: unknown, params: { dataIndex: number }) =>
            4 + 12 * Math.sqrt((points[params.dataIndex]?.battles ?? 0) / maxBattles),
        },
        { name: "Rolling average", type: "line", showSymbol: false, data: rolling(points, 7) },
      ],
    }),
    [points, label, maxBattles],
  );
  // Lifetime WN8 and win rate by total battles: the Tomato tracker, else the snapshots.
  const trend = useMemo(() => {
    const rows = t.tracker.length
      ? t.tracker.map((r) => ({ battles: r.battles, wn8: r.wn8, winrate: r.winrate }))
      : view.snapshots.wn8.map((r) => ({ battles: r.battles, wn8: r.wn8, winrate: r.winrate }));
    return {
      count: rows.length,
      option: {
        tooltip: { trigger: "axis" },
        legend: { top: 0, data: ["WN8", "Win rate"] },
        grid: { left: 50, right: 50, top: 40, bottom: 30 },
        xAxis: { type: "value", name: "Battles", scale: true },
        yAxis: [{ type: "value", scale: true }, { type: "value", scale: true }],
        series: [
          { name: "WN8", type: "line", showSymbol: false, data: rows.map((r) => [r.battles, r.wn8]) },
          { name: "Win rate", type: "line", showSymbol: false, yAxisIndex: 1, data: rows.map((r) => [r.battles, r.winrate]) },
        ],
      },
    };
  }, [t.tracker, view.snapshots.wn8]);
  const snapshots = [...view.snapshots.wn8].reverse();
  return (
    <>
      <section className="card" id="career-timeline">
        <h2>Timeline</h2>
        <div className="row">
          <div className="tabs" role="tablist">
            {(["days", "weeks", "months"] as const).map((s) => (
              <button key={s} type="button" className={s === step ? "active" : undefined} onClick={() => setParams({ step: s === "days" ? undefined : s })}>
                {s[0].toUpperCase() + s.slice(1)}
              </button>
            ))}
          </div>
          <select name="career-figure" value={figure} onChange={(e) => setParams({ figure: e.target.value === "wn8" ? undefined : e.target.value })}>
            {TIMELINE_FIGURES.map(([k, l]) => (
              <option key={k} value={k}>
                {l}
              </option>
            ))}
          </select>
        </div>
        {points.length ? <Chart id="career-timeline" option={timeline} /> : <Empty>No {step} stored yet.</Empty>}
      </section>
      <section className="card" id="career-trend">
        <h2>Lifetime trend</h2>
        {trend.count > 1 ? <Chart id="career-trend" option={trend.option} /> : <Empty>Too few points stored yet.</Empty>}
      </section>
      {snapshots.length > 0 && (
        <section className="card" id="career-snapshots">
          <h2>Snapshots</h2>
          <Table
            rows={snapshots}
            columns={[
              { key: "ts", label: "Taken", render: (r) => date(r.ts) },
              { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
              { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
              { key: "wn8", label: "WN8", numeric: true, render: (r) => num(r.wn8) },
            ]}
            rowKey={(r, i) => String(r.ts ?? i)}
          />
        </section>
      )}
    </>
  );
}

const STATS_COLUMNS: Column<StatsRow>[] = [
  { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
  { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
  { key: "wn8", label: "WN8", numeric: true, render: (r) => num(r.wn8) },
  { key: "dpg", label: "Damage", numeric: true, render: (r) => num(r.dpg) },
  { key: "assist", label: "Assist", numeric: true, render: (r) => num(r.assist) },
  { key: "tier", label: "Tier", numeric: true, render: (r) => num(r.tier, 2) },
  { key: "frags", label: "Frags", numeric: true, render: (r) => num(r.frags, 2) },
  { key: "survival", label: "Survival", numeric: true, render: (r) => pct(r.survival, 1) },
];

function RecentTab({ view }: { view: CareerView }) {
  const rows = view.tomato.recents;
  if (!rows.length) return <Empty>No recent-form windows stored: they come with the Tomato archive download.</Empty>;
  const headline = rows.find((r) => r.kind === "days" && r.n === 30) ?? rows[0];
  return (
    <section className="card" id="career-recents">
      <h2>Recent form</h2>
      <div className="figures">
        <Figure id="recent-window" label="Window" value={headline.window} />
        <Figure id="recent-wn8" label="WN8" value={num(headline.wn8)} />
        <Figure id="recent-winrate" label="Win rate" value={pct(headline.winrate)} />
        <Figure id="recent-battles" label="Battles" value={num(headline.battles)} />
      </div>
      <Table
        rows={rows}
        columns={[{ key: "window", label: "Window", render: (r: RecentWindowRow) => r.window }, ...(STATS_COLUMNS as Column<RecentWindowRow>[])]}
        rowKey={(r, i) => r.kind + r.window + i}
      />
    </section>
  );
}

function MapsTab({ view }: { view: CareerView }) {
  const rows = useMemo(
    () => view.tomato.maps.filter((m) => (m.battles ?? 0) >= 10).sort((a, b) => (b.winrate ?? -1) - (a.winrate ?? -1)),
    [view.tomato.maps],
  );
  if (!rows.length) return <Empty>No map figures stored: they come with the Tomato archive download.</Empty>;
  return (
    <section className="card" id="career-maps">
      <h2>Maps (at least 10 battles)</h2>
      <Table
        rows={rows}
        columns={[
          { key: "map", label: "Map", render: (r: TomatoMapRow) => r.map ?? "—" },
          ...(STATS_COLUMNS as Column<TomatoMapRow>[]),
          { key: "life_time", label: "Life time", numeric: true, render: (r) => num(r.life_time) },
          { key: "credits", label: "Credits", numeric: true, render: (r) => num(r.credits) },
        ]}
        rowKey={(r, i) => (r.map ?? "") + i}
      />
    </section>
  );
}

const TABS: [string, string][] = [
  ["tanks", "Tanks"],
  ["breakdown", "Breakdowns"],
  ["history", "History"],
  ["recent", "Recent form"],
  ["maps", "Maps"],
];

function CareerPage({ route, setParams }: PageProps) {
  // The view takes no filter; a new data version (after a sync or an import) asks again.
  const answer = useCommand<CareerView>("career", {});
  const tab = TABS.some(([k]) => k === route.params.tab) ? (route.params.tab as string) : "tanks";
  const synced = answer.state === "ok" && answer.data?.synced != null ? String(answer.data.synced) : undefined;
  return (
    <>
      <Show
        answer={answer}
        isEmpty={(d) => !hasCareerData(d)}
        empty={
          <span id="career-empty">
            No career data yet. Set your Wargaming application ID in Settings and sync your history below, or download
            your Tomato archive.
          </span>
        }
      >
        {(view) => (
          <>
            <Header view={view} />
            <Lifetime view={view} />
            <div className="tabs" role="tablist" id="career-tabs">
              {TABS.map(([k, label]) => (
                <button key={k} type="button" data-tab={k} className={k === tab ? "active" : undefined} onClick={() => setParams({ tab: k === "tanks" ? undefined : k })}>
                  {label}
                </button>
              ))}
            </div>
            {tab === "tanks" && <TanksTab view={view} route={route} setParams={setParams} />}
            {tab === "breakdown" && <BreakdownsTab view={view} />}
            {tab === "history" && <HistoryTab view={view} route={route} setParams={setParams} />}
            {tab === "recent" && <RecentTab view={view} />}
            {tab === "maps" && <MapsTab view={view} />}
          </>
        )}
      </Show>
      <CareerSync saveFirst={() => Promise.resolve()} synced={synced} />
    </>
  );
}

export const career: PageModule = { id: "career", title: "Career", nav: true, usesFilter: false, Page: CareerPage };
