// The marks panel of the battle page and the battle planner: the user's own good or bad marks on a
// battle, on one of its players or on a planner scenario, with reasons and a note; listed newest
// first, changed and deleted in place. A refused save shows the back end's message.
import { useState, type ReactNode } from "react";
import { invoke } from "../api.js";
import { bumpDataVersion, errorText, useCommand } from "./data";
import { ErrorBox, Loading, Show, Table, date, type Column } from "./ui";

export interface FeedbackMark {
  id: number;
  arena_id: string | null;
  account_id: number | null;
  plan: string | null;
  scenario: string | null;
  rating: number;
  reasons: string[];
  note: string | null;
  ts: number;
  updated: number;
  player: string | null;
}

// The reasons a mark may name, with the labels the user picks them by.
export const MARK_REASONS: [string, string][] = [
  ["route", "Route"],
  ["decisions", "Decision-making"],
  ["positioning", "Positioning"],
  ["tank use", "Tank use"],
  ["teamwork", "Teamwork"],
  ["objectives", "Objectives"],
];
const reasonLabel = (r: string) => MARK_REASONS.find(([key]) => key === r)?.[1] ?? r;

// Whom or what a new mark is about: the battle (account none) or a player of it, or a scenario.
export type MarkSubject =
  | { arena_id: string; account_id?: number }
  | { plan: string; scenario: string };

interface Draft {
  id: number | null;
  rating: 1 | -1;
  reasons: string[];
  note: string;
  about: string; // the account id as text, "" for the battle as a whole
}
const blank = (about = ""): Draft => ({ id: null, rating: 1, reasons: [], note: "", about });

export function MarksPanel({
  id,
  title,
  list,
  subject,
  players,
  empty,
  describe,
  children,
}: {
  id: string;
  title: string;
  // The arguments of `feedback_list` for the marks shown.
  list: { arenaId?: string; plan?: string };
  // The subject of a new mark (a player chosen in the form adds account_id to a battle's).
  subject: MarkSubject;
  // The players a battle mark may be about, by account id.
  players?: { account_id: number; name: string }[];
  empty: string;
  // What a listed mark is about, in words.
  describe: (m: FeedbackMark) => string;
  // Shown above the form (the planner's choice of scenario).
  children?: ReactNode;
}) {
  const marks = useCommand<FeedbackMark[]>("feedback_list", list);
  const [draft, setDraft] = useState<Draft>(blank());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const write = async (command: string, args: object) => {
    setBusy(true);
    setError(null);
    try {
      await invoke(command, args);
      setDraft(blank());
      bumpDataVersion();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const save = () => {
    const mark: Record<string, unknown> = { ...subject, rating: draft.rating, reasons: draft.reasons, note: draft.note };
    if (draft.id !== null) mark.id = draft.id;
    if ("arena_id" in subject && draft.about !== "") mark.account_id = Number(draft.about);
    void write("feedback_save", { mark });
  };
  const change = (m: FeedbackMark) => {
    setError(null);
    setDraft({
      id: m.id,
      rating: m.rating > 0 ? 1 : -1,
      reasons: [...m.reasons],
      note: m.note ?? "",
      about: m.account_id === null ? "" : String(m.account_id),
    });
  };
  const toggle = (reason: string, on: boolean) =>
    setDraft((d) => ({ ...d, reasons: on ? [...d.reasons, reason] : d.reasons.filter((r) => r !== reason) }));

  const columns: Column<FeedbackMark>[] = [
    { key: "updated", label: "Written", render: (m) => date(m.updated) },
    { key: "about", label: "About", value: describe, render: describe },
    {
      key: "rating",
      label: "Mark",
      render: (m) => <span className={m.rating > 0 ? "good" : "bad"}>{m.rating > 0 ? "Good" : "Bad"}</span>,
    },
    { key: "reasons", label: "Reasons", value: (m) => m.reasons.join(","), render: (m) => m.reasons.map(reasonLabel).join(", ") || "—" },
    { key: "note", label: "Note", render: (m) => m.note || "—" },
    {
      key: "actions",
      label: "",
      value: () => "",
      render: (m) => (
        <span className="row">
          <button type="button" name="change-mark" disabled={busy} onClick={() => change(m)}>
            Change
          </button>
          <button type="button" name="delete-mark" disabled={busy} onClick={() => void write("feedback_delete", { id: m.id })}>
            Delete
          </button>
        </span>
      ),
    },
  ];

  return (
    <section className="card marks-panel" id={id}>
      <h2>{title}</h2>
      {children}
      <form
        className="mark-form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <div className="row">
          {players && (
            <label>
              About{" "}
              <select
                name="mark-about"
                value={draft.about}
                disabled={draft.id !== null}
                onChange={(e) => setDraft((d) => ({ ...d, about: e.target.value }))}
              >
                <option value="">The battle as a whole</option>
                {players.map((p) => (
                  <option key={p.account_id} value={String(p.account_id)}>
                    {p.name}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label>
            <input
              type="radio"
              name="mark-rating"
              value="good"
              checked={draft.rating === 1}
              onChange={() => setDraft((d) => ({ ...d, rating: 1 }))}
            />{" "}
            Good
          </label>
          <label>
            <input
              type="radio"
              name="mark-rating"
              value="bad"
              checked={draft.rating === -1}
              onChange={() => setDraft((d) => ({ ...d, rating: -1 }))}
            />{" "}
            Bad
          </label>
        </div>
        <div className="row mark-reasons">
          {MARK_REASONS.map(([key, label]) => (
            <label key={key}>
              <input
                type="checkbox"
                name="mark-reason"
                value={key}
                checked={draft.reasons.includes(key)}
                onChange={(e) => toggle(key, e.target.checked)}
              />{" "}
              {label}
            </label>
          ))}
        </div>
        <div className="row">
          <textarea
            name="mark-note"
            rows={2}
            cols={60}
            maxLength={2000}
            placeholder="Note (optional)"
            value={draft.note}
            onChange={(e) => setDraft((d) => ({ ...d, note: e.target.value }))}
          />
        </div>
        <div className="row">
          <button type="submit" name="save-mark" disabled={busy}>
            {draft.id === null ? "Save mark" : "Save changes"}
          </button>
          {draft.id !== null && (
            <button type="button" name="cancel-mark" disabled={busy} onClick={() => setDraft(blank())}>
              Cancel
            </button>
          )}
          <span className="muted">Your own opinion, kept apart from the figures and only on this computer.</span>
        </div>
      </form>
      {busy ? <Loading what="Saving…" /> : error ? <ErrorBox message={error} /> : null}
      <Show answer={marks} isEmpty={(l) => l.length === 0} empty={empty}>
        {(l) => <Table rows={l} columns={columns} rowKey={(m) => m.id} className="marks" />}
      </Show>
    </section>
  );
}
