// Players met: the other players of the player's battles as team-mates and as opponents, with the
// player's win rate with and against each beside the player's own, and the clans they play for.
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Figure, Show, Table, date, num, pct, type Column } from "../ui";

interface Met {
  account_id: number;
  name: string;
  clan: string;
  battles: number;
  ally: number;
  enemy: number;
  wr_with: number | null;
  wr_against: number | null;
  platooned: number;
  their_damage: number | null;
  last: number;
}
interface Clan {
  clan: string;
  players: number;
  ally: number;
  enemy: number;
}
interface Encounters {
  battles: number;
  your_winrate: number | null;
  players: Met[];
  clans: Clan[];
}

// The least number of battles together a listed player has.
const MINIMUMS = [2, 3, 5, 10];
const DEFAULT_MIN = 3;
// The table lists the players met most often; the rest are counted.
const SHOWN = 300;

// A win rate coloured against the player's own: above it green, below it red.
function against(value: number | null, yours: number | null) {
  if (value === null) return "—";
  const cls = yours === null ? "" : value > yours ? "good" : value < yours ? "bad" : "";
  return <span className={cls}>{pct(value)}</span>;
}

function playerColumns(yours: number | null): Column<Met>[] {
  return [
    { key: "name", label: "Player", render: (r) => r.name || "—" },
    { key: "clan", label: "Clan", render: (r) => (r.clan ? `[${r.clan}]` : "—") },
    { key: "battles", label: "Battles together", numeric: true, render: (r) => num(r.battles) },
    { key: "ally", label: "As team-mate", numeric: true, render: (r) => num(r.ally) },
    { key: "wr_with", label: "Your win rate with", numeric: true, render: (r) => against(r.wr_with, yours) },
    { key: "enemy", label: "As opponent", numeric: true, render: (r) => num(r.enemy) },
    { key: "wr_against", label: "Your win rate against", numeric: true, render: (r) => against(r.wr_against, yours) },
    { key: "platooned", label: "In your platoon", numeric: true, render: (r) => num(r.platooned) },
    { key: "their_damage", label: "Their damage", numeric: true, render: (r) => num(r.their_damage) },
    { key: "last", label: "Last met", numeric: true, render: (r) => date(r.last) },
  ];
}

const CLAN_COLUMNS: Column<Clan>[] = [
  { key: "clan", label: "Clan", render: (r) => `[${r.clan}]` },
  { key: "players", label: "Players met", numeric: true, render: (r) => num(r.players) },
  { key: "ally", label: "Battles with them", numeric: true, render: (r) => num(r.ally) },
  { key: "enemy", label: "Battles against them", numeric: true, render: (r) => num(r.enemy) },
];

function EncountersView({ d, min }: { d: Encounters; min: number }) {
  const shown = d.players.slice(0, SHOWN);
  return (
    <>
      <div className="figures">
        <Figure id="met-battles" label="Battles" value={num(d.battles)} />
        <Figure id="met-winrate" label="Your win rate" value={pct(d.your_winrate)} sub="the line the rates below compare with" />
        <Figure id="met-players" label={`Players met ${min} times or more`} value={num(d.players.length)} />
        <Figure id="met-clans" label="Clans among them" value={num(d.clans.length)} />
      </div>
      <section className="card">
        <h2>Players</h2>
        {d.players.length > SHOWN && (
          <p className="muted">
            The {num(SHOWN)} players you met most often of {num(d.players.length)}.
          </p>
        )}
        <Table rows={shown} columns={playerColumns(d.your_winrate)} rowKey={(r) => r.account_id} />
      </section>
      {d.clans.length > 0 && (
        <section className="card">
          <h2>Clans</h2>
          <p className="muted">The clans of the players listed above, most battles first.</p>
          <Table rows={d.clans} columns={CLAN_COLUMNS} rowKey={(r) => r.clan} />
        </section>
      )}
    </>
  );
}

function EncountersPage({ route, filter, setParams }: PageProps) {
  const chosen = Number(route.params.min);
  const min = MINIMUMS.includes(chosen) ? chosen : DEFAULT_MIN;
  const answer = useCommand<Encounters>("encounters", { filter, min });
  return (
    <>
      <div className="row">
        <label>
          Met at least{" "}
          <select name="encounters-min" value={min} onChange={(e) => setParams({ min: Number(e.target.value) === DEFAULT_MIN ? undefined : e.target.value })}>
            {MINIMUMS.map((m) => (
              <option key={m} value={m}>
                {m} times
              </option>
            ))}
          </select>
        </label>
      </div>
      <Show
        answer={answer}
        isEmpty={(d) => !d.players.length}
        empty={`No player shared ${min} or more of this filter's battles with you. Pick a lower number above, or widen the filter.`}
      >
        {(d) => <EncountersView d={d} min={min} />}
      </Show>
    </>
  );
}

export const encounters: PageModule = { id: "encounters", title: "Players met", nav: true, usesFilter: true, Page: EncountersPage };
