// The team review, the main section of the Maneuvers page: the kind switch, the team and the play
// day; the record and the team's figures; which features of a battle go with wins; a row per
// player of the user's side with a recommended class and tank; the line-ups played; per map the
// squares held at 1:30 in wins against losses and the early routes, drawn over the map picture;
// the battles and the clans met with what scouting stored of them.
import { useMemo, useState } from "react";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { MapPictureUnder, type PlotInset } from "../mappicture";
import { Empty, Figure, Show, Table, date, duration, num, pct, text, type Column } from "../ui";
import { skirmishRate } from "./clan";

interface Factor {
  id: string;
  yes: string;
  no: string;
  n_yes: number;
  n_no: number;
  wr_yes: number | null;
  wr_no: number | null;
  impact: number | null;
}

interface Recommendation {
  class: string;
  sure: boolean;
  tank: string | null;
  tank_id: number | null;
  why: string;
}

interface Member {
  account_id: number;
  name: string;
  is_me: boolean;
  battles: number;
  wins: number;
  winrate: number | null;
  damage: number | null;
  assist: number | null;
  kills: number | null;
  survival: number | null;
  contribution: number | null;
  first_deaths: number;
  lone_deaths: number;
  marks: { good: number; bad: number; reasons: Record<string, number> } | null;
  recommend: Recommendation | null;
}

interface Lineup {
  battles: number;
  comp: string;
  winrate: number | null;
  wins: number;
}

interface Square {
  square: string;
  in_wins: number | null;
  in_losses: number | null;
  diff: number | null;
  classes: Record<string, number>;
}

interface Route {
  account_id: number;
  path: [number | null, number | null][];
  win: boolean;
}

interface MapEntry {
  key: string;
  name: string;
  battles: number;
  wins: number;
  winrate: number | null;
  caps_won: number;
  caps_lost: number;
  advice: string;
  squares: Square[];
  routes: Route[];
  meta: { bounds?: [number, number, number] | null } | null;
}

interface BattleRow {
  arena_id: string;
  ts: number;
  map: string;
  result: string;
  duration: number;
  team_damage: number | null;
  enemy_damage: number | null;
  killed: number;
  lost: number;
  first_blood: boolean | null;
  capped: boolean;
  top: string | null;
}

interface Opponent {
  clan: string;
  battles: number;
  wins: number;
  losses: number;
  draws: number;
  dealt: number | null;
  received: number | null;
  last: number;
}

interface Review {
  battles: number;
  counts: { maneuvers: number; skirmish: number };
  fallback: boolean;
  kind: string;
  season: string | null;
  session: string | null;
  sessions: { battles: number; key: string; wins: number }[];
  team_key: string | null;
  team_name: string | null;
  record?: {
    wins: number;
    losses: number;
    draws: number;
    winrate: number | null;
    sequence: { arena_id: string; map: string; r: string }[];
  };
  team?: {
    caps: number;
    damage: number | null;
    duration: number | null;
    enemy_damage: number | null;
    first_blood: number | null;
    hp3: number | null;
    kd: number | null;
    survivors: number | null;
  };
  factors?: Factor[];
  players?: Member[];
  comps?: Lineup[];
  maps?: MapEntry[];
  list?: BattleRow[];
  opponents?: Opponent[];
  scout?: Record<string, Record<string, unknown>>;
}

interface Teams {
  teams: { key: string; name: string; battles: number }[];
}

// A battle's stored result in words, and as one letter of a row of results.
export function resultText(result: string): string {
  if (result === "win") return "Victory";
  if (result === "loss") return "Defeat";
  if (result === "draw") return "Draw";
  return "Unknown";
}

export function resultLetter(result: string): string {
  return result === "win" ? "W" : result === "loss" ? "L" : result === "draw" ? "D" : "?";
}

function signed(value: number | null, digits = 1): string {
  if (value === null) return "—";
  return (value > 0 ? "+" : "") + num(value, digits);
}

function playDayText(key: string): string {
  const [y, m, d] = key.split("-").map(Number);
  if (!y || !m || !d) return key;
  return new Date(y, m - 1, d).toLocaleDateString("en-GB", { dateStyle: "medium" });
}

