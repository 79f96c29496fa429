// The benchmarks against strong players: the Maps page's section (where the strongest quarter of
// players stands on a map at 1:30, 2:30 and 4:00, by side and class) and the battle detail's
// "Compared with strong players".
import type { PageProps } from "../page";
import { useCommand } from "../data";
import { Empty, Figure, Show, Table, num, pct, type Column } from "../ui";
import { MapPicker } from "../mappicker";

interface SquareStats {
  square: string;
  n: number;
  share: number;
  strong_share: number;
  rdmg: number | null;
  rdmg_shrunk: number | null;
  winrate: number | null;
}
interface MineEntry {
  square: string;
  share: number;
  n: number;
}
interface BenchPhase {
  label: string;
  t: number;
  squares: SquareStats[];
  dead_share: number;
  mine: MineEntry[];
  samples: number;
}
interface MapBench {
  map: string;
  team: number | null;
  class: string | null;
  players: number;
  my_battles: number;
  strong_rdmg: number | null;
  my_rdmg: number | null;
  phases: BenchPhase[];
}
interface BattlePhase {
  label: string | null;
  you: string | null;
  in_top: boolean;
  top: SquareStats[];
  your_square: SquareStats | null;
}
interface BattleBench {
  available: boolean;
  map?: string;
  class?: string;
  team?: number;
  players?: number | null;
  phases?: BattlePhase[];
}

export const CLASSES: [string, string][] = [
  ["heavyTank", "Heavy tanks"],
  ["mediumTank", "Medium tanks"],
  ["lightTank", "Light tanks"],
  ["AT-SPG", "Tank destroyers"],
  ["SPG", "Artillery"],
];
const AVAILABLE_FROM = 20;
const SHOWN_SQUARES = 6;
const MIN_SAMPLES = 3;

function className(cls: string | null | undefined): string {
  const known = CLASSES.find(([id]) => id === cls);
  return known ? known[1].toLowerCase() : cls ?? "all classes";
}

// The squares worth showing: strong players stand there and at least three samples did.
function shownSquares(phase: BenchPhase): SquareStats[] {
  return phase.squares.filter((q) => q.strong_share > 0 && q.n >= MIN_SAMPLES).slice(0, SHOWN_SQUARES);
}

const ROWS = "ABCDEFGHJK";
const COLUMNS = "1234567890";

// The 10 x 10 grid of one moment: strong players' squares shaded by their share, the user's
// squares outlined.
function SquareGrid({ phase, id }: { phase: BenchPhase; id: string }) {
  const strong = new Map(phase.squares.map((q) => [q.square, q]));
  const top = Math.max(1, ...phase.squares.map((q) => q.strong_share));
  const mine = new Set(phase.mine.map((m) => m.square));
  return (
    <div className="bench-grid" data-grid={id} role="img" aria-label={`Strong players' squares at ${phase.label}`}>
      {[...ROWS].map((r) =>
        [...COLUMNS].map((c) => {
          const name = r + c;
          const q = strong.get(name);
          const alpha = q && q.strong_share > 0 ? 0.15 + (0.85 * q.strong_share) / top : 0;
          return (
            <span
              key={name}
              className={"bench-cell" + (mine.has(name) ? " mine" : "")}
              data-square={name}
              title={q ? `${name}: ${pct(q.strong_share, 1)} of strong players, ${num(q.n)} samples` : name}
              style={alpha ? { backgroundColor: `rgba(240, 164, 48, ${alpha.toFixed(3)})` } : undefined}
            >
              {q && q.strong_share > 0 ? name : ""}
            </span>
          );
        }),
      )}
    </div>
  );
}

const SQUARE_COLUMNS: Column<SquareStats>[] = [
  { key: "square", label: "Square" },
  { key: "strong_share", label: "Strong", numeric: true, render: (q) => pct(q.strong_share, 0) },
  { key: "share", label: "All", numeric: true, render: (q) => pct(q.share, 0) },
  { key: "n", label: "Samples", numeric: true, render: (q) => num(q.n) },
  { key: "rdmg_shrunk", label: "Damage", numeric: true, render: (q) => pct(q.rdmg_shrunk, 0) },
  { key: "winrate", label: "Wins", numeric: true, render: (q) => pct(q.winrate, 0) },
];

