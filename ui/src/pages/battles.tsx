// The battle log: one row a battle, newest first, fifty to a page; a row opens its detail.
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Show, Table, date, duration, num, type Column } from "../ui";
import { TIER_SOURCE, formatValue } from "../labels";

export interface BattleRow {
  arena_id: string;
  ts: number;
  map_display: string;
  map_name: string;
  tank_name: string;
  tank_id: number;
  tier: number;
  result: string;
  damage: number;
  assist: number;
  kills: number;
  xp: number;
  wn8: number | null;
  duration: number;
  survived: boolean | null;
  platoon_size: number | null;
  bonus_type: number;
}

const PAGE_SIZE = 50;

// A battle left before its end has no result: it reads as such, never as a loss or a zero.
const RESULTS: Record<string, string> = { win: "win", loss: "loss", draw: "draw", unknown: "left early" };

export const BATTLE_COLUMNS: Column<BattleRow>[] = [
  { key: "ts", label: "When", render: (b) => date(b.ts) },
  { key: "tank_name", label: "Tank", render: (b) => b.tank_name || String(b.tank_id) },
  { key: "tier", label: "Tier", numeric: true, render: (b) => formatValue("tier", b.tier) },
  { key: "map_display", label: "Map", render: (b) => b.map_display || b.map_name },
  { key: "result", label: "Result", render: (b) => <span className={b.result}>{RESULTS[b.result] ?? b.result}</span> },
  { key: "damage", label: "Damage", numeric: true, render: (b) => num(b.damage) },
  { key: "assist", label: "Assisted damage", numeric: true, render: (b) => num(b.assist) },
  { key: "kills", label: "Frags", numeric: true, render: (b) => num(b.kills) },
  { key: "xp", label: "Experience", numeric: true, render: (b) => num(b.xp) },
  { key: "wn8", label: "WN8", numeric: true, render: (b) => num(b.wn8) },
  { key: "duration", label: "Length", numeric: true, render: (b) => duration(b.duration) },
];

function BattlesPage({ route, filter, go, setParams }: PageProps) {
  const offset = Math.max(0, Number(route.params.offset) || 0);
  const answer = useCommand<{ rows: BattleRow[]; total: number }>("battles", { filter, limit: PAGE_SIZE, offset });
  const others = route.filter.clan === true;
  return (
    <>
      <label className="row" id="battles-others">
        <input
          type="checkbox"
          name="battles-others"
          checked={others}
          onChange={(e) => go("battles", {}, { ...route.filter, clan: e.target.checked || undefined })}
        />{" "}
        Show the battles recorded by other accounts (replays of friends and clan mates)
      </label>
      <Show
        answer={answer}
        isEmpty={(d) => d.total === 0}
        empty={
          others
            ? "No battles for this filter yet."
            : "No battles of your account for this filter yet. Battles recorded by other accounts show with the box above ticked."
        }
      >
        {(d) => (
          <>
            <div className="pager" id="battles-pager">
              <button type="button" disabled={offset === 0} onClick={() => setParams({ offset: Math.max(0, offset - PAGE_SIZE) || undefined })}>
                Newer
              </button>
              <span>
                {num(d.total ? offset + 1 : 0)}–{num(Math.min(d.total, offset + d.rows.length))} of {num(d.total)}
              </span>
              <button type="button" disabled={offset + PAGE_SIZE >= d.total} onClick={() => setParams({ offset: offset + PAGE_SIZE })}>
                Older
              </button>
            </div>
            <Table
              rows={d.rows}
              columns={BATTLE_COLUMNS}
              rowKey={(b) => b.arena_id}
              onRow={(b) => go("battle", { arena: b.arena_id })}
              className="battles"
            />
            {d.rows.some((b) => !(b.tier > 0)) && (
              <p className="muted" id="battles-tier-source">
                {TIER_SOURCE}
              </p>
            )}
          </>
        )}
      </Show>
    </>
  );
}

export const battles: PageModule = { id: "battles", title: "Battles", nav: true, usesFilter: true, Page: BattlesPage };
