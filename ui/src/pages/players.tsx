// Find a player: an account search by name (`player_search`) and the public profile of the chosen
// account (`player_profile`): lifetime figures, vehicles with WN8, clan, the Tomato form and maps
// when a key is set, and the user's own battles with that player. The typed name and the chosen
// account live in the route (`name`, `id`), so the back key goes back to the results.
import { useEffect, useState } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { OwnLifetime } from "./career-share";
import { Empty, ErrorBox, Figure, Show, Table, autoColumns, date, num, pct, text, type Column } from "../ui";

export interface FoundAccount {
  nickname?: unknown;
  account_id?: unknown;
}

export interface ProfileTank {
  tank_id: number;
  name: string;
  tier: number;
  type: string;
  nation: string;
  battles: number;
  winrate: number;
  damage: number;
  kills: number;
  spotted: number;
  survival: number;
  mastery: unknown;
  wn8: number | null;
}

export interface ProfileEncounter {
  arena_id: string;
  ts: number;
  map: string;
  tank: string;
  ally: boolean;
  damage: number;
  result: string;
}

export interface ProfileTomato {
  errors: (string | null)[];
  recents: unknown;
  maps: unknown;
  sessions: unknown;
}

export interface PlayerProfile {
  account_id: number;
  nickname: unknown;
  clan: unknown;
  created_at: unknown;
  last_battle_time: unknown;
  global_rating: unknown;
  overall: unknown;
  wn8: number | null;
  tanks: ProfileTank[];
  tanks_error: string | null;
  encounters: ProfileEncounter[];
  tomato?: ProfileTomato;
}

// Members of an answer that came from outside: read only when they have the expected type.
export function obj(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}
function numberOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}
function ratio(part: unknown, whole: unknown, scale = 1): number | null {
  const p = numberOf(part);
  const w = numberOf(whole);
  return p !== null && w !== null && w > 0 ? (p / w) * scale : null;
}

// The lifetime win rate of a profile's `overall` figures, in percent.
export function overallWinrate(profile: PlayerProfile): number | null {
  const o = obj(profile.overall);
  return o ? ratio(o.wins, o.battles, 100) : null;
}

const MASTERY = ["—", "3rd class", "2nd class", "1st class", "Ace"];
function mastery(value: unknown): string {
  return typeof value === "number" && value >= 0 && value <= 4 ? MASTERY[value] : "—";
}

const TANK_COLUMNS: Column<ProfileTank>[] = [
  { key: "name", label: "Tank", render: (t) => t.name || `#${t.tank_id}` },
  { key: "tier", label: "Tier", numeric: true, render: (t) => (t.tier ? String(t.tier) : "—") },
  { key: "type", label: "Class", render: (t) => t.type || "—" },
  { key: "battles", label: "Battles", numeric: true, render: (t) => num(t.battles) },
  { key: "winrate", label: "Win rate", numeric: true, render: (t) => pct(t.winrate) },
  { key: "damage", label: "Damage", numeric: true, render: (t) => num(t.damage) },
  { key: "kills", label: "Frags", numeric: true, render: (t) => num(t.kills, 2) },
  { key: "spotted", label: "Spotted", numeric: true, render: (t) => num(t.spotted, 2) },
  { key: "survival", label: "Survival", numeric: true, render: (t) => pct(t.survival, 1) },
  { key: "wn8", label: "WN8", numeric: true, render: (t) => num(t.wn8) },
  { key: "mastery", label: "Mastery", render: (t) => mastery(t.mastery) },
];

const ENCOUNTER_COLUMNS: Column<ProfileEncounter>[] = [
  { key: "ts", label: "When", render: (e) => date(e.ts) },
  { key: "map", label: "Map" },
  { key: "tank", label: "Their tank" },
  { key: "ally", label: "Side", render: (e) => (e.ally ? "with you" : "against you") },
  { key: "damage", label: "Their damage", numeric: true, render: (e) => num(e.damage) },
  { key: "result", label: "Your result", render: (e) => <span className={e.result}>{e.result}</span> },
];

// One window of the recent form (keyed by its size): its figures as the service gives them.
function RecentWindows({ title, windows, unit, id }: { title: string; windows: unknown; unit: string; id: string }) {
  const w = obj(windows);
  const keys = w ? Object.keys(w).sort((a, b) => Number(a) - Number(b)) : [];
  if (!w || !keys.length) return null;
  const rows = keys.map((k) => ({ window: `${k} ${unit}`, ...(obj(w[k]) ?? { value: w[k] }) }));
  return (
    <div id={id}>
      <h3>{title}</h3>
      <Table rows={rows} columns={autoColumns(rows)} />
    </div>
  );
}

function TomatoSection({ tomato }: { tomato: ProfileTomato }) {
  const recents = obj(tomato.recents);
  const maps = Array.isArray(tomato.maps) ? (tomato.maps as unknown[]).filter((m) => obj(m) !== null) : [];
  const errors = Array.isArray(tomato.errors) ? tomato.errors.filter((e): e is string => typeof e === "string") : [];
  const nothing = !recents && !maps.length && tomato.sessions == null;
  return (
    <section className="card" id="profile-tomato">
      <h2>Recent form</h2>
      {errors.map((e, i) => (
        <ErrorBox key={i} message={e} />
      ))}
      {recents && (
        <>
          <RecentWindows title="By days" windows={recents.days} unit="days" id="profile-recent-days" />
          <RecentWindows title="By battles" windows={recents.battles} unit="battles" id="profile-recent-battles" />
        </>
      )}
      {maps.length > 0 && (
        <div id="profile-maps">
          <h3>Maps (90 days)</h3>
          <Table rows={maps as object[]} columns={autoColumns(maps as object[])} />
        </div>
      )}
      {nothing && !errors.length && <Empty>The service has nothing for this player.</Empty>}
    </section>
  );
}

