// One battle: its figures, the two teams, the tracks of every vehicle on the map's square with the
// timeline of health drops, the key points, the map's ground in 3D and the shots.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { BattleMap2D, BattleMap3D, BattleTimeSlider, BattleTimeline, useBattlePlayback } from "../battlemaps";
import { WatchInGame } from "../watchingame";
import { Empty, ErrorBox, Figure, Show, Table, date, duration, num, text, type Column } from "../ui";
import type { BattleRow } from "./battles";
import { BattleBenchSection } from "./bench";
import { BattleContributionSection } from "./contribution";
import { MarksPanel } from "../feedback";

interface Player {
  vehicle_id: number;
  account_id: number;
  name: string;
  clan: string | null;
  team: number;
  tank_id: number;
  tank_name: string;
  tier: number | null;
  damage?: number;
  kills?: number;
  xp?: number;
  survived?: boolean | null;
  wn8?: number | null;
  [k: string]: unknown;
}
interface Detail {
  battle: BattleRow & Record<string, unknown>;
  players: Player[];
  events: { kind: string; t: number; vehicle_id: number; amount?: number; x?: number; z?: number }[];
  // [vehicle id, tenths of a second since the start, x and z in tenths of a metre]
  tracks: [number, number, number, number][];
  shots: Record<string, unknown>[];
  bounds: [number, number, number] | null;
  my_vehicle_id: number | null;
  lives: Record<string, unknown>[];
  source: unknown;
}
interface Points {
  points?: { t?: number; text: string; tone?: string }[];
  facts?: Record<string, unknown>[] | Record<string, unknown>;
  [k: string]: unknown;
}

const PLAYER_COLUMNS: Column<Player>[] = [
  { key: "name", label: "Player", render: (p) => (p.clan ? `${p.name} [${p.clan}]` : p.name) },
  { key: "tank_name", label: "Tank", render: (p) => p.tank_name || String(p.tank_id) },
  { key: "tier", label: "Tier", numeric: true, render: (p) => (typeof p.tier === "number" && p.tier > 0 ? String(p.tier) : "—") },
  { key: "damage", label: "Damage", numeric: true, render: (p) => num(p.damage) },
  { key: "kills", label: "Frags", numeric: true, render: (p) => num(p.kills) },
  { key: "xp", label: "Experience", numeric: true, render: (p) => num(p.xp) },
  { key: "survived", label: "Survived", render: (p) => text(p.survived) },
  { key: "wn8", label: "WN8", numeric: true, render: (p) => num(p.wn8) },
];

function drops(d: Detail) {
  const team = new Map<number, number>();
  for (const p of d.players) team.set(p.vehicle_id, p.team);
  const own: [number, number][] = [];
  const allies: [number, number][] = [];
  const enemies: [number, number][] = [];
  for (const e of d.events) {
    if (typeof e.amount !== "number" || e.amount <= 0) continue;
    const point: [number, number] = [e.t, e.amount];
    if (e.vehicle_id === d.my_vehicle_id) own.push(point);
    else if (team.get(e.vehicle_id) === d.battle.team) allies.push(point);
    else enemies.push(point);
  }
  return {
    tooltip: { trigger: "item" },
    legend: { top: 0, data: ["You", "Allies", "Enemies"] },
    grid: { left: 50, right: 20, top: 36, bottom: 30 },
    xAxis: { type: "value", name: "s", min: 0 },
    yAxis: { type: "value", name: "HP lost" },
    series: [
      { name: "You", type: "bar", data: own, color: "#f0a430", barMaxWidth: 6 },
      { name: "Allies", type: "bar", data: allies, color: "#4cc38a", barMaxWidth: 4 },
      { name: "Enemies", type: "bar", data: enemies, color: "#e5534b", barMaxWidth: 4 },
    ],
  };
}

