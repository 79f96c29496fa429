// Marks and goals: each tank's gun marks (percentage, marks held, the next threshold, the trend
// over its last ten battles and the battles it may still take), one tank's mark history as a
// chart, and the user's goals with their progress and an editor that saves the whole list.
import { useMemo, useState, useSyncExternalStore, type FormEvent } from "react";
import type { PageModule, PageProps } from "../page";
import { invoke } from "../../api.js";
import { errorText, useCommand, type Answer } from "../data";
import { Chart } from "../chart";
import { ErrorBox, Show, Table, date, day, num, type Column } from "../ui";
import { TankPicker } from "../tankpicker";

interface MarkTank {
  tank_id: number;
  name: string;
  tier: number;
  type: string;
  marks: number;
  pct: number;
  next: number;
  to_next: number;
  trend10: number;
  per_battle: number;
  eta_battles: number | null;
  moe_avg: number;
  battles: number;
  last_played: number;
}

interface MarkPoint {
  ts: number;
  pct: number;
  marks: number;
  moe_avg: number;
  damage: number;
  assist: number;
  combined: number;
  map: string;
  win: boolean;
}

interface MarkHistory {
  tank_id: number;
  name: string | null;
  points: MarkPoint[];
}

interface GoalProgress {
  id: string;
  metric: string;
  target: number;
  current: number;
  progress: number;
  done: boolean;
  ended?: boolean;
  on_track?: boolean;
  label: string | null;
  tank: string | null;
  marks?: number;
  battles_goal?: number | null;
  battles_played?: number;
  remaining_battles?: number | null;
  needed_winrate?: number | null;
}

interface GoalsAnswer {
  goals: GoalProgress[];
  raw: unknown;
}

// Bumped after every save of the goal list, so that each view of the goals asks again.
let goalsRevision = 0;
const goalsListeners = new Set<() => void>();
function goalsSaved(): void {
  goalsRevision += 1;
  for (const l of goalsListeners) l();
}
function useGoals(): Answer<GoalsAnswer> {
  const revision = useSyncExternalStore(
    (l) => {
      goalsListeners.add(l);
      return () => goalsListeners.delete(l);
    },
    () => goalsRevision,
  );
  return useCommand<GoalsAnswer>("goals", { _saved: revision });
}

const CLASS_NAMES: Record<string, string> = {
  lightTank: "Light tank",
  mediumTank: "Medium tank",
  heavyTank: "Heavy tank",
  "AT-SPG": "Tank destroyer",
  SPG: "Artillery",
};

function stars(marks: number): string {
  const held = Math.max(0, Math.min(3, marks));
  return "★".repeat(held) + "☆".repeat(3 - held);
}

function signed(value: number, digits: number): string {
  return (value > 0 ? "+" : "") + num(value, digits);
}

const MARK_COLUMNS: Column<MarkTank>[] = [
  { key: "name", label: "Tank" },
  { key: "tier", label: "Tier", numeric: true, render: (t) => (t.tier > 0 ? String(t.tier) : "—") },
  { key: "type", label: "Class", render: (t) => CLASS_NAMES[t.type] ?? (t.type || "—") },
  { key: "marks", label: "Marks", numeric: true, render: (t) => <span title={`${t.marks} of 3`}>{stars(t.marks)}</span> },
  { key: "pct", label: "Mark %", numeric: true, render: (t) => num(t.pct, 0) + " %" },
  { key: "next", label: "Next at", numeric: true, render: (t) => (t.marks >= 3 ? "—" : num(t.next, 0) + " %") },
  { key: "to_next", label: "To go", numeric: true, render: (t) => (t.marks >= 3 ? "—" : num(t.to_next, 0) + " pts") },
  { key: "trend10", label: "Last 10 battles", numeric: true, render: (t) => signed(t.trend10, 0) + " pts" },
  { key: "per_battle", label: "Per battle", numeric: true, render: (t) => signed(t.per_battle, 2) + " pts" },
  { key: "eta_battles", label: "Battles to next mark", numeric: true, render: (t) => (t.eta_battles === null ? "—" : num(t.eta_battles, 0)) },
  { key: "moe_avg", label: "Damage average", numeric: true, render: (t) => num(t.moe_avg, 0) },
  { key: "battles", label: "Battles", numeric: true },
  { key: "last_played", label: "Last played", numeric: true, render: (t) => day(t.last_played) },
];