function Profile({ profile, go }: { profile: PlayerProfile; go: PageProps["go"] }) {
  const o = obj(profile.overall);
  const clan = obj(profile.clan);
  const created = numberOf(profile.created_at);
  const tanks = Array.isArray(profile.tanks) ? profile.tanks : [];
  const encounters = Array.isArray(profile.encounters) ? profile.encounters : [];
  return (
    <div id="profile" data-account={profile.account_id}>
      <section className="card" id="profile-head">
        <h2 id="profile-name">
          {typeof profile.nickname === "string" ? profile.nickname : `#${profile.account_id}`}
          {clan && typeof clan.tag === "string" && (
            <span className="muted" id="profile-clan">
              {" "}
              [{clan.tag}]{typeof clan.name === "string" ? ` ${clan.name}` : ""}
            </span>
          )}
        </h2>
        <p className="muted">
          Account {profile.account_id}
          {created ? ` · playing since ${new Date(created * 1000).getUTCFullYear()}` : ""}
          {numberOf(profile.last_battle_time) ? ` · last battle ${date(profile.last_battle_time)}` : ""}
        </p>
        <div className="figures" id="profile-figures">
          <Figure id="battles" label="Battles" value={num(o?.battles)} />
          <Figure id="winrate" label="Win rate" value={pct(overallWinrate(profile))} />
          <Figure id="wn8" label="WN8" value={num(profile.wn8)} />
          <Figure id="damage" label="Damage / battle" value={num(ratio(o?.damage_dealt, o?.battles))} />
          <Figure id="frags" label="Frags / battle" value={num(ratio(o?.frags, o?.battles), 2)} />
          <Figure id="survival" label="Survival" value={pct(ratio(o?.survived_battles, o?.battles, 100))} />
          <Figure id="hits" label="Hit rate" value={pct(numberOf(o?.hits_percents), 0)} />
          <Figure id="rating" label="Personal rating" value={text(profile.global_rating)} />
        </div>
      </section>
      {profile.tomato && <TomatoSection tomato={profile.tomato} />}
      <section className="card" id="profile-encounters">
        <h2>Your battles with this player</h2>
        {encounters.length ? (
          <Table
            rows={encounters}
            columns={ENCOUNTER_COLUMNS}
            rowKey={(e) => e.arena_id}
            onRow={(e) => go("battle", { arena: e.arena_id })}
          />
        ) : (
          <Empty>No stored battle of yours with this player.</Empty>
        )}
      </section>
      <section className="card" id="profile-tanks">
        <h2>Vehicles</h2>
        {profile.tanks_error ? (
          <ErrorBox message={profile.tanks_error} />
        ) : tanks.length ? (
          <Table rows={tanks} columns={TANK_COLUMNS} rowKey={(t, i) => `${t.tank_id}-${i}`} />
        ) : (
          <Empty>No vehicle statistics.</Empty>
        )}
      </section>
    </div>
  );
}

function Results({ name, onPick }: { name: string; onPick: (id: number) => void }) {
  const answer = useCommand<unknown>("player_search", { name });
  return (
    <Show
      answer={answer}
      isEmpty={(d) => !Array.isArray(d) || d.length === 0}
      empty={`No player's name starts with "${name}".`}
    >
      {(d) => {
        const rows = (d as unknown[])
          .map((r) => obj(r) as FoundAccount | null)
          .filter((r): r is FoundAccount => r !== null && typeof r.account_id === "number");
        return (
          <Table
            className="results"
            rows={rows}
            columns={[
              { key: "nickname", label: "Player", render: (r) => text(r.nickname) },
              { key: "account_id", label: "Account", numeric: true, render: (r) => String(r.account_id) },
            ]}
            rowKey={(r) => String(r.account_id)}
            onRow={(r) => onPick(r.account_id as number)}
          />
        );
      }}
    </Show>
  );
}

function ProfileView({ id, go }: { id: number; go: PageProps["go"] }) {
  const answer = useCommand<PlayerProfile>("player_profile", { accountId: id });
  return <Show answer={answer}>{(p) => <Profile profile={p} go={go} />}</Show>;
}

function PlayersPage({ route, go, setParams }: PageProps) {
  const name = (route.params.name ?? "").trim();
  const id = /^-?\d+$/.test(route.params.id ?? "") ? Number(route.params.id) : null;
  const [typed, setTyped] = useState(name);
  useEffect(() => setTyped(name), [name]);
  return (
    <div className="players" id="players">
      <section className="card">
        <form
          className="row"
          id="player-search"
          onSubmit={(e) => {
            e.preventDefault();
            const wanted = typed.trim();
            setParams({ name: wanted || undefined, id: undefined });
          }}
        >
          <label>
            <span>Player name</span>
            <input name="player_name" value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" />
          </label>
          <button type="submit" disabled={!typed.trim()}>
            Search
          </button>
        </form>
      </section>
      {id !== null ? (
        <>
          {name && (
            <p>
              <button type="button" className="link" id="back-to-results" onClick={() => setParams({ name, id: undefined })}>
                ← Results for “{name}”
              </button>
            </p>
          )}
          <ProfileView id={id} go={go} />
        </>
      ) : name ? (
        <section className="card" id="player-results">
          <h2>Players</h2>
          <Results name={name} onPick={(picked) => setParams({ name, id: picked })} />
        </section>
      ) : (
        <Empty>Type the start of a player's name to look them up.</Empty>
      )}
      <OwnLifetime />
    </div>
  );
}

export const players: PageModule = { id: "players", title: "Find a player", nav: true, usesFilter: false, Page: PlayersPage };