const factorColumns: Column<Factor>[] = [
  { key: "yes", label: "When…", render: (f) => f.yes },
  { key: "wr_yes", label: "Win rate", numeric: true, render: (f) => `${pct(f.wr_yes, 0)} of ${num(f.n_yes)}` },
  { key: "no", label: "…against when", render: (f) => f.no },
  { key: "wr_no", label: "Win rate", numeric: true, render: (f) => `${pct(f.wr_no, 0)} of ${num(f.n_no)}` },
  { key: "impact", label: "Weight", numeric: true, render: (f) => signed(f.impact) },
];

function marksText(m: Member["marks"]): string {
  if (!m) return "—";
  const reasons = Object.entries(m.reasons)
    .map(([r, n]) => `${r.replace(/_/g, " ")} ${n > 0 ? "+" : ""}${n}`)
    .join(", ");
  return `${num(m.good)} good · ${num(m.bad)} bad${reasons ? ` (${reasons})` : ""}`;
}

const memberColumns: Column<Member>[] = [
  {
    key: "name",
    label: "Player",
    render: (p) => (
      <span className={p.is_me ? "me" : ""}>
        {p.name || "?"}
        {p.is_me && <span className="muted"> (you)</span>}
      </span>
    ),
  },
  { key: "battles", label: "Battles", numeric: true, render: (p) => num(p.battles) },
  { key: "winrate", label: "Win rate", numeric: true, render: (p) => pct(p.winrate) },
  { key: "damage", label: "Damage / battle", numeric: true, render: (p) => num(p.damage) },
  { key: "assist", label: "Assist / battle", numeric: true, render: (p) => num(p.assist) },
  { key: "kills", label: "Kills / battle", numeric: true, render: (p) => num(p.kills, 2) },
  { key: "survival", label: "Survived", numeric: true, render: (p) => pct(p.survival, 0) },
  { key: "contribution", label: "Share of the side", numeric: true, render: (p) => pct(p.contribution) },
  { key: "first_deaths", label: "First to die", numeric: true, render: (p) => num(p.first_deaths) },
  { key: "lone_deaths", label: "Died alone", numeric: true, render: (p) => num(p.lone_deaths) },
  {
    key: "recommend",
    label: "Best in",
    value: (p) => p.recommend?.class ?? "",
    render: (p) =>
      p.recommend ? (
        <span className="recommend" title={p.recommend.why}>
          <strong>{p.recommend.class}</strong>
          {p.recommend.tank ? ` · ${p.recommend.tank}` : ""}
          {!p.recommend.sure && <span className="muted"> (few battles)</span>}
          <br />
          <span className="muted">{p.recommend.why}</span>
        </span>
      ) : (
        <span className="muted">Too few battles in one class</span>
      ),
  },
  { key: "marks", label: "Your marks", value: (p) => p.marks?.good ?? -1, render: (p) => marksText(p.marks) },
];

const lineupColumns: Column<Lineup>[] = [
  { key: "comp", label: "Line-up", render: (c) => c.comp || "Tanks of unknown classes" },
  { key: "battles", label: "Battles", numeric: true, render: (c) => num(c.battles) },
  { key: "wins", label: "Wins", numeric: true, render: (c) => num(c.wins) },
  { key: "winrate", label: "Win rate", numeric: true, render: (c) => pct(c.winrate) },
];

const battleColumns: Column<BattleRow>[] = [
  { key: "ts", label: "Date", render: (b) => date(b.ts) },
  { key: "map", label: "Map" },
  { key: "result", label: "Result", render: (b) => resultText(b.result) },
  { key: "duration", label: "Length", numeric: true, render: (b) => duration(b.duration) },
  { key: "team_damage", label: "Team damage", numeric: true, render: (b) => num(b.team_damage) },
  { key: "enemy_damage", label: "Enemy damage", numeric: true, render: (b) => num(b.enemy_damage) },
  { key: "killed", label: "Kills / losses", numeric: true, render: (b) => `${b.killed} / ${b.lost}` },
  {
    key: "first_blood",
    label: "First kill",
    render: (b) => (b.first_blood === null ? "—" : b.first_blood ? "ours" : "theirs"),
  },
  { key: "capped", label: "Base captured", render: (b) => (b.capped ? "yes" : "no") },
  { key: "top", label: "Top player", render: (b) => b.top ?? "—" },
];