// The tank's mark percentage battle by battle, with the thresholds of the three marks.
function MarkHistoryChart({ history }: { history: MarkHistory }) {
  const option = useMemo(() => {
    const points = history.points;
    return {
      tooltip: { trigger: "axis" },
      legend: { top: 0, data: ["Mark %"] },
      grid: { left: 60, right: 90, top: 36, bottom: 50 },
      xAxis: {
        type: "category",
        name: "Battle",
        nameLocation: "middle",
        nameGap: 30,
        data: points.map((p) => date(p.ts)),
      },
      yAxis: { type: "value", name: "Mark %", min: 0, max: 100, nameLocation: "middle", nameGap: 40 },
      series: [
        {
          name: "Mark %",
          type: "line",
          showSymbol: points.length < 60,
          data: points.map((p) => p.pct),
          markLine: {
            symbol: "none",
            silent: true,
            lineStyle: { type: "dashed" },
            label: { formatter: "{b}", position: "end" },
            data: [
              { name: "1 mark 65 %", yAxis: 65 },
              { name: "2 marks 85 %", yAxis: 85 },
              { name: "3 marks 95 %", yAxis: 95 },
            ],
          },
        },
      ],
    };
  }, [history]);
  return <Chart option={option} height={300} id="mark-history" />;
}

function MarkHistorySection({ tanks, chosen, onChoose }: { tanks: MarkTank[]; chosen: string; onChoose: (tank: string) => void }) {
  const history = useCommand<MarkHistory>("mark_history", chosen ? { tankId: Number(chosen) } : null);
  return (
    <section className="card" id="mark-history">
      <h2>Mark history</h2>
      <div className="row">
        <TankPicker name="marks-tank" tanks={tanks} chosen={chosen} onChange={onChoose} />
      </div>
      <Show
        answer={history}
        isEmpty={(h) => h.points.length === 0}
        empty="No random battle of this tank carries a mark percentage."
      >
        {(h) => (
          <>
            <p className="muted">
              {h.name ?? "This tank"}: {h.points.length} random {h.points.length === 1 ? "battle" : "battles"} with a mark
              percentage, the latest at {num(h.points[h.points.length - 1].pct, 0)} %.
            </p>
            <MarkHistoryChart history={h} />
          </>
        )}
      </Show>
    </section>
  );
}

// Each metric with its name and the target the editor offers first.
const METRICS: [string, string, number][] = [
  ["winrate", "Win rate", 55],
  ["wn8", "WN8", 2000],
  ["damage", "Average damage", 2500],
  ["survival", "Survival", 40],
  ["battles", "Battles played", 100],
  ["mark", "Marks of excellence", 3],
];

function metricName(metric: string): string {
  return METRICS.find(([k]) => k === metric)?.[1] ?? metric;
}

// A metric's value as the goal list writes it.
function metricValue(metric: string, value: number): string {
  if (metric === "winrate" || metric === "survival") return num(value, 1) + " %";
  if (metric === "mark") return num(value, 0) + " %";
  return num(value, 0);
}

function goalTitle(g: GoalProgress): string {
  if (g.label) return g.label;
  if (g.metric === "battles") return `Play ${num(g.target, 0)} battles`;
  if (g.metric === "mark") return `${num(g.target, 0)} ${g.target === 1 ? "mark" : "marks"} of excellence`;
  return `${metricName(g.metric)} of ${metricValue(g.metric, g.target)}`;
}

function goalStatus(g: GoalProgress): { text: string; className: string } {
  if (g.done) return { text: "Done", className: "good" };
  if (g.ended) return { text: "Missed", className: "bad" };
  if (g.metric === "mark" || g.metric === "battles") return { text: "Under way", className: "muted" };
  return g.on_track ? { text: "On track", className: "good" } : { text: "Behind", className: "bad" };
}

