// Shared pieces of the pages: the loading, empty and error states, figures, tables and formats.
import { useState, type ReactNode } from "react";
import type { Answer } from "./data";
import { formatValue, isFolded, isHidden, labelFor, ordered, CHOSEN, wn8Band } from "./labels";

export function Loading({ what = "Loading…" }: { what?: string }) {
  return (
    <div className="state loading" data-state="loading">
      <span className="spinner" aria-hidden="true" />
      {what}
    </div>
  );
}

export function ErrorBox({ message }: { message: string }) {
  return (
    <p className="state error" data-state="error" role="alert">
      {message}
    </p>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return (
    <p className="state empty" data-state="empty">
      {children}
    </p>
  );
}

// Renders an answer: its loading state, its error text unchanged, the empty state when `isEmpty`
// holds, or the content.
export function Show<T>({
  answer,
  isEmpty,
  empty = "Nothing to show for this filter.",
  children,
}: {
  answer: Answer<T>;
  isEmpty?: (data: T) => boolean;
  empty?: ReactNode;
  children: (data: T) => ReactNode;
}) {
  if (answer.state === "loading") return <Loading />;
  if (answer.state === "error") return <ErrorBox message={answer.error} />;
  if (answer.data === null || answer.data === undefined || (isEmpty && isEmpty(answer.data))) {
    return <Empty>{empty}</Empty>;
  }
  return <div data-state="ready">{children(answer.data)}</div>;
}

export function num(value: unknown, digits = 0): string {
  if (value === null || value === undefined || value === "") return "—";
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n)) return String(value);
  return n.toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

export function pct(value: unknown, digits = 1): string {
  if (value === null || value === undefined) return "—";
  return num(value, digits) + " %";
}

export function date(seconds: unknown): string {
  if (typeof seconds !== "number" || !seconds) return "—";
  return new Date(seconds * 1000).toLocaleString("en-GB", { dateStyle: "medium", timeStyle: "short" });
}

export function day(seconds: unknown): string {
  if (typeof seconds !== "number" || !seconds) return "—";
  return new Date(seconds * 1000).toLocaleDateString("en-GB", { dateStyle: "medium" });
}

