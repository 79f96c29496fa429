// The Platoons page's sections below the mates: each member's role, one line-up (the user with
// one exact set of mates) in detail with its advice, and that line-up's squares on one map beside
// strong players'. The three commands get the page filter without its solo/platoon choice.
import type { PageProps } from "../page";
import type { Filter } from "../route.js";
import { useCommand } from "../data";
import { Empty, Figure, Show, Table, date, num, pct, text } from "../ui";

type Row = Record<string, unknown>;

interface Combo {
  combo: string;
  battles: number;
  winrate: number | null;
  winrate_lo: number | null;
  winrate_hi: number | null;
}
interface RolePlayer {
  account_id: number;
  name: string;
  is_me: boolean;
  stats: Row;
  best_tanks: Row[];
  style: string[];
  tips: string[];
}
interface PlatoonRoles {
  battles: number;
  players: RolePlayer[];
  combos: Combo[];
  best_combo: Combo | null;
  worst_combo: Combo | null;
}
interface LineupMember {
  account_id: number;
  name: string;
  is_me: boolean;
  battles: number;
  damage: number | null;
  assist: number | null;
  spotted: number | null;
  damage_share: number | null;
  damage_vs_expected: number | null;
  first_dead: number | null;
  early_hp_share: number | null;
  survival: number | null;
  classes: { class: string; battles: number; winrate: number | null }[];
}
interface MapRow {
  map_name: string;
  map: string;
  battles: number;
  winrate: number | null;
  damage: number | null;
}
interface Group {
  battles: number;
  winrate: number | null;
}
interface LineupDetail {
  battles: number;
  stats?: Row;
  solo?: Group;
  members?: LineupMember[];
  maps?: MapRow[];
  combos?: Combo[];
  together?: Group;
  split?: Group;
  avg_spread?: number | null;
  early_hp_share?: number | null;
  last_played?: number;
  trend?: { ts: number; win: boolean; rolling: number; map: string }[];
  good?: string[];
  work?: string[];
}
interface SquareCount {
  square: string;
  n: number;
}
interface StrongSquare {
  square: string;
  n: number;
  strong_share: number;
}
interface MapPhase {
  label: string;
  wins: SquareCount[];
  losses: SquareCount[];
  strong: StrongSquare[];
}
interface MapSpawn {
  team: number;
  battles: number;
  phases: MapPhase[];
  bench_players: number | null;
}
interface LineupMapAnswer {
  map: string;
  battles: number | null;
  members: { account_id: number; name: string; class: string; spawns: MapSpawn[] }[];
}
interface LineupEntry {
  ids: number[];
  names: string[];
  stats?: Row;
}

// The page filter without its solo/platoon choice: line-ups are platoon battles in any case.
function lineupFilter<F extends Filter>(filter: F): F {
  return { ...filter, platoon: undefined };
}

function list(items: string[] | undefined, className: string) {
  if (!items || !items.length) return null;
  return (
    <ul className={className}>
      {items.map((t, i) => (
        <li key={i}>{t}</li>
      ))}
    </ul>
  );
}

function comboText(c: Combo | null): string {
  return c ? `${c.combo || "—"} · ${pct(c.winrate, 0)} over ${num(c.battles)}` : "—";
}

const COMBO_COLUMNS = [
  { key: "combo", label: "Classes", render: (c: Combo) => c.combo || "—" },
  { key: "battles", label: "Battles", numeric: true, render: (c: Combo) => num(c.battles) },
  { key: "winrate", label: "Win rate", numeric: true, render: (c: Combo) => pct(c.winrate, 1) },
  {
    key: "range",
    label: "Range",
    numeric: true,
    render: (c: Combo) => `${num(c.winrate_lo, 0)}–${num(c.winrate_hi, 0)} %`,
  },
];