function GoalCard({ goal, onDelete, busy = false }: { goal: GoalProgress; onDelete?: () => void; busy?: boolean }) {
  const status = goalStatus(goal);
  const details: string[] = [];
  if (goal.metric === "mark") {
    details.push(`now ${stars(goal.marks ?? 0)} at ${num(goal.current, 0)} %`);
  } else if (goal.metric === "battles") {
    details.push(`${num(goal.current, 0)} of ${num(goal.target, 0)} battles played`);
  } else {
    details.push(`now ${metricValue(goal.metric, goal.current)} over ${num(goal.battles_played ?? 0, 0)} battles`);
  }
  if (goal.battles_goal !== undefined && goal.battles_goal !== null) {
    details.push(`${num(goal.remaining_battles ?? 0, 0)} of ${num(goal.battles_goal, 0)} battles left`);
  }
  if (goal.needed_winrate !== undefined && goal.needed_winrate !== null) {
    details.push(`needs ${num(goal.needed_winrate, 1)} % wins in the battles left`);
  }
  return (
    <div className="figure goal" data-goal={goal.id}>
      <div className="row" style={{ justifyContent: "space-between" }}>
        <div className="figure-label">
          {goalTitle(goal)}
          {goal.tank ? ` · ${goal.tank}` : goal.metric === "mark" ? " · no tank" : ""}
        </div>
        <span className={"badge " + status.className} data-status>
          {status.text}
        </span>
      </div>
      <div className="figure-value" data-progress>
        {num(goal.progress, 0)} %
      </div>
      <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(goal.progress)}>
        <div className="progress-fill" style={{ width: `${Math.max(0, Math.min(100, goal.progress))}%` }} />
      </div>
      <div className="figure-sub">{details.join(" · ")}</div>
      {onDelete && (
        <div className="row" style={{ marginTop: 6 }}>
          <button type="button" onClick={onDelete} disabled={busy} data-delete-goal={goal.id}>
            Remove
          </button>
        </div>
      )}
    </div>
  );
}

// Local midnight of a "YYYY-MM-DD" day, in Unix seconds (the day after it with `after`).
function dayStart(value: string, after = false): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + (after ? 1 : 0));
  return Math.floor(d.getTime() / 1000);
}

function todayText(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function GoalEditor({ tanks, onAdd, busy }: { tanks: MarkTank[]; onAdd: (goal: Record<string, unknown>) => void; busy: boolean }) {
  const [metric, setMetric] = useState("winrate");
  const [target, setTarget] = useState("55");
  const [tank, setTank] = useState("");
  const [span, setSpan] = useState("");
  const [from, setFrom] = useState(todayText());
  const [until, setUntil] = useState("");
  const [label, setLabel] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const mark = metric === "mark";
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const value = Number(target);
    if (target.trim() === "" || !Number.isFinite(value)) return setProblem("The target is a number.");
    if (mark && ![1, 2, 3].includes(value)) return setProblem("The marks wanted are 1, 2 or 3.");
    if ((metric === "winrate" || metric === "survival") && (value < 0 || value > 100)) {
      return setProblem("A rate is a percentage from 0 to 100.");
    }
    if (mark && !tank) return setProblem("A marks goal is about one tank: choose it.");
    const battles = span.trim() === "" ? null : Number(span);
    if (battles !== null && (!Number.isInteger(battles) || battles < 1)) return setProblem("The number of battles is a whole number above 0.");
    const since = from ? dayStart(from) : Math.floor(Date.now() / 1000);
    if (since === null) return setProblem("The start is a day.");
    const end = until ? dayStart(until, true) : null;
    if (end !== null && end <= since) return setProblem("The goal ends after it starts.");
    setProblem(null);
    const goal: Record<string, unknown> = { id: "goal-" + Date.now().toString(36), metric, target: value, since };
    if (tank) goal.tank_id = Number(tank);
    if (!mark && battles !== null) goal.battles = battles;
    if (!mark && end !== null) goal.until = end;
    if (label.trim()) goal.label = label.trim();
    onAdd(goal);
    setLabel("");
  };
  return (
    <form className="row" id="goal-editor" onSubmit={submit}>
      <label>
        Goal{" "}
        <select
          name="goal-metric"
          value={metric}
          onChange={(e) => {
            setMetric(e.target.value);
            setTarget(String(METRICS.find(([k]) => k === e.target.value)?.[2] ?? ""));
          }}
        >
          {METRICS.map(([k, l]) => (
            <option key={k} value={k}>
              {l}
            </option>
          ))}
        </select>
      </label>
      <label>
        {mark ? "Marks wanted" : "Target"}{" "}
        <input name="goal-target" type="number" step="any" value={target} onChange={(e) => setTarget(e.target.value)} style={{ width: 80 }} />
      </label>
      <label>
        Tank{" "}
        <select name="goal-tank" value={tank} onChange={(e) => setTank(e.target.value)}>
          <option value="">{mark ? "Choose a tank" : "Every tank"}</option>
          {tanks.map((t) => (
            <option key={t.tank_id} value={String(t.tank_id)}>
              {t.name}
            </option>
          ))}
        </select>
      </label>
      {!mark && (
        <>
          <label>
            Over battles{" "}
            <input name="goal-battles" type="number" min={1} step={1} placeholder="any" value={span} onChange={(e) => setSpan(e.target.value)} style={{ width: 70 }} />
          </label>
          <label>
            From <input name="goal-since" type="date" value={from} onChange={(e) => setFrom(e.target.value)} />
          </label>
          <label>
            Until <input name="goal-until" type="date" value={until} onChange={(e) => setUntil(e.target.value)} />
          </label>
        </>
      )}
      <label>
        Name <input name="goal-label" type="text" placeholder="optional" value={label} onChange={(e) => setLabel(e.target.value)} />
      </label>
      <button type="submit" id="add-goal" disabled={busy}>
        Add goal
      </button>
      {problem && <ErrorBox message={problem} />}
    </form>
  );
}

