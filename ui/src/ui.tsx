// Shared pieces of the pages: the loading, empty and error states, figures, tables and formats.
import type { ReactNode } from "react";
import type { Answer } from "./data";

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

export function pct(value: unknown, digits = 2): string {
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
}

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
  return (
    <div className="table-wrap">
      <table className={"data" + (onRow ? " clickable" : "") + (className ? " " + className : "")}>
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key} className={c.numeric ? "num" : undefined}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => (
            <tr key={rowKey ? rowKey(row, i) : i} onClick={onRow ? () => onRow(row) : undefined}>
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

// Columns for rows of an answer not laid out by hand: every scalar member of the first row.
export function autoColumns(rows: object[], skip: string[] = []): Column<any>[] {
  const first = rows[0] as Record<string, unknown> | undefined;
  if (!first) return [];
  return Object.keys(first)
    .filter((k) => {
      const v = first[k];
      if (skip.includes(k)) return false;
      if (Array.isArray(v)) return v.length === 0 || typeof v[0] !== "object";
      return v === null || typeof v !== "object";
    })
    .map((k) => ({ key: k, label: labelOf(k), numeric: typeof first[k] === "number" }));
}

export function labelOf(key: string): string {
  const t = key.replace(/_/g, " ");
  return t.charAt(0).toUpperCase() + t.slice(1);
}

// A whole answer laid out: scalars as figures, lists of rows as tables, objects as sections.
export function AnswerView({ value, depth = 0, skip = [] }: { value: unknown; depth?: number; skip?: string[] }) {
  if (value === null || typeof value !== "object") return <span>{text(value)}</span>;
  if (Array.isArray(value)) {
    if (!value.length) return <span className="muted">none</span>;
    if (value.every((v) => v && typeof v === "object" && !Array.isArray(v))) {
      return <Table rows={value as object[]} columns={autoColumns(value as object[])} />;
    }
    return <span>{text(value)}</span>;
  }
  const entries = Object.entries(value as Record<string, unknown>).filter(([k]) => !skip.includes(k));
  const scalars = entries.filter(([, v]) => v === null || typeof v !== "object" || (Array.isArray(v) && v.every((x) => typeof x !== "object")));
  const nested = entries.filter(([, v]) => !scalars.some(([, s]) => s === v));
  return (
    <div className={"answer depth-" + depth}>
      {scalars.length > 0 && (
        <div className="figures">
          {scalars.map(([k, v]) => (
            <Figure key={k} id={k} label={labelOf(k)} value={text(v)} />
          ))}
        </div>
      )}
      {nested.map(([k, v]) => (
        <section key={k} className="card">
          <h3>{labelOf(k)}</h3>
          <AnswerView value={v} depth={depth + 1} />
        </section>
      ))}
    </div>
  );
}