export function PlatoonRolesSection({ filter }: Pick<PageProps, "filter">) {
  const answer = useCommand<PlatoonRoles>("platoon_roles", { filter: lineupFilter(filter) });
  return (
    <section className="card" id="platoon-roles">
      <h2>Roles in your platoons</h2>
      <Show answer={answer} isEmpty={(d) => d.battles === 0} empty="No platoon battles for this filter.">
        {(d) => (
          <>
            <div className="figures">
              <Figure id="roles-battles" label="Platoon battles" value={num(d.battles)} />
              <Figure id="roles-best" label="Best mix" value={comboText(d.best_combo)} />
              <Figure id="roles-worst" label="Weakest mix" value={comboText(d.worst_combo)} />
            </div>
            {d.players.length ? (
              <Table
                rows={d.players}
                rowKey={(p) => p.account_id}
                className="roles"
                columns={[
                  { key: "name", label: "Player", render: (p) => (p.is_me ? "You" : p.name) },
                  { key: "battles", label: "Battles", numeric: true, render: (p) => num(p.stats?.battles) },
                  { key: "winrate", label: "Win rate", numeric: true, render: (p) => pct(p.stats?.winrate, 1) },
                  { key: "style", label: "Role", render: (p) => (p.style ?? []).join(", ") || "—" },
                  {
                    key: "best_tanks",
                    label: "Best tanks",
                    render: (p) => (p.best_tanks ?? []).map((t) => text(t.tank)).join(", ") || "—",
                  },
                  { key: "tips", label: "Advice", render: (p) => list(p.tips, "tips") ?? "—" },
                ]}
              />
            ) : (
              <Empty>No member has three platoon battles for this filter yet.</Empty>
            )}
            {d.combos.length > 0 && (
              <>
                <h3>Class combinations</h3>
                <Table rows={d.combos} rowKey={(c) => c.combo} columns={COMBO_COLUMNS} />
              </>
            )}
          </>
        )}
      </Show>
    </section>
  );
}

function memberColumns() {
  return [
    { key: "name", label: "Member", render: (m: LineupMember) => m.name },
    { key: "battles", label: "Battles", numeric: true, render: (m: LineupMember) => num(m.battles) },
    { key: "damage", label: "Damage", numeric: true, render: (m: LineupMember) => num(m.damage) },
    { key: "damage_share", label: "Share", numeric: true, render: (m: LineupMember) => pct(m.damage_share, 0) },
    { key: "dve", label: "vs expected", numeric: true, render: (m: LineupMember) => pct(m.damage_vs_expected, 0) },
    { key: "assist", label: "Assist", numeric: true, render: (m: LineupMember) => num(m.assist) },
    { key: "spotted", label: "Spots", numeric: true, render: (m: LineupMember) => num(m.spotted, 1) },
    { key: "first_dead", label: "First to die", numeric: true, render: (m: LineupMember) => pct(m.first_dead, 0) },
    { key: "early", label: "Early HP loss", numeric: true, render: (m: LineupMember) => pct(m.early_hp_share, 0) },
    { key: "survival", label: "Survival", numeric: true, render: (m: LineupMember) => pct(m.survival, 0) },
    {
      key: "classes",
      label: "Classes",
      render: (m: LineupMember) => (m.classes ?? []).map((c) => `${c.class} ${num(c.battles)}`).join(", "),
    },
  ];
}

function groupText(g: Group | undefined): string {
  return g && g.battles ? `${pct(g.winrate, 0)} over ${num(g.battles)}` : "—";
}