function DetailView({ d, arena }: { d: Detail; arena: string }) {
  const b = d.battle;
  const playback = useBattlePlayback(useMemo(() => ({ ...d, team: b.team as number | undefined }), [d, b.team]));
  const timeline = useMemo(() => drops(d), [d]);
  const points = useCommand<Points>("battle_points", { arenaId: arena });
  // A battle left before its end has no results: its figures are unknown, not 0.
  const known = b.result !== "unknown";
  const figure = (v: unknown) => (known ? num(v) : "—");
  // Without results the players' figures are not known either: who played which tank is.
  const playerColumns = known ? PLAYER_COLUMNS : PLAYER_COLUMNS.filter((c) => ["name", "tank_name", "tier"].includes(c.key));
  const mine = d.players.filter((p) => p.team === b.team);
  const theirs = d.players.filter((p) => p.team !== b.team);
  return (
    <>
      <p className="muted" id="battle-head">
        {b.tank_name} · {b.map_display || b.map_name} · {date(b.ts)} · {duration(b.duration)}
      </p>
      <WatchInGame arena={arena} />
      <div className="figures">
        <Figure id="result" label="Result" value={<span className={b.result}>{known ? b.result : "left early"}</span>} />
        <Figure id="damage" label="Damage" value={figure(b.damage)} />
        <Figure id="assist" label="Assisted damage" value={figure(b.assist)} />
        <Figure id="kills" label="Frags" value={figure(b.kills)} />
        <Figure id="xp" label="Experience" value={figure(b.xp)} />
        <Figure id="wn8" label="WN8" value={figure(b.wn8)} />
        <Figure id="blocked" label="Blocked damage" value={figure(b.blocked)} />
        <Figure id="spotted" label="Spotted" value={figure(b.spotted)} />
      </div>
      <div className="grid2">
        <section className="card">
          <h2>Tracks</h2>
          {!d.tracks.length ? (
            <Empty>This replay holds no positions.</Empty>
          ) : (
            <>
              <BattleTimeSlider p={playback} id="battle-time-2d" />
              <BattleMap2D p={playback} map={b.map_name} bounds={d.bounds} />
            </>
          )}
        </section>
        <section className="card">
          <h2>Health drops</h2>
          {d.events.some((e) => typeof e.amount === "number") ? (
            <BattleTimeline p={playback} option={timeline} id="health-drops" />
          ) : (
            <Empty>No damage events in this replay.</Empty>
          )}
          <h2>Key points</h2>
          <Show answer={points} isEmpty={(p) => !p.points || p.points.length === 0} empty="No key points for this battle.">
            {(p) => (
              <ol className="points" id="battle-points">
                {(p.points ?? []).map((pt, i) => (
                  <li key={i} className={pt.tone}>
                    {typeof pt.t === "number" ? <span className="mono">{duration(pt.t)} </span> : null}
                    {pt.text}
                  </li>
                ))}
              </ol>
            )}
          </Show>
        </section>
      </div>
      <BattleBenchSection arena={arena} />
      <BattleMarksSection arena={arena} players={d.players} />
      <BattleContributionSection arena={arena} />
      <section className="card" id="map3d-section">
        <h2>3D map</h2>
        {d.tracks.length > 0 && <BattleTimeSlider p={playback} id="battle-time-3d" />}
        <BattleMap3D p={playback} map={b.map_name} bounds={d.bounds} />
      </section>
      <section className="card">
        <h2>Your team</h2>
        <Table rows={mine} columns={playerColumns} rowKey={(p) => p.vehicle_id} className="players" />
      </section>
      <section className="card">
        <h2>Enemy team</h2>
        <Table rows={theirs} columns={playerColumns} rowKey={(p) => p.vehicle_id} className="players" />
      </section>
      {d.shots.length > 0 && (
        <section className="card">
          <h2>Your shots</h2>
          <Table rows={d.shots} columns={Object.keys(d.shots[0]).map((k) => ({ key: k, label: k.replace(/_/g, " ") }))} />
        </section>
      )}
    </>
  );
}

// The user's marks on this battle and on its players.
function BattleMarksSection({ arena, players }: { arena: string; players: Player[] }) {
  const named = useMemo(
    () =>
      [...players]
        .filter((p) => p.account_id > 0)
        .sort((a, b) => a.name.localeCompare(b.name))
        .map((p) => ({ account_id: p.account_id, name: p.clan ? `${p.name} [${p.clan}]` : p.name })),
    [players],
  );
  return (
    <MarksPanel
      id="battle-marks"
      title="Your marks"
      list={{ arenaId: arena }}
      subject={{ arena_id: arena }}
      players={named}
      empty="No marks on this battle yet: mark it, or one of its players, good or bad above."
      describe={(m) => (m.account_id === null ? "The battle" : m.player ?? `Player ${m.account_id}`)}
    />
  );
}

function BattlePage({ route }: PageProps) {
  const arena = route.params.arena;
  const answer = useCommand<Detail>("battle_detail", arena ? { arenaId: arena } : null);
  if (!arena) return <ErrorBox message="No battle chosen: open one from the battle log." />;
  return <Show answer={answer}>{(d) => <DetailView d={d} arena={arena} />}</Show>;
}

export const battle: PageModule = { id: "battle", title: "Battle", nav: false, usesFilter: false, Page: BattlePage };