function opponentColumns(scout: Record<string, Record<string, unknown>>): Column<Opponent>[] {
  return [
    { key: "clan", label: "Clan", render: (o) => `[${o.clan}]` },
    { key: "battles", label: "Battles", numeric: true, render: (o) => num(o.battles) },
    { key: "wins", label: "W / L / D", value: (o) => o.wins, render: (o) => `${o.wins} / ${o.losses} / ${o.draws}` },
    { key: "dealt", label: "Damage dealt / battle", numeric: true, render: (o) => num(o.dealt) },
    { key: "received", label: "Damage taken / battle", numeric: true, render: (o) => num(o.received) },
    { key: "last", label: "Last met", render: (o) => date(o.last) },
    {
      key: "scout",
      label: "Scouted",
      value: (o) => (scout[o.clan] ? 1 : 0),
      render: (o) => {
        const s = scout[o.clan];
        if (!s) return <span className="muted">Not scouted (Clan page)</span>;
        if (s.missing === true) return "Not found";
        const rate = skirmishRate(s.skirmish);
        const parts = [text(s.name)];
        if (typeof s.members === "number") parts.push(`${num(s.members)} members`);
        if (rate) parts.push(`skirmish ${pct(rate.rate, 1)} (${rate.tier})`);
        return parts.join(" · ");
      },
    },
  ];
}

// The map square with a 10 x 10 grid: rows A to K (no I) from the north, columns 1 to 9 and 0.
const ROWS = "ABCDEFGHJK";
const SQUARE_INSET: PlotInset = { left: 10, right: 10, top: 10, bottom: 60 };

function squareCell(name: string): [number, number] | null {
  const row = ROWS.indexOf(name.charAt(0));
  const digit = Number(name.slice(1));
  if (row < 0 || name.length !== 2 || !Number.isInteger(digit)) return null;
  return [digit === 0 ? 9 : digit - 1, 9 - row];
}

function squaresOption(entry: MapEntry, overPicture: boolean) {
  const bounds = entry.meta?.bounds ?? null;
  const axis = { type: "category", data: Array.from({ length: 10 }, (_, i) => i), show: false };
  const cells = entry.squares
    .map((s) => {
      const cell = squareCell(s.square);
      return cell ? { value: [cell[0], cell[1], s.diff ?? 0], square: s } : null;
    })
    .filter((c): c is { value: number[]; square: Square } => c !== null);
  const routes = bounds
    ? entry.routes.map((r) => {
        const [x0, z0, size] = bounds;
        const scale = size > 0 ? 10 / size : 0;
        return {
          name: r.win ? "Route in a win" : "Route in a loss",
          type: "line",
          xAxisIndex: 1,
          yAxisIndex: 1,
          showSymbol: false,
          silent: true,
          lineStyle: { width: 2, color: r.win ? "#4cc38a" : "#e5534b", opacity: 0.85 },
          data: r.path
            .filter((q) => q[0] !== null && q[1] !== null)
            .map((q) => [((q[0] as number) - x0) * scale, ((q[1] as number) - z0) * scale]),
        };
      })
    : [];
  return {
    tooltip: {
      trigger: "item",
      formatter: (p: { seriesIndex?: number; dataIndex?: number }) => {
        if (p.seriesIndex !== 0 || p.dataIndex === undefined) return "";
        const s = cells[p.dataIndex]?.square;
        if (!s) return "";
        return `${s.square}: held early in ${pct((s.in_wins ?? 0) * 100, 0)} of wins, ${pct((s.in_losses ?? 0) * 100, 0)} of losses`;
      },
    },
    grid: { ...SQUARE_INSET },
    xAxis: [axis, { type: "value", min: 0, max: 10, show: false }],
    yAxis: [axis, { type: "value", min: 0, max: 10, show: false }],
    visualMap: {
      seriesIndex: 0,
      min: -1,
      max: 1,
      calculable: false,
      orient: "horizontal",
      left: "center",
      bottom: 5,
      text: ["held in wins", "held in losses"],
      inRange: { color: ["#d9534f", "#e8d44d", "#2e9e5b"] },
      formatter: (v: number) => signed(v * 100, 0),
    },
    series: [
      {
        name: "Squares at 1:30",
        type: "heatmap",
        data: cells.map((c) => c.value),
        label: { show: true, formatter: (p: { dataIndex: number }) => cells[p.dataIndex]?.square.square ?? "" },
        itemStyle: { opacity: overPicture ? 0.6 : 1 },
      },
      ...routes,
    ],
  };
}