// One line-up: the route's `lineup` (ids joined by commas), else the first the platoons answer lists.
export function LineupSection({ filter, route, setParams }: Pick<PageProps, "filter" | "route" | "setParams">) {
  const platoons = useCommand<{ lineups?: LineupEntry[] }>("platoons", { filter });
  const lineups = platoons.state === "ok" ? (platoons.data?.lineups ?? []).filter((l) => l.ids?.length) : [];
  const chosen = route.params.lineup ?? (lineups[0] ? lineups[0].ids.join(",") : "");
  const members = chosen
    ? chosen
        .split(",")
        .map(Number)
        .filter((n) => Number.isSafeInteger(n))
    : [];
  const lf = lineupFilter(filter);
  const detail = useCommand<LineupDetail>("lineup_detail", chosen ? { filter: lf, members } : null);
  if (platoons.state !== "ok") return null;
  if (!chosen) return null;
  const mapRows = detail.state === "ok" ? detail.data.maps ?? [] : [];
  return (
    <section className="card" id="lineup">
      <h2>Line-up</h2>
      <div className="row">
        <label>
          With{" "}
          <select name="lineup" value={chosen} onChange={(e) => setParams({ lineup: e.target.value, lineup_map: "" })}>
            {!lineups.some((l) => l.ids.join(",") === chosen) && <option value={chosen}>{chosen}</option>}
            {lineups.map((l) => (
              <option key={l.ids.join(",")} value={l.ids.join(",")}>
                {(l.names ?? []).join(" + ") || l.ids.join(", ")} ({num(l.stats?.battles)})
              </option>
            ))}
          </select>
        </label>
      </div>
      <Show answer={detail} isEmpty={(d) => !d.battles} empty="No battles of this line-up for this filter.">
        {(d) => (
          <>
            <div className="figures">
              <Figure id="lineup-battles" label="Battles" value={num(d.battles)} />
              <Figure id="lineup-winrate" label="Win rate" value={pct(d.stats?.winrate, 1)} />
              <Figure id="lineup-solo" label="Your solo win rate" value={groupText(d.solo)} />
              <Figure id="lineup-together" label="Within ~200 m" value={groupText(d.together)} />
              <Figure id="lineup-split" label="Split up" value={groupText(d.split)} />
              <Figure id="lineup-spread" label="Mean distance" value={d.avg_spread == null ? "—" : `${num(d.avg_spread)} m`} />
              <Figure id="lineup-early" label="HP lost in 3 min" value={pct(d.early_hp_share, 0)} />
              <Figure id="lineup-last" label="Last played" value={date(d.last_played)} />
            </div>
            <div className="advice">
              <div data-advice="good">
                <h3>What you do well together</h3>
                {list(d.good, "good") ?? <Empty>Nothing stands out yet.</Empty>}
              </div>
              <div data-advice="work">
                <h3>What to improve</h3>
                {list(d.work, "work") ?? <Empty>Nothing stands out yet.</Empty>}
              </div>
            </div>
            <h3>Members</h3>
            <Table rows={d.members ?? []} rowKey={(m) => m.account_id} columns={memberColumns()} className="lineup-members" />
            {(d.maps ?? []).length > 0 && (
              <>
                <h3>Maps</h3>
                <Table
                  rows={d.maps ?? []}
                  rowKey={(m) => m.map_name}
                  onRow={(m) => setParams({ lineup_map: m.map_name })}
                  columns={[
                    { key: "map", label: "Map", render: (m) => m.map },
                    { key: "battles", label: "Battles", numeric: true, render: (m) => num(m.battles) },
                    { key: "winrate", label: "Win rate", numeric: true, render: (m) => pct(m.winrate, 1) },
                    { key: "damage", label: "Damage", numeric: true, render: (m) => num(m.damage) },
                  ]}
                />
              </>
            )}
            {(d.combos ?? []).length > 0 && (
              <>
                <h3>Class combinations</h3>
                <Table rows={d.combos ?? []} rowKey={(c) => c.combo} columns={COMBO_COLUMNS} />
              </>
            )}
            {(d.trend ?? []).length > 0 && (
              <p className="muted" data-trend>
                Rolling win rate over the last 10 battles:{" "}
                {(d.trend ?? [])
                  .slice(-10)
                  .map((t) => pct(t.rolling, 0))
                  .join(" → ")}
              </p>
            )}
          </>
        )}
      </Show>
      {mapRows.length > 0 && (
        <LineupMapSection filter={lf} members={members} maps={mapRows} route={route} setParams={setParams} />
      )}
    </section>
  );
}

const ROWS = "ABCDEFGHJK";
const COLUMNS = "1234567890";

