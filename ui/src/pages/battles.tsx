// The battle log: one row a battle, newest first, fifty to a page; a row opens its detail.
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Show, Table, date, duration, num, type Column } from "../ui";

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

export const BATTLE_COLUMNS: Column<BattleRow>[] = [
  { key: "ts", label: "When", render: (b) => date(b.ts) },
  { key: "tank_name", label: "Tank", render: (b) => b.tank_name || String(b.tank_id) },
  { key: "tier", label: "Tier", numeric: true },
  { key: "map_display", label: "Map", render: (b) => b.map_display || b.map_name },
  { key: "result", label: "Result", render: (b) => <span className={b.result}>{b.result}</span> },
  { key: "damage", label: "Damage", numeric: true, render: (b) => num(b.damage) },
  { key: "assist", label: "Assist", numeric: true, render: (b) => num(b.assist) },
  { key: "kills", label: "Frags", numeric: true },
  { key: "xp", label: "XP", numeric: true, render: (b) => num(b.xp) },
  { key: "wn8", label: "WN8", numeric: true, render: (b) => num(b.wn8) },
  { key: "duration", label: "Length", numeric: true, render: (b) => duration(b.duration) },
];

function BattlesPage({ route, filter, go, setParams }: PageProps) {
  const offset = Math.max(0, Number(route.params.offset) || 0);
  const answer = useCommand<{ rows: BattleRow[]; total: number }>("battles", { filter, limit: PAGE_SIZE, offset });
  return (
    <Show answer={answer} isEmpty={(d) => d.total === 0} empty="No battles for this filter yet.">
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
        </>
      )}
    </Show>
  );
}

export const battles: PageModule = { id: "battles", title: "Battles", nav: true, usesFilter: true, Page: BattlesPage };