function MapReview({ entry }: { entry: MapEntry }) {
  const hasBounds = !!entry.meta?.bounds;
  const option = useMemo(() => squaresOption(entry, hasBounds), [entry, hasBounds]);
  const wins = entry.routes.filter((r) => r.win).length;
  return (
    <div className="maneuvers-map" data-map={entry.key}>
      <h4>
        {entry.name || entry.key} · {num(entry.battles)} {entry.battles === 1 ? "battle" : "battles"}, {pct(entry.winrate, 0)}{" "}
        won
        {entry.caps_won + entry.caps_lost > 0 &&
          ` · bases captured: ${num(entry.caps_won)} won, ${num(entry.caps_lost)} lost`}
      </h4>
      {entry.advice && <p className="opening-advice">{entry.advice}</p>}
      {!hasBounds ? (
        <Empty>This map's square is not known yet: run "Read from game" in Settings to draw its squares and routes.</Empty>
      ) : entry.squares.length === 0 && entry.routes.length === 0 ? (
        <Empty>No positions at 1:30 were recorded in these battles.</Empty>
      ) : (
        <>
          <p className="muted">
            Squares held at 1:30, coloured by how much more often they were held in wins than in losses ·{" "}
            {num(entry.routes.length)} early {entry.routes.length === 1 ? "route" : "routes"} (green in {num(wins)}{" "}
            from wins, red from losses)
          </p>
          <div className="heat-square">
            <MapPictureUnder map={entry.key} inset={SQUARE_INSET} id={`maneuvers-map-${entry.key}`}>
              <Chart id={`maneuvers-squares-${entry.key}`} option={option} height={560} />
            </MapPictureUnder>
          </div>
        </>
      )}
    </div>
  );
}

// The first rows of a long table, with a button for the rest.
const FIRST_ROWS = 50;

function LongTable<R>({ rows, columns, rowKey, name }: { rows: R[]; columns: Column<R>[]; rowKey: (r: R, i: number) => string; name: string }) {
  const [all, setAll] = useState(false);
  const shown = all ? rows : rows.slice(0, FIRST_ROWS);
  return (
    <>
      <Table rows={shown} columns={columns} rowKey={rowKey} />
      {shown.length < rows.length && (
        <button type="button" className="link" name={`more-${name}`} onClick={() => setAll(true)}>
          Show all {num(rows.length)} {name}
        </button>
      )}
    </>
  );
}

function ReviewBody({ d }: { d: Review }) {
  const record = d.record!;
  const team = d.team!;
  return (
    <>
      <div className="figures" id="maneuvers-record">
        <Figure label="Battles" value={num(d.battles)} sub={d.season ?? undefined} />
        <Figure label="Win rate" value={pct(record.winrate)} sub={`${record.wins} W · ${record.losses} L · ${record.draws} D`} />
        <Figure label="Team damage / battle" value={num(team.damage)} sub={`taken ${num(team.enemy_damage)}`} />
        <Figure label="Kills / losses" value={num(team.kd, 2)} sub={`${num(team.survivors, 1)} of the side survive`} />
        <Figure label="First kill" value={pct(team.first_blood, 0)} />
        <Figure label="Damage lead at 3:00" value={signed(team.hp3, 0)} />
        <Figure label="Battle length" value={duration(team.duration)} sub={`${num(team.caps)} won by capture`} />
      </div>
      <p className="muted sequence" aria-label="Results, oldest first">
        Results, oldest first: {record.sequence.map((s) => resultLetter(s.r)).join(" ")}
      </p>
      <h3>What goes with wins</h3>
      {d.factors && d.factors.length ? (
        <Table rows={d.factors} columns={factorColumns} rowKey={(f) => f.id} />
      ) : (
        <Empty>Too few battles on both sides of every question yet (2 each are needed).</Empty>
      )}
      <h3>Players</h3>
      <div id="maneuvers-players">
        <LongTable rows={d.players ?? []} columns={memberColumns} rowKey={(p) => String(p.account_id)} name="players" />
      </div>
      <h3>Line-ups</h3>
      <Table rows={d.comps ?? []} columns={lineupColumns} rowKey={(c, i) => `${c.comp}-${i}`} />
      <h3>Openings per map</h3>
      {(d.maps ?? []).map((m) => (
        <MapReview key={m.key} entry={m} />
      ))}
      <h3>Battles</h3>
      <LongTable rows={d.list ?? []} columns={battleColumns} rowKey={(b) => b.arena_id} name="battles" />
      <h3>Clans met</h3>
      {d.opponents && d.opponents.length ? (
        <Table rows={d.opponents} columns={opponentColumns(d.scout ?? {})} rowKey={(o) => o.clan} />
      ) : (
        <Empty>No clan made up at least half of an enemy side in these battles.</Empty>
      )}
    </>
  );
}

