// The career view beside the other pages: the tanks page shows each tank's lifetime figures (the
// career's per-tank rows) beside the filtered ones, the maps page the Tomato figures per map and
// the players page the user's own lifetime figures to set a profile against. Every page asks the
// same `career` question, so the back end computes it once while the database is unchanged.
import { useCommand, type Answer } from "../data";
import { Figure, num, pct, type Column } from "../ui";
import type { CareerView } from "./career";

type Row = Record<string, unknown>;

export function useCareer(): Answer<CareerView> {
  return useCommand<CareerView>("career", {});
}

const SYNC_HINT = "Lifetime figures come from the career sync: Settings → Sync history now.";

function byKey<T>(rows: T[], key: (r: T) => string): Map<string, T> {
  const out = new Map<string, T>();
  for (const r of rows) if (!out.has(key(r))) out.set(key(r), r);
  return out;
}

// The lifetime columns of the tanks page and, when the career holds none, the line saying where
// they come from.
export function useCareerColumns(kind: "tanks" | "maps"): { columns: Column<Row>[]; note: string | null } {
  const career = useCareer();
  if (career.state !== "ok") {
    return { columns: [], note: career.state === "error" ? `Lifetime figures: ${career.error}` : null };
  }
  if (kind === "tanks") {
    const rows = byKey(career.data.tanks ?? [], (t) => String(t.tank_id));
    if (!rows.size) return { columns: [], note: SYNC_HINT };
    const of = (r: Row) => rows.get(String(r.tank_id));
    return {
      note: null,
      columns: [
        { key: "career.battles", label: "Lifetime battles", numeric: true, render: (r) => num(of(r)?.battles ?? null) },
        { key: "career.winrate", label: "Lifetime win rate", numeric: true, render: (r) => pct(of(r)?.winrate ?? null) },
        { key: "career.wn8", label: "Lifetime WN8", numeric: true, render: (r) => num(of(r)?.wn8 ?? null) },
      ],
    };
  }
  const maps = career.data.tomato?.maps ?? [];
  const rows = byKey(maps, (m) => String(m.map ?? "").toLowerCase());
  if (!rows.size) return { columns: [], note: "Figures per map from Tomato come with its history download (Settings)." };
  const of = (r: Row) => rows.get(String(r.map_display ?? r.map_name ?? "").toLowerCase());
  return {
    note: null,
    columns: [
      { key: "tomato.battles", label: "Tomato battles", numeric: true, render: (r) => num(of(r)?.battles ?? null) },
      { key: "tomato.winrate", label: "Tomato win rate", numeric: true, render: (r) => pct(of(r)?.winrate ?? null) },
    ],
  };
}

// The user's own lifetime figures, for the players page.
export function OwnLifetime() {
  const career = useCareer();
  if (career.state === "loading") return null;
  const life = career.state === "ok" ? career.data.lifetime : null;
  return (
    <section className="card" id="own-lifetime">
      <h2>Your lifetime</h2>
      {career.state === "error" ? (
        <p className="state error" data-state="error" role="alert">
          {career.error}
        </p>
      ) : !life ? (
        <p className="state empty muted" data-state="empty">
          {SYNC_HINT}
        </p>
      ) : (
        <div className="figures">
          <Figure id="own-battles" label="Battles" value={num(life.battles)} />
          <Figure id="own-winrate" label="Win rate" value={pct(life.winrate)} />
          <Figure id="own-wn8" label="WN8" value={num(life.wn8)} />
          <Figure id="own-damage" label="Damage" value={num(life.damage)} />
        </div>
      )}
    </section>
  );
}
