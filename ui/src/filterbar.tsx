// The filter bar shared by the statistics pages: time range, game modes, solo or platoon, tier,
// tank and map. It edits the route's filter; the route is what the pages read.
import { memo, useMemo } from "react";
import type { Filter } from "./route.js";
import { useCommand } from "./data";

const PERIODS: [string, number | undefined][] = [
  ["All time", undefined],
  ["Last 7 days", 7],
  ["Last 30 days", 30],
  ["Last 90 days", 90],
  ["Last year", 365],
];

// Game modes by the back end's bonus types.
export const MODES: [string, number[] | undefined][] = [
  ["All modes", undefined],
  ["Random", [1]],
  ["Ranked", [22]],
  ["Onslaught", [43, 49]],
  ["Frontline", [27]],
  ["Global Map", [13]],
  ["Clan & tournaments", [4, 5, 14, 15, 20, 21, 31, 47]],
  ["Training", [2, 25, 28, 34, 35, 38, 48]],
];

const TIERS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];

function dateInput(seconds: number | undefined): string {
  if (!seconds) return "";
  return new Date(seconds * 1000).toISOString().slice(0, 10);
}
function fromDateInput(value: string, endOfDay: boolean): number | undefined {
  if (!value) return undefined;
  const t = Date.parse(value + (endOfDay ? "T23:59:59Z" : "T00:00:00Z"));
  return Number.isFinite(t) ? Math.floor(t / 1000) : undefined;
}

function same(a: number[] | undefined, b: number[] | undefined) {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

interface Named {
  tank_id?: number;
  name?: string;
  map_name?: string;
  map_display?: string;
}

function FilterBarView({ filter, onChange }: { filter: Filter; onChange: (f: Filter) => void }) {
  const set = (patch: Partial<Filter>) => {
    const next: Record<string, unknown> = { ...filter, ...patch };
    for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
    onChange(next as Filter);
  };
  // The tanks and maps the user has battles on, for the two choosers.
  const tanks = useCommand<{ tanks?: Named[] }>("tanks", { filter: {} });
  const maps = useCommand<{ maps?: Named[] }>("maps", { filter: {} });
  const tankList = useMemo(() => (tanks.state === "ok" ? tanks.data?.tanks ?? [] : []), [tanks]);
  const mapList = useMemo(() => (maps.state === "ok" ? maps.data?.maps ?? [] : []), [maps]);
  const modeIndex = MODES.findIndex(([, b]) => same(b, filter.bonus_types));
  const custom = filter.since !== undefined || filter.until !== undefined;

  return (
    <form className="filter-bar" id="filter-bar" onSubmit={(e) => e.preventDefault()}>
      <label>
        <span>Period</span>
        <select
          name="days"
          value={custom ? "custom" : String(filter.days ?? "")}
          onChange={(e) => {
            const v = e.target.value;
            if (v === "custom") set({ days: undefined, since: Math.floor(Date.now() / 1000) - 30 * 86400 });
            else set({ days: v ? Number(v) : undefined, since: undefined, until: undefined });
          }}
        >
          {PERIODS.map(([label, d]) => (
            <option key={label} value={d ?? ""}>
              {label}
            </option>
          ))}
          {filter.days !== undefined && !PERIODS.some(([, d]) => d === filter.days) && (
            <option value={filter.days}>Last {filter.days} days</option>
          )}
          <option value="custom">Dates…</option>
        </select>
      </label>
      {custom && (
        <>
          <label>
            <span>From</span>
            <input
              type="date"
              name="since"
              value={dateInput(filter.since)}
              onChange={(e) => set({ since: fromDateInput(e.target.value, false) })}
            />
          </label>
          <label>
            <span>To</span>
            <input
              type="date"
              name="until"
              value={dateInput(filter.until)}
              onChange={(e) => set({ until: fromDateInput(e.target.value, true) })}
            />
          </label>
        </>
      )}
      <label>
        <span>Modes</span>
        <select
          name="bonus_types"
          value={modeIndex >= 0 ? String(modeIndex) : "other"}
          onChange={(e) => set({ bonus_types: e.target.value === "other" ? filter.bonus_types : MODES[Number(e.target.value)][1] })}
        >
          {MODES.map(([label], i) => (
            <option key={label} value={i}>
              {label}
            </option>
          ))}
          {modeIndex < 0 && <option value="other">Types {filter.bonus_types?.join(", ")}</option>}
        </select>
      </label>
      <label>
        <span>Platoon</span>
        <select name="platoon" value={filter.platoon ?? ""} onChange={(e) => set({ platoon: e.target.value || undefined })}>
          <option value="">Solo and platoon</option>
          <option value="solo">Solo</option>
          <option value="platoon">Platoon</option>
        </select>
      </label>
      <label>
        <span>Tier</span>
        <select name="tier" value={filter.tier ?? ""} onChange={(e) => set({ tier: e.target.value ? Number(e.target.value) : undefined })}>
          <option value="">All tiers</option>
          {TIERS.map((t) => (
            <option key={t} value={t}>
              Tier {t}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>Tank</span>
        <select name="tank_id" value={filter.tank_id ?? ""} onChange={(e) => set({ tank_id: e.target.value ? Number(e.target.value) : undefined })}>
          <option value="">All tanks</option>
          {filter.tank_id !== undefined && !tankList.some((t) => t.tank_id === filter.tank_id) && (
            <option value={filter.tank_id}>Tank {filter.tank_id}</option>
          )}
          {tankList.map((t) => (
            <option key={t.tank_id} value={t.tank_id}>
              {t.name ?? t.tank_id}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>Map</span>
        <select name="map" value={filter.map ?? ""} onChange={(e) => set({ map: e.target.value || undefined })}>
          <option value="">All maps</option>
          {filter.map !== undefined && !mapList.some((m) => m.map_name === filter.map) && <option value={filter.map}>{filter.map}</option>}
          {mapList.map((m) => (
            <option key={m.map_name} value={m.map_name}>
              {m.map_display ?? m.map_name}
            </option>
          ))}
        </select>
      </label>
      {Object.keys(filter).length > 0 && (
        <button type="button" className="link" onClick={() => onChange({})}>
          Clear
        </button>
      )}
    </form>
  );
}

// Drawn again only for another filter (its choosers hold every tank and map, so a page switch
// with the same filter should not touch them); `onChange` must stay the same function.
export const FilterBar = memo(FilterBarView, (a, b) => a.onChange === b.onChange && JSON.stringify(a.filter) === JSON.stringify(b.filter));
