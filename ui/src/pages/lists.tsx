// The statistics pages whose answers are mostly tables: sessions, tanks, maps, platoons, phase
// statistics, mode progress and loadouts. Each lists its rows; the rest of the answer is laid out
// as figures and sections.
import type { ReactNode } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { AnswerView, Show, Table, autoColumns, date, num, pct, labelOf, type Column } from "../ui";
import { MapBenchSection } from "./bench";
import { useComparison } from "./compare";
import { LineupSection, PlatoonRolesSection } from "./lineups";
import { withSources } from "./sources";
import { TankPicker } from "../tankpicker";
import { useCareerColumns } from "./career-share";

type Row = Record<string, unknown>;

function isEmptyAnswer(d: unknown, key: string): boolean {
  const v = (d as Row | null)?.[key];
  return Array.isArray(v) ? v.length === 0 : v === undefined || v === null;
}

// The figures of a row's "stats" shown as columns of their own.
const STAT_COLUMNS: [string, string, (v: unknown) => string][] = [
  ["battles", "Battles", (v) => num(v)],
  ["winrate", "Win rate", (v) => pct(v)],
  ["damage", "Damage", (v) => num(v)],
  ["wn8", "WN8", (v) => num(v)],
  ["kills", "Frags", (v) => num(v, 2)],
  ["survival", "Survival", (v) => pct(v)],
];

// Known columns get their format; the others come as they are. `extra` columns follow the figures.
function columnsFor(rows: Row[], skip: string[] = [], extra: Column<Row>[] = []): Column<Row>[] {
  const stats = rows[0] && rows[0].stats && typeof rows[0].stats === "object";
  const statColumns: Column<Row>[] = stats
    ? STAT_COLUMNS.map(([k, label, f]) => ({
        key: "stats." + k,
        label,
        numeric: true,
        render: (r: Row) => f((r.stats as Row | undefined)?.[k]),
      }))
    : [];
  const own = autoColumns(rows, [...skip, "image", "arena_ids"]).map((c) => {
    const k = c.key;
    if (k === "winrate" || k.endsWith("_rate") || k === "survival")
      return { ...c, render: (r: Row) => pct(r[k]) };
    if (k === "ts" || k === "start" || k === "end" || k === "last_battle") return { ...c, render: (r: Row) => date(r[k]) };
    if (typeof rows[0][k] === "number") return { ...c, render: (r: Row) => num(r[k], Number.isInteger(r[k]) ? 0 : 2) };
    return c;
  });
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
  }),
  "tanks",
);
export const maps = withSources(
  listPage("maps", "Maps", "maps", "maps", {
    onRow: (r, p) => p.go("heatmap", { map: String(r.map_name) }),
    compare: "maps",
    career: "maps",
    after: (rows, p) => (
      <MapBenchSection
        maps={rows.map((r) => ({ id: String(r.map_name), name: String(r.map_display || r.map_name) }))}
        route={p.route}
        setParams={p.setParams}
      />
    ),
  }),
  "maps",
);
export const platoons = listPage("platoons", "Platoons", "platoons", "mates", {
  empty: "No platoon battles for this filter.",
  after: (_rows, p) => (
    <>
      <PlatoonRolesSection filter={p.filter} />
      <LineupSection filter={p.filter} route={p.route} setParams={p.setParams} />
    </>
  ),
});
export const phaseStats = listPage("phase_stats", "Phases", "phase_stats", "phases", {
  empty: "No battles with phases for this filter.",
});
export const modeProgress = listPage("mode_progress", "Mode progress", "mode_progress", "events");
export const loadouts = listPage("loadouts", "Loadouts", "loadouts", "setups", { empty: "No loadouts for this filter." });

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
            <RowsSection title="Battle by battle" rows={Array.isArray(d.series) ? (d.series as Row[]).slice(-200).reverse() : []} />
          </>
        )}
      </Show>
    </>
  );
}
export const tankHistory: PageModule = { id: "tank_history", title: "Tank history", nav: true, usesFilter: true, Page: TankHistoryPage };