function PhaseCard({ phase }: { phase: BenchPhase }) {
  const squares = shownSquares(phase);
  return (
    <section className="card bench-phase" data-phase={phase.label}>
      <h3>{phase.label}</h3>
      <SquareGrid phase={phase} id={phase.label} />
      {squares.length ? (
        <Table rows={squares} columns={SQUARE_COLUMNS} rowKey={(q) => q.square} />
      ) : (
        <Empty>Not enough data at {phase.label}.</Empty>
      )}
      <p className="muted">
        Destroyed by then: {pct(phase.dead_share, 1)} of {num(phase.samples)} samples
        {phase.mine.length > 0 && (
          <>
            {" · "}you:{" "}
            {phase.mine
              .slice(0, 4)
              .map((m) => `${m.square === "dead" ? "destroyed" : m.square} ${pct(m.share, 0)}`)
              .join(", ")}
          </>
        )}
      </p>
    </section>
  );
}

// The Maps page's section: one map (the route's `bench_map`, else the first listed), side 1 or 2
// and one class, as the route keeps them.
export function MapBenchSection({ maps, route, setParams }: { maps: { id: string; name: string }[] } & Pick<PageProps, "route" | "setParams">) {
  const map = route.params.bench_map ?? maps[0]?.id ?? "";
  const side = route.params.bench_side === "2" ? 2 : 1;
  const cls = route.params.bench_class ?? "heavyTank";
  const answer = useCommand<MapBench>("map_bench", map ? { map, team: side, class: cls } : null);
  if (!map) return null;
  return (
    <section className="card" id="map-bench">
      <h2>Strong players on the map</h2>
      <div className="row">
        <MapPicker name="bench-map" maps={maps} chosen={map} onChange={(m) => setParams({ bench_map: m })} />
        <label>
          Side{" "}
          <select name="bench-side" value={String(side)} onChange={(e) => setParams({ bench_side: e.target.value })}>
            <option value="1">1</option>
            <option value="2">2</option>
          </select>
        </label>
        <label>
          Class{" "}
          <select name="bench-class" value={cls} onChange={(e) => setParams({ bench_class: e.target.value })}>
            {!CLASSES.some(([id]) => id === cls) && <option value={cls}>{cls}</option>}
            {CLASSES.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
      </div>
      <Show
        answer={answer}
        isEmpty={(d) => d.players === 0 && d.my_battles === 0}
        empty="No positions of players in this class on this side of the map yet."
      >
        {(d) => (
          <>
            <div className="figures">
              <Figure id="bench-players" label="Player battles" value={num(d.players)} />
              <Figure id="bench-strong" label="Strong from damage ratio" value={pct(d.strong_rdmg, 0)} />
              <Figure id="bench-mine" label="Your battles" value={num(d.my_battles)} />
              <Figure id="bench-my-rdmg" label="Your damage ratio" value={pct(d.my_rdmg, 0)} />
            </div>
            <p className="muted">
              Strong: the share of strong players (the top quarter by damage against the tank's expected damage) in
              the square; All: the share of every player; Damage: their damage ratio, weighed towards the map's.
            </p>
            <div className="bench-phases">
              {d.phases.map((p) => (
                <PhaseCard key={p.label} phase={p} />
              ))}
            </div>
          </>
        )}
      </Show>
    </section>
  );
}

function youText(you: string | null): string {
  if (you === null) return "—";
  return you === "dead" ? "destroyed" : you;
}

// The battle detail's card: the user's square at each moment against strong players' best ones.
export function BattleBenchSection({ arena }: { arena: string }) {
  const answer = useCommand<BattleBench>("battle_bench", { arenaId: arena });
  return (
    <section className="card" id="battle-bench">
      <h2>Compared with strong players</h2>
      <Show
        answer={answer}
        isEmpty={(d) => !d.available}
        empty={
          answer.state === "ok" && typeof answer.data.players === "number"
            ? `Too few battles of other players on this map for a comparison yet (${num(answer.data.players)} of ${AVAILABLE_FROM}).`
            : "No positions of yours in this battle to compare."
        }
      >
        {(d) => (
          <>
            <p className="muted">
              Strong players in {className(d.class)} on this map and side, from {num(d.players)} player battles.
            </p>
            <Table
              rows={d.phases ?? []}
              rowKey={(p, i) => p.label ?? i}
              className="bench-battle"
              columns={[
                { key: "label", label: "Time", render: (p) => p.label ?? "—" },
                {
                  key: "you",
                  label: "You",
                  render: (p) => <span className={p.in_top ? "good" : p.you === "dead" ? "bad" : undefined}>{youText(p.you)}</span>,
                },
                {
                  key: "top",
                  label: "Strong players' squares",
                  render: (p) =>
                    p.top.length ? p.top.map((q) => `${q.square} ${pct(q.strong_share, 0)}`).join(", ") : "not enough data",
                },
                {
                  key: "your_square",
                  label: "Damage ratio in your square",
                  numeric: true,
                  render: (p) => (p.your_square && !p.in_top ? pct(p.your_square.rdmg, 0) : "—"),
                },
              ]}
            />
          </>
        )}
      </Show>
    </section>
  );
}