export function duration(seconds: unknown): string {
  if (typeof seconds !== "number") return "—";
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// Any value as plain text (objects as their compact JSON), for tables of answers.
export function text(value: unknown): string {
  if (value === null || value === undefined) return "—";
  if (typeof value === "number") return Number.isInteger(value) ? num(value) : num(value, 2);
  if (typeof value === "boolean") return value ? "yes" : "no";
  if (typeof value === "string") return value;
  if (Array.isArray(value)) return value.map(text).join(", ");
  return JSON.stringify(value);
}

export function Figure({
  label,
  value,
  sub,
  id,
  trend,
}: {
  label: string;
  value: ReactNode;
  sub?: ReactNode;
  id?: string;
  trend?: "up" | "down" | null;
}) {
  return (
    <div className="figure" data-figure={id}>
      <div className="figure-label">{label}</div>
      <div className={"figure-value" + (trend ? " " + trend : "")} data-value={id}>
        {value}
      </div>
      {sub !== undefined && <div className="figure-sub">{sub}</div>}
    </div>
  );
}

export interface Column<R> {
  key: string;
  label: string;
  render?: (row: R) => ReactNode;
  numeric?: boolean;
  // What the column sorts by (by default the row's member of the column's key, "a.b" a path).
  value?: (row: R) => unknown;
}

function memberOf(row: unknown, key: string): unknown {
  let v: unknown = row;
  for (const part of key.split(".")) v = v && typeof v === "object" ? (v as Record<string, unknown>)[part] : undefined;
  return v;
}

// Unknown values sort last whichever the direction.
function compareValues(a: unknown, b: unknown): number {
  const none = (v: unknown) => v === null || v === undefined || v === "";
  if (none(a) || none(b)) return none(a) === none(b) ? 0 : none(a) ? 1 : -1;
  if (typeof a === "number" && typeof b === "number") return a - b;
  return String(a).localeCompare(String(b));
}

// A table whose headers sort it (again: the other way) and whose rows, when they open something,
// are reached with Tab and opened with Enter as with a click.
export function Table<R>({
  rows,
  columns,
  onRow,
  rowKey,
  className,
}: {
  rows: R[];
  columns: Column<R>[];
  onRow?: (row: R) => void;
  rowKey?: (row: R, i: number) => string | number;
  className?: string;
}) {
  const [sort, setSort] = useState<{ key: string; down: boolean } | null>(null);
  const column = sort ? columns.find((c) => c.key === sort.key) : undefined;
  const shown =
    sort && column
      ? rows
          .map((row, i) => ({ row, i }))
          .sort((x, y) => {
            const get = column.value ?? ((r: R) => memberOf(r, column.key));
            const a = get(x.row),
              b = get(y.row);
            const none = (v: unknown) => v === null || v === undefined || v === "";
            if (none(a) || none(b)) return compareValues(a, b);
            return (sort.down ? -1 : 1) * compareValues(a, b) || x.i - y.i;
          })
      : rows.map((row, i) => ({ row, i }));
  const toggle = (key: string, numeric?: boolean) =>
    setSort((old) => (old && old.key === key ? { key, down: !old.down } : { key, down: numeric === true }));
  return (
    <div className="table-wrap">
      <table className={"data" + (onRow ? " clickable" : "") + (className ? " " + className : "")}>
        <thead>
          <tr>
            {columns.map((c) => (
              <th
                key={c.key}
                className={(c.numeric ? "num " : "") + "sortable"}
                aria-sort={sort?.key === c.key ? (sort.down ? "descending" : "ascending") : undefined}
                onClick={() => toggle(c.key, c.numeric)}
                title="Sort by this column"
              >
                {c.label}
                {sort?.key === c.key ? (sort.down ? " ▾" : " ▴") : ""}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.map(({ row, i }) => (
            <tr
              key={rowKey ? rowKey(row, i) : i}
              onClick={onRow ? () => onRow(row) : undefined}
              tabIndex={onRow ? 0 : undefined}
              onKeyDown={
                onRow
                  ? (e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        onRow(row);
                      }
                    }
                  : undefined
              }
            >
              {columns.map((c) => (
                <td key={c.key} className={c.numeric ? "num" : undefined}>
                  {c.render ? c.render(row) : text((row as Record<string, unknown>)[c.key])}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// Columns for rows of an answer not laid out by hand: every scalar member of the first row that
// a player reads (no ids), labelled and written as the label table says.
export function autoColumns(rows: object[], skip: string[] = []): Column<any>[] {
  const first = rows[0] as Record<string, unknown> | undefined;
  if (!first) return [];
  const keys = Object.keys(first).filter((k) => {
    const v = first[k];
    if (skip.includes(k) || isHidden(k) || isFolded(k)) return false;
    if (Array.isArray(v)) return v.length === 0 || typeof v[0] !== "object";
    return v === null || typeof v !== "object";
  });
  return ordered(keys).map((k) => ({
    key: k,
    label: labelFor(k),
    numeric: typeof first[k] === "number",
    render: (r: Record<string, unknown>) => formatValue(k, r[k]),
  }));
}

export function labelOf(key: string): string {
  return labelFor(key);
}

// One figure of an answer: its label, its value as the table writes it, the win rate with its
// interval and WN8 in its colour band.
function AnswerFigure({ k, v, all }: { k: string; v: unknown; all: Record<string, unknown> }) {
  const interval =
    k === "winrate" && typeof all.winrate_lo === "number" && typeof all.winrate_hi === "number"
      ? `95 %: ${formatValue("winrate_lo", all.winrate_lo)} to ${formatValue("winrate_hi", all.winrate_hi)}`
      : undefined;
  const value = k === "wn8" ? <span className={wn8Band(v)}>{formatValue(k, v)}</span> : formatValue(k, v);
  return <Figure id={k} label={labelFor(k)} value={value} sub={interval} />;
}

// A whole answer laid out: the chosen figures first in their order, the other scalars behind
// "More", lists of rows as tables, objects as sections.
export function AnswerView({ value, depth = 0, skip = [] }: { value: unknown; depth?: number; skip?: string[] }) {
  if (value === null || typeof value !== "object") return <span>{text(value)}</span>;
  if (Array.isArray(value)) {
    if (!value.length) return <span className="muted">none</span>;
    if (value.every((v) => v && typeof v === "object" && !Array.isArray(v))) {
      return <Table rows={value as object[]} columns={autoColumns(value as object[])} />;
    }
    return <span>{text(value)}</span>;
  }
  const all = value as Record<string, unknown>;
  const entries = Object.entries(all).filter(([k]) => !skip.includes(k) && !isHidden(k) && !isFolded(k));
  const isScalar = (v: unknown) => v === null || typeof v !== "object" || (Array.isArray(v) && v.every((x) => typeof x !== "object"));
  const scalarKeys = ordered(entries.filter(([, v]) => isScalar(v)).map(([k]) => k));
  const nested = entries.filter(([, v]) => !isScalar(v));
  // Where the answer has none of the chosen figures, all of its figures are shown.
  const hasChosen = scalarKeys.some((k) => CHOSEN.includes(k));
  const first = hasChosen ? scalarKeys.filter((k) => CHOSEN.includes(k)) : scalarKeys;
  const more = hasChosen ? scalarKeys.filter((k) => !CHOSEN.includes(k)) : [];
  return (
    <div className={"answer depth-" + depth}>
      {first.length > 0 && (
        <div className="figures">
          {first.map((k) => (
            <AnswerFigure key={k} k={k} v={all[k]} all={all} />
          ))}
        </div>
      )}
      {more.length > 0 && (
        <details className="more">
          <summary>More</summary>
          <div className="figures">
            {more.map((k) => (
              <AnswerFigure key={k} k={k} v={all[k]} all={all} />
            ))}
          </div>
        </details>
      )}
      {nested.map(([k, v]) => (
        <section key={k} className="card">
          <h3>{labelFor(k)}</h3>
          <AnswerView value={v} depth={depth + 1} />
        </section>
      ))}
    </div>
  );
}