export function TeamReview() {
  const [kind, setKind] = useState<string | null>(null);
  const [session, setSession] = useState<string | null>(null);
  const [team, setTeam] = useState<string | null>(null);
  const answer = useCommand<Review>("maneuvers", { filter: {}, session, kind, team });
  const shownKind = answer.state === "ok" && answer.data ? answer.data.kind : kind;
  const teams = useCommand<Teams>("maneuvers_commander", { filter: {}, kind: shownKind });
  const teamList = teams.state === "ok" && teams.data ? teams.data.teams : [];
  return (
    <section className="card" id="maneuvers-review">
      <h2>Team review</h2>
      <Show answer={answer}>
        {(d) => (
          <div data-kind={d.kind} data-session={d.session ?? ""}>
            <div className="row">
              <label>
                Battles{" "}
                <select
                  name="review-kind"
                  value={d.kind === "maneuvers" ? "maneuvers" : "skirmish"}
                  onChange={(e) => {
                    setKind(e.target.value);
                    setSession(null);
                    setTeam(null);
                  }}
                >
                  <option value="maneuvers">Maneuvers battles ({num(d.counts.maneuvers)})</option>
                  <option value="skirmish">Other skirmishes ({num(d.counts.skirmish)})</option>
                </select>
              </label>
              <label>
                Team{" "}
                <select name="review-team" value={team ?? ""} onChange={(e) => setTeam(e.target.value || null)}>
                  <option value="">All your battles</option>
                  {team !== null && !teamList.some((t) => t.key === team) && <option value={team}>{d.team_name ?? team}</option>}
                  {teamList.map((t) => (
                    <option key={t.key} value={t.key}>
                      {t.name} ({num(t.battles)})
                    </option>
                  ))}
                </select>
              </label>
              <label>
                Play day{" "}
                <select name="review-session" value={session ?? ""} onChange={(e) => setSession(e.target.value || null)}>
                  <option value="">Latest play day</option>
                  <option value="all">All play days</option>
                  {d.sessions.map((s) => (
                    <option key={s.key} value={s.key}>
                      {playDayText(s.key)} · {num(s.battles)} {s.battles === 1 ? "battle" : "battles"}, {num(s.wins)} won
                    </option>
                  ))}
                </select>
              </label>
              {d.season && <span className="muted">{d.season}</span>}
            </div>
            {d.fallback && (
              <p className="note">
                Showing ordinary clan skirmishes: none of your battles counts as a Maneuvers battle yet (see
                Classification below).
              </p>
            )}
            {d.battles === 0 ? (
              <Empty>
                {d.team_key !== null && d.team_name === null
                  ? "That team has no battles of this kind."
                  : d.session && d.session !== "all"
                  ? `No battles of this kind on ${playDayText(d.session)}.`
                  : "No clan skirmishes of this kind are stored yet: import your skirmish replays to review them here."}
              </Empty>
            ) : (
              <ReviewBody d={d} />
            )}
          </div>
        )}
      </Show>
    </section>
  );
}
