// The source choice of the tanks and maps pages: the user's replays (the page as it is), or all
// sources, the replays together with the Tomato archive's battles, each battle counted once
// (`all_sources`). The choice lives in the route (`source=all`).
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Empty, Figure, Show, Table, num, pct, text, type Column } from "../ui";
import { SourcesBar } from "./sources-info";

interface SourceStats {
  battles: number;
  wins: number;
  winrate: number;
  damage: number;
  kills: number;
  spotted: number;
  survival: number;
  replays: number;
}
interface MapEntry extends SourceStats {
  map: string;
}
interface TankEntry extends SourceStats {
  tank_id: number;
  name: string;
  tier: number;
  type: string;
  wn8: number | null;
}
interface AllSources {
  available: boolean;
  from?: number;
  maps?: MapEntry[];
  tanks?: TankEntry[];
  total?: SourceStats;
}

type Kind = "tanks" | "maps";

const STATS: Column<SourceStats>[] = [
  { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
  { key: "replays", label: "From replays", numeric: true, render: (r) => num(r.replays) },
  { key: "winrate", label: "Win rate", numeric: true, render: (r) => pct(r.winrate) },
  { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
  { key: "survival", label: "Survival", numeric: true, render: (r) => pct(r.survival) },
];

const TANK_COLUMNS: Column<TankEntry>[] = [
  { key: "name", label: "Tank", render: (r) => r.name || `Tank ${r.tank_id}` },
  { key: "tier", label: "Tier", numeric: true, render: (r) => (r.tier ? num(r.tier) : "—") },
  { key: "type", label: "Type", render: (r) => text(r.type || null) },
  ...(STATS as Column<TankEntry>[]),
  { key: "wn8", label: "WN8", numeric: true, render: (r) => num(r.wn8) },
];

const MAP_COLUMNS: Column<MapEntry>[] = [{ key: "map", label: "Map", render: (r) => text(r.map) }, ...(STATS as Column<MapEntry>[])];

function byBattles<T extends SourceStats>(rows: T[] | undefined): T[] {
  return [...(rows ?? [])].sort((a, b) => b.battles - a.battles);
}

function AllSourcesView({ kind, filter }: { kind: Kind; filter: PageProps["filter"] }) {
  const answer = useCommand<AllSources>("all_sources", { filter });
  return (
    <Show answer={answer}>
      {(d) => {
        if (!d.available) {
          return <Empty>No Tomato archive has been imported yet, so all sources are your replays alone.</Empty>;
        }
        const total = d.total;
        return (
          <div id="all-sources">
            <div className="figures">
              <Figure id="all-battles" label="Battles, all sources" value={num(total?.battles)} />
              <Figure id="all-replays" label="From your replays" value={num(total?.replays)} />
              <Figure id="all-winrate" label="Win rate" value={pct(total?.winrate)} />
              <Figure id="all-damage" label="Damage" value={num(total?.damage)} />
            </div>
            {kind === "tanks" ? (
              d.tanks?.length ? (
                <section className="card">
                  <h2>Tanks</h2>
                  <Table rows={byBattles(d.tanks)} columns={TANK_COLUMNS} rowKey={(r) => r.tank_id} />
                </section>
              ) : (
                <Empty>No battles of any source for this filter.</Empty>
              )
            ) : d.maps?.length ? (
              <section className="card">
                <h2>Maps</h2>
                <Table rows={byBattles(d.maps)} columns={MAP_COLUMNS} rowKey={(r) => r.map} />
              </section>
            ) : (
              <Empty>No battles of any source for this filter.</Empty>
            )}
            <p className="muted">
              Only the period, the game modes and the solo or platoon choice of the filter apply here.
            </p>
          </div>
        );
      }}
    </Show>
  );
}

// The page with the source choice above it.
export function withSources(page: PageModule, kind: Kind): PageModule {
  const Inner = page.Page;
  function Page(props: PageProps) {
    const all = props.route.params.source === "all";
    return (
      <>
        <div className="row">
          <label>
            Source{" "}
            <select
              name="source"
              value={all ? "all" : ""}
              onChange={(e) => props.setParams({ source: e.target.value || undefined })}
            >
              <option value="">Your replays</option>
              <option value="all">All sources (with the Tomato archive)</option>
            </select>
          </label>
        </div>
        <SourcesBar sources={["replays", "tomato"]} chosen={all ? ["replays", "tomato"] : ["replays"]} />
        {all ? <AllSourcesView kind={kind} filter={props.filter} /> : <Inner {...props} />}
      </>
    );
  }
  return { ...page, Page };
}
