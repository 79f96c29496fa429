// The statistics pages whose answers are mostly tables: sessions, tanks, maps, platoons, phase
// statistics, mode progress and loadouts. Each lists its rows; the rest of the answer is laid out
// as figures and sections.
import type { ReactNode } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { AnswerView, Show, Table, autoColumns, labelOf, type Column } from "../ui";
import { TIER_SOURCE, formatValue, labelFor, wn8Band } from "../labels";
import { MapBenchSection } from "./bench";
import { useComparison } from "./compare";
import { LineupSection, PlatoonRolesSection } from "./lineups";
import { MapPointsSection, PlatoonPointsSection, TankPointsSection } from "./points-card";
import { withSources } from "./sources";
import { TankPicker } from "../tankpicker";
import { useCareerColumns } from "./career-share";

type Row = Record<string, unknown>;

function isEmptyAnswer(d: unknown, key: string): boolean {
  const v = (d as Row | null)?.[key];
  return Array.isArray(v) ? v.length === 0 : v === undefined || v === null;
}

// The figures of a row's "stats" shown as columns of their own, in the order a player reads them.
const STAT_COLUMNS = ["battles", "winrate", "wn8", "damage", "assist", "kills", "survival", "accuracy"];

// The row's own members labelled and written by the label table; `extra` columns follow the figures.
function columnsFor(rows: Row[], skip: string[] = [], extra: Column<Row>[] = []): Column<Row>[] {
  const stats = rows[0] && rows[0].stats && typeof rows[0].stats === "object";
  const statColumns: Column<Row>[] = stats
    ? STAT_COLUMNS.filter((k) => k in (rows[0].stats as Row)).map((k) => ({
        key: "stats." + k,
        label: labelFor(k),
        numeric: true,
        value: (r: Row) => (r.stats as Row | undefined)?.[k],
        render: (r: Row) => {
          const v = (r.stats as Row | undefined)?.[k];
          return k === "wn8" ? <span className={wn8Band(v)}>{formatValue(k, v)}</span> : formatValue(k, v);
        },
      }))
    : [];
  const own = autoColumns(rows, [...skip, "image", "arena_ids"]);
  // Names first, then the figures.
  const lead = own.filter((c) => ["name", "map_display", "tank", "start", "bucket", "hour", "label"].includes(c.key));
  return [...lead, ...statColumns, ...extra, ...own.filter((c) => !lead.includes(c))];
}

function RowsSection({
  title,
  rows,
  onRow,
  skip,
  extra,
}: {
  title?: string;
  rows: Row[];
  onRow?: (r: Row) => void;
  skip?: string[];
  extra?: Column<Row>[];
}) {
  if (!rows.length) return null;
  return (
    <section className="card">
      {title && <h2>{title}</h2>}
      <Table rows={rows} columns={columnsFor(rows, skip, extra)} onRow={onRow} />
      {rows.some((r) => "tier" in r && !((r.tier as number) > 0)) && <p className="muted tier-source">{TIER_SOURCE}</p>}
    </section>
  );
}

function listPage(
  id: string,
  title: string,
  command: string,
  listKey: string,
  options: {
    onRow?: (r: Row, p: PageProps) => void;
    extra?: (p: PageProps) => object;
    empty?: string;
    // A section of the page's own below the rows, whatever the filter lists (given the rows listed).
    after?: (rows: Row[], p: PageProps) => ReactNode;
    // The reference figures the rows are compared with (the panel above them and their columns).
    compare?: "tanks" | "maps";
    // The career's figures shown beside the rows (the lifetime per tank, Tomato's per map).
    career?: "tanks" | "maps";
  } = {},
): PageModule {
  const compare = options.compare;
  const careerKind = options.career;
  function Page(props: PageProps) {
    const answer = useCommand<Row>(command, { filter: props.filter, ...(options.extra ? options.extra(props) : {}) });
    const listed = answer.state === "ok" ? (answer.data?.[listKey] as Row[] | undefined) : undefined;
    // Fixed for the page module, so the hook is called on every drawing or on none.
    const comparison = compare ? useComparison(compare, props) : null;
    const career = careerKind ? useCareerColumns(careerKind) : null;
    return (
      <>
        {comparison && comparison.panel(answer)}
        {career?.note && (
          <p className="muted" id={`${id}-career-note`}>
            {career.note}
          </p>
        )}
        <Show answer={answer} isEmpty={(d) => isEmptyAnswer(d, listKey)} empty={options.empty ?? "Nothing to show for this filter."}>
          {(d) => {
            const rows = (d[listKey] as Row[]) ?? [];
            return (
              <>
                <AnswerView value={d} skip={[listKey]} />
                <RowsSection
                  title={labelOf(listKey)}
                  rows={Array.isArray(rows) ? rows : []}
                  onRow={options.onRow ? (r) => options.onRow!(r, props) : undefined}
                  extra={[...(comparison?.columns ?? []), ...(career?.columns ?? [])]}
                />
              </>
            );
          }}
        </Show>
        {options.after && options.after(Array.isArray(listed) ? listed : [], props)}
      </>
    );
  }
  return { id, title, nav: true, usesFilter: true, Page };
}