// The 10 x 10 grid of one moment of one member: strong players' squares shaded, won squares and
// lost squares marked.
function LineupGrid({ phase, id }: { phase: MapPhase; id: string }) {
  const strong = new Map(phase.strong.map((q) => [q.square, q]));
  const top = Math.max(1, ...phase.strong.map((q) => q.strong_share));
  const wins = new Set(phase.wins.map((q) => q.square));
  const losses = new Set(phase.losses.map((q) => q.square));
  return (
    <div className="bench-grid" data-grid={id} role="img" aria-label={`Squares at ${phase.label}`}>
      {[...ROWS].map((r) =>
        [...COLUMNS].map((c) => {
          const name = r + c;
          const q = strong.get(name);
          const alpha = q ? 0.15 + (0.85 * q.strong_share) / top : 0;
          const mark = wins.has(name) ? "W" : losses.has(name) ? "L" : "";
          return (
            <span
              key={name}
              className={"bench-cell" + (wins.has(name) ? " win" : "") + (losses.has(name) ? " loss" : "")}
              data-square={name}
              title={name}
              style={alpha ? { backgroundColor: `rgba(240, 164, 48, ${alpha.toFixed(3)})` } : undefined}
            >
              {mark}
            </span>
          );
        }),
      )}
    </div>
  );
}

function squaresText(list: SquareCount[]): string {
  return list.length ? list.map((q) => `${q.square === "dead" ? "destroyed" : q.square} ×${q.n}`).join(", ") : "—";
}

function LineupMapSection({
  filter,
  members,
  maps,
  route,
  setParams,
}: { filter: Filter; members: number[]; maps: MapRow[] } & Pick<PageProps, "route" | "setParams">) {
  const map = route.params.lineup_map || maps[0].map_name;
  const moment = ["0", "1", "2"].includes(route.params.lineup_moment ?? "") ? Number(route.params.lineup_moment) : 0;
  const side = route.params.lineup_side === "2" ? 2 : 1;
  const answer = useCommand<LineupMapAnswer>("lineup_map", { filter, members, map });
  return (
    <div id="lineup-map">
      <h3>Where you stand together</h3>
      <div className="row">
        <label>
          Map{" "}
          <select name="lineup-map" value={map} onChange={(e) => setParams({ lineup_map: e.target.value })}>
            {!maps.some((m) => m.map_name === map) && <option value={map}>{map}</option>}
            {maps.map((m) => (
              <option key={m.map_name} value={m.map_name}>
                {m.map}
              </option>
            ))}
          </select>
        </label>
        <label>
          Spawn{" "}
          <select name="lineup-side" value={String(side)} onChange={(e) => setParams({ lineup_side: e.target.value })}>
            <option value="1">1</option>
            <option value="2">2</option>
          </select>
        </label>
        {["1:30", "2:30", "4:00"].map((label, i) => (
          <button
            key={label}
            type="button"
            className={i === moment ? "active" : undefined}
            data-moment={label}
            onClick={() => setParams({ lineup_moment: String(i) })}
          >
            {label}
          </button>
        ))}
      </div>
      <Show
        answer={answer}
        isEmpty={(d) => !d.members.some((m) => m.spawns.some((s) => s.team === side))}
        empty="No positions of this line-up from this spawn on this map yet."
      >
        {(d) => (
          <div className="bench-phases">
            {d.members.map((m) => {
              const spawn = m.spawns.find((s) => s.team === side);
              const phase = spawn?.phases[moment];
              if (!spawn || !phase) return null;
              return (
                <section className="card bench-phase" key={m.account_id} data-member={m.account_id}>
                  <h4>
                    {m.name} · {m.class} · {num(spawn.battles)} battles
                  </h4>
                  <LineupGrid phase={phase} id={`${m.account_id}-${phase.label}`} />
                  <p>Won: {squaresText(phase.wins)}</p>
                  <p>Lost: {squaresText(phase.losses)}</p>
                  <p className="muted">
                    Strong players ({num(spawn.bench_players)} samples):{" "}
                    {phase.strong.length
                      ? phase.strong.map((q) => `${q.square} ${pct(q.strong_share, 0)}`).join(", ")
                      : "not enough data"}
                  </p>
                </section>
              );
            })}
          </div>
        )}
      </Show>
    </div>
  );
}
