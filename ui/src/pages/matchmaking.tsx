// Matchmaking: how the matchmaker built the player's battles (the player's tier against the top
// and bottom tier of the battle, how many tiers it spanned, how many SPGs played, which side had
// more platoons), with the results of each kind, and the random battles on the tier scale.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Empty, Figure, Show, Table, num, pct, type Column } from "../ui";
import { wn8Band } from "../labels";

interface Group {
  key: string;
  battles: number;
  winrate: number | null;
  winrate_lo: number | null;
  winrate_hi: number | null;
  damage: number | null;
  wn8: number | null;
}
interface OffsetRow {
  offset: number;
  battles: number;
  share: number | null;
  winrate: number | null;
}
interface Matchmaking {
  battles: number;
  position: Group[];
  spread: Group[];
  arty: Group[];
  platoons: Group[];
  offsets: { rows: OffsetRow[]; eligible: number; unknown: number; unsupported: number; other_modes: number };
}

// Where the player stood on the tier scale of a random battle.
const OFFSET_WORDS: Record<number, string> = {
  [-2]: "Two below the top",
  [-1]: "One below the top",
  0: "All one tier",
  1: "Top of two tiers",
  2: "Top of three tiers",
};

function groupColumns(label: string, keyText: (key: string) => string): Column<Group>[] {
  return [
    { key: "key", label, render: (r) => keyText(r.key), value: (r) => Number(r.key) || r.key },
    { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
    {
      key: "winrate",
      label: "Win rate",
      numeric: true,
      render: (r) => (
        <span title={`95 %: ${pct(r.winrate_lo)} to ${pct(r.winrate_hi)}`}>
          {pct(r.winrate)} <span className="muted">({pct(r.winrate_lo, 0)} to {pct(r.winrate_hi, 0)})</span>
        </span>
      ),
    },
    { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
    { key: "wn8", label: "WN8", numeric: true, render: (r) => <span className={wn8Band(r.wn8)}>{num(r.wn8)}</span> },
  ];
}

const POSITION_COLUMNS = groupColumns("Your tier in the battle", (k) => k);
const SPREAD_COLUMNS = groupColumns("Tiers in the battle", (k) => (k === "1" ? "1 tier" : `${k} tiers`));
const ARTY_COLUMNS = groupColumns("SPGs in the battle", (k) => (k === "6" ? "6 or more" : k));
const PLATOON_COLUMNS = groupColumns("Platoons", (k) => k);
const OFFSET_COLUMNS: Column<OffsetRow>[] = [
  { key: "offset", label: "Your place", render: (r) => OFFSET_WORDS[r.offset] ?? String(r.offset), value: (r) => r.offset },
  { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
  { key: "share", label: "Share of the battles", numeric: true, render: (r) => pct(r.share) },
  { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
];

function scaleOption(rows: OffsetRow[]) {
  return {
    tooltip: { trigger: "axis" },
    legend: { top: 0 },
    grid: { left: 56, right: 56, top: 36, bottom: 40 },
    xAxis: { type: "category", data: rows.map((r) => OFFSET_WORDS[r.offset] ?? String(r.offset)) },
    yAxis: [
      { type: "value", name: "Share of the battles (%)", min: 0, max: 100, nameTextStyle: { align: "left" } },
      { type: "value", name: "Win rate (%)", min: 0, max: 100, splitLine: { show: false }, nameTextStyle: { align: "right" } },
    ],
    series: [
      { name: "Share of the battles", type: "bar", data: rows.map((r) => r.share), barMaxWidth: 48 },
      {
        name: "Win rate",
        type: "line",
        yAxisIndex: 1,
        data: rows.map((r) => r.winrate),
        connectNulls: false,
        symbolSize: 8,
      },
    ],
  };
}

function GroupSection({ title, rows, columns }: { title: string; rows: Group[]; columns: Column<Group>[] }) {
  if (!rows.length) return null;
  return (
    <section className="card">
      <h2>{title}</h2>
      <Table rows={rows} columns={columns} rowKey={(r) => r.key} />
    </section>
  );
}

function MatchmakingView({ d }: { d: Matchmaking }) {
  const o = d.offsets;
  const option = useMemo(() => scaleOption(o.rows), [o.rows]);
  return (
    <>
      <div className="figures">
        <Figure id="mm-battles" label="Battles with full team lists" value={num(d.battles)} />
        <Figure id="mm-eligible" label="Random battles on the tier scale" value={num(o.eligible)} />
        <Figure id="mm-unsupported" label="Random battles of a wider spread" value={num(o.unsupported)} />
        <Figure id="mm-unknown" label="Random battles without full team lists" value={num(o.unknown)} />
        <Figure id="mm-other-modes" label="Battles of other modes" value={num(o.other_modes)} />
      </div>
      {d.battles === 0 && (
        <Empty>
          None of these battles has a complete team list: every listed tank needs its tier and class from the game's
          vehicle list. Read it in Settings under "Read from game", or let the companion mod send it.
        </Empty>
      )}
      {o.eligible > 0 && (
        <section className="card">
          <h2>Your place on the tier scale</h2>
          <p className="muted">Random battles of one to three tiers: where your tier stood against the top tier.</p>
          <Chart id="matchmaking-scale" option={option} height={300} />
          <Table rows={o.rows} columns={OFFSET_COLUMNS} rowKey={(r) => r.offset} />
        </section>
      )}
      <GroupSection title="Your tier in the battle" rows={d.position} columns={POSITION_COLUMNS} />
      <GroupSection title="Tier spread" rows={d.spread} columns={SPREAD_COLUMNS} />
      <GroupSection title="Artillery" rows={d.arty} columns={ARTY_COLUMNS} />
      <GroupSection title="Platoons on each side" rows={d.platoons} columns={PLATOON_COLUMNS} />
    </>
  );
}

function MatchmakingPage({ filter }: PageProps) {
  const answer = useCommand<Matchmaking>("matchmaking", { filter });
  const nothing = (d: Matchmaking) =>
    d.battles === 0 && d.offsets.unknown === 0 && d.offsets.other_modes === 0 && d.offsets.unsupported === 0;
  return (
    <Show answer={answer} isEmpty={nothing} empty="No battles for this filter yet.">
      {(d) => <MatchmakingView d={d} />}
    </Show>
  );
}

export const matchmaking: PageModule = { id: "matchmaking", title: "Matchmaking", nav: true, usesFilter: true, Page: MatchmakingPage };