export const sessions = listPage("sessions", "Sessions", "sessions", "sessions", {
  empty: "No sessions for this filter yet.",
});
export const tanks = withSources(
  listPage("tanks", "Tanks", "tanks", "tanks", {
    onRow: (r, p) => p.go("tank_history", { tank: String(r.tank_id) }),
    compare: "tanks",
    career: "tanks",
    after: (rows, p) => <TankPointsSection tanks={rows} filter={p.filter} route={p.route} setParams={p.setParams} />,
  }),
  "tanks",
);
export const maps = withSources(
  listPage("maps", "Maps", "maps", "maps", {
    onRow: (r, p) => p.go("heatmap", { heat_map: String(r.map_name) }),
    compare: "maps",
    career: "maps",
    after: (rows, p) => {
      const maps = rows.map((r) => ({ id: String(r.map_name), name: String(r.map_display || r.map_name) }));
      return (
        <>
          <MapPointsSection maps={maps} filter={p.filter} route={p.route} setParams={p.setParams} />
          <MapBenchSection maps={maps} route={p.route} setParams={p.setParams} />
        </>
      );
    },
  }),
  "maps",
);
export const platoons = listPage("platoons", "Platoons", "platoons", "mates", {
  empty: "No platoon battles for this filter.",
  after: (_rows, p) => (
    <>
      <PlatoonPointsSection filter={p.filter} />
      <PlatoonRolesSection filter={p.filter} />
      <LineupSection filter={p.filter} route={p.route} setParams={p.setParams} />
    </>
  ),
});
export const phaseStats = listPage("phase_stats", "Phases", "phase_stats", "phases", {
  empty:
    "No battles with phases for this filter. Phases are recorded in the battles of modes played in phases (such as Frontline and the event modes); your replays of them fill this page.",
});
export const modeProgress = listPage("mode_progress", "Mode progress", "mode_progress", "events");
export const loadouts = listPage("loadouts", "Loadouts", "loadouts", "setups", {
  empty:
    "No loadouts for this filter. A battle's loadout (equipment and consumables) comes from the companion mod, which sends your garage from the game: install it in Settings under \"Companion mod\".",
});

// One tank over time: its figures, its maps and the battle-by-battle series.
function TankHistoryPage({ route, filter, go }: PageProps) {
  const tanksAnswer = useCommand<{ tanks?: Row[] }>("tanks", { filter });
  const list = tanksAnswer.state === "ok" ? tanksAnswer.data?.tanks ?? [] : [];
  const chosen = route.params.tank ?? (filter.tank_id !== undefined ? String(filter.tank_id) : list[0] ? String(list[0].tank_id) : "");
  const history = useCommand<Row>("tank_history", chosen ? { filter, tankId: Number(chosen) } : null);
  if (tanksAnswer.state !== "ok") return <Show answer={tanksAnswer}>{() => null}</Show>;
  if (!chosen) return <Show answer={{ state: "ok", data: null }}>{() => null}</Show>;
  return (
    <>
      <div className="row">
        <TankPicker name="history-tank" tanks={list} chosen={chosen} onChange={(tank) => go("tank_history", { tank })} />
      </div>
      <Show answer={history}>
        {(d) => (
          <>
            <AnswerView value={d} skip={["series", "maps"]} />
            <RowsSection title="Maps" rows={Array.isArray(d.maps) ? (d.maps as Row[]) : []} />
            <RowsSection
              title="Battle by battle"
              rows={Array.isArray(d.series) ? (d.series as Row[]).slice(-200).reverse() : []}
              onRow={(r) => (typeof r.arena_id === "string" ? go("battle", { arena: r.arena_id }) : undefined)}
            />
          </>
        )}
      </Show>
    </>
  );
}
export const tankHistory: PageModule = { id: "tank_history", title: "Tank history", nav: true, usesFilter: true, Page: TankHistoryPage };