function GoalsSection({ tanks }: { tanks: MarkTank[] }) {
  const answer = useGoals();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const list = answer.state === "ok" && Array.isArray(answer.data.raw) ? (answer.data.raw as Record<string, unknown>[]) : [];
  const save = (goals: unknown[]) => {
    setBusy(true);
    invoke("save_goals", { goals }).then(
      () => {
        setBusy(false);
        setFailure(null);
        goalsSaved();
      },
      (err: unknown) => {
        setBusy(false);
        setFailure(errorText(err));
      },
    );
  };
  return (
    <section className="card" id="goals">
      <h2>Goals</h2>
      <p className="muted">
        A goal counts the random battles from its start on; a marks goal follows its tank's marks whenever they came.
      </p>
      <GoalEditor tanks={tanks} busy={busy || answer.state !== "ok"} onAdd={(g) => save([...list, g])} />
      {failure && <ErrorBox message={failure} />}
      <Show answer={answer} isEmpty={(d) => d.goals.length === 0} empty="No goals yet: add one above.">
        {(d) => {
          const open = d.goals.filter((g) => !g.done && !g.ended);
          const closed = d.goals.filter((g) => g.done || g.ended);
          const remove = (id: string) => save(list.filter((g) => g.id !== id));
          return (
            <>
              {open.length > 0 && (
                <>
                  <h3>Active</h3>
                  <div className="figures goals-active">
                    {open.map((g) => (
                      <GoalCard key={g.id} goal={g} busy={busy} onDelete={() => remove(g.id)} />
                    ))}
                  </div>
                </>
              )}
              {closed.length > 0 && (
                <>
                  <h3>Done and ended</h3>
                  <div className="figures goals-closed">
                    {closed.map((g) => (
                      <GoalCard key={g.id} goal={g} busy={busy} onDelete={() => remove(g.id)} />
                    ))}
                  </div>
                </>
              )}
            </>
          );
        }}
      </Show>
    </section>
  );
}

// The overview's list of the goals neither done nor ended (nothing while there are none).
export function ActiveGoals() {
  const answer = useGoals();
  if (answer.state === "loading") return null;
  if (answer.state === "error") return <ErrorBox message={answer.error} />;
  const open = answer.data.goals.filter((g) => !g.done && !g.ended);
  if (!open.length) return null;
  return (
    <section className="card" id="active-goals">
      <h2>Goals under way</h2>
      <div className="figures">
        {open.map((g) => (
          <GoalCard key={g.id} goal={g} />
        ))}
      </div>
      <a href="#/marks">All goals on Marks and goals</a>
    </section>
  );
}

function MarksPage({ route, filter, setParams }: PageProps) {
  const answer = useCommand<{ tanks: MarkTank[] }>("marks", { filter });
  const tanks = answer.state === "ok" ? answer.data.tanks : [];
  const chosen = route.params.tank ?? (tanks[0] ? String(tanks[0].tank_id) : "");
  return (
    <>
      <section className="card" id="marks-list">
        <h2>Marks of excellence</h2>
        <Show
          answer={answer}
          isEmpty={(d) => d.tanks.length === 0}
          empty="No random battle with a mark percentage for this filter. The game records a tank's gun-mark percentage in the replays of random battles."
        >
          {(d) => (
            <>
              <p className="muted">
                The percentage after each tank's latest random battle, whatever the period chosen; the trend and the
                estimate come from its last ten.
              </p>
              <Table
                rows={d.tanks}
                columns={MARK_COLUMNS}
                rowKey={(t) => t.tank_id}
                onRow={(t) => setParams({ tank: String(t.tank_id) })}
              />
            </>
          )}
        </Show>
      </section>
      {chosen && <MarkHistorySection tanks={tanks} chosen={chosen} onChoose={(tank) => setParams({ tank })} />}
      <GoalsSection tanks={tanks} />
    </>
  );
}

export const marks: PageModule = { id: "marks", title: "Marks and goals", nav: true, usesFilter: true, Page: MarksPage };
