// Privacy: who the program takes you for and why, which accounts recorded your battles, what it
// keeps from the online services and whether each key is set (`privacy_report`, with its warnings
// and data flows); where a name occurs in all local data (`privacy_find`, plus this window's own
// storage); and the two clean-ups (`privacy_cleanup`), after which the report is asked again.
import { useState, type ReactNode } from "react";
import { invoke } from "../../api.js";
import type { PageModule } from "../page";
import { bumpDataVersion, useCommand } from "../data";
import { day, Empty, num, Show } from "../ui";
import { RunView, useRun } from "./settings-tools";

interface Recorder {
  account_id: number | null;
  name: string | null;
  battles: number;
  first: number | null;
  last: number | null;
}

interface DataFlow {
  what: string;
  from: string;
  why: string;
  to: string;
  kept: string;
}

interface PrivacyReport {
  identity: {
    setting: { account_id: string | null; name: string | null; source: string };
    replay_recorders: Recorder[];
    recorder: { account_id: number | null; name: string | null };
    wargaming: { account_id: number | null; nickname: string | null };
    clan: { tag: unknown; name: unknown; members: number | null } | null;
  };
  keys: { wargaming_app_id: string; tomato_key: string };
  stored: { other_players_in_battles: number; cached_online_answers: number; tomato_battles: number };
  warnings: string[];
  flows: DataFlow[];
}

interface PersonalDataHit {
  where: string;
  rows: number;
  meaning: string;
  examples?: unknown[];
  keys?: string[];
}

interface PersonalDataAnswer {
  found: boolean;
  hits: PersonalDataHit[];
  name: string;
  note: string;
}

// Long sentences in table cells wrap (the tables' cells keep to one line otherwise).
const WRAP = { whiteSpace: "normal" } as const;

const orNone = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : String(v));

function Pair({ label, id, children }: { label: string; id?: string; children: ReactNode }) {
  return (
    <div>
      <dt>{label}</dt>
      <dd id={id}>{children}</dd>
    </div>
  );
}

function Identity({ r }: { r: PrivacyReport }) {
  const { setting, recorder, wargaming, clan } = r.identity;
  return (
    <section className="card" id="privacy-identity">
      <h2>Who Vantrel takes you for</h2>
      <dl className="pairs">
        <Pair label="Your account setting" id="privacy-setting">
          {setting.account_id === null ? "not set" : `${orNone(setting.name)} (${orNone(setting.account_id)})`}
        </Pair>
        <Pair label="Where the setting came from">{setting.source}</Pair>
        <Pair label="The recorder in your game last saw" id="privacy-recorder">
          {recorder.account_id === null && recorder.name === null
            ? "nothing yet"
            : `${orNone(recorder.name)} (${orNone(recorder.account_id)})`}
        </Pair>
        <Pair label="Cached Wargaming profile" id="privacy-wargaming">
          {wargaming.account_id === null && wargaming.nickname === null
            ? "none"
            : `${orNone(wargaming.nickname)} (${orNone(wargaming.account_id)})`}
        </Pair>
        <Pair label="Cached clan" id="privacy-clan">
          {clan === null
            ? "none"
            : `[${orNone(clan.tag)}] ${orNone(clan.name)}` +
              (clan.members === null ? "" : ` · ${num(clan.members)} members`)}
        </Pair>
      </dl>
      <h3>Accounts that recorded your battles</h3>
      {r.identity.replay_recorders.length === 0 ? (
        <Empty>No battles are stored yet.</Empty>
      ) : (
        <div className="table-wrap">
          <table className="data" id="privacy-recorders">
            <thead>
              <tr>
                <th>Player name</th>
                <th>Account ID</th>
                <th className="num">Battles</th>
                <th>First battle</th>
                <th>Last battle</th>
              </tr>
            </thead>
            <tbody>
              {r.identity.replay_recorders.map((row, i) => (
                <tr key={i}>
                  <td>{orNone(row.name)}</td>
                  <td>{orNone(row.account_id)}</td>
                  <td className="num">{num(row.battles)}</td>
                  <td>{day(row.first)}</td>
                  <td>{day(row.last)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function Keeps({ r }: { r: PrivacyReport }) {
  return (
    <section className="card" id="privacy-stored">
      <h2>What Vantrel keeps</h2>
      <dl className="pairs">
        <Pair label="Wargaming application ID" id="privacy-key-wargaming">
          {r.keys.wargaming_app_id}
        </Pair>
        <Pair label="Tomato key" id="privacy-key-tomato">
          {r.keys.tomato_key}
        </Pair>
        <Pair label="Other players in your battles">{num(r.stored.other_players_in_battles)}</Pair>
        <Pair label="Cached online answers">{num(r.stored.cached_online_answers)}</Pair>
        <Pair label="Battles downloaded from Tomato">{num(r.stored.tomato_battles)}</Pair>
      </dl>
      <h3>Warnings</h3>
      {r.warnings.length === 0 ? (
        <Empty>Nothing looks inconsistent.</Empty>
      ) : (
        <ul id="privacy-warnings" className="bad">
          {r.warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Flows({ flows }: { flows: DataFlow[] }) {
  return (
    <section className="card" id="privacy-flows">
      <h2>Where your data goes</h2>
      <div className="table-wrap">
        <table className="data">
          <thead>
            <tr>
              <th>What</th>
              <th>From</th>
              <th>Why</th>
              <th>Where it goes</th>
              <th>How long it stays</th>
            </tr>
          </thead>
          <tbody>
            {flows.map((f, i) => (
              <tr key={i}>
                <td style={WRAP}>{f.what}</td>
                <td style={WRAP}>{f.from}</td>
                <td style={WRAP}>{f.why}</td>
                <td style={WRAP}>{f.to}</td>
                <td style={WRAP}>{f.kept}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

// This window's own storage (preferences kept by the page), searched here as the back end cannot.
function storageHit(name: string): PersonalDataHit {
  const wanted = name.toLowerCase();
  const keys: string[] = [];
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key === null) continue;
      const value = localStorage.getItem(key) ?? "";
      if (key.toLowerCase().includes(wanted) || value.toLowerCase().includes(wanted)) keys.push(key);
    }
  } catch (_) {
    // No storage: nothing found there.
  }
  return { where: "this window's storage (WebView)", rows: keys.length, meaning: "the page's own preferences", keys };
}

function sampleText(sample: unknown): string {
  if (typeof sample === "string") return sample;
  if (!sample || typeof sample !== "object") return String(sample);
  const s = sample as Record<string, unknown>;
  if ("as" in s) return `${orNone(s.file)}: ${orNone(s.recorded_by)}, ${s.as}` + (s.date ? ` (${s.date})` : "");
  const when = typeof s.ts === "number" ? day(s.ts) : "—";
  return `${when} · ${orNone(s.map)} · recorded by ${orNone(s.recorded_by)}` + (s.file ? ` · ${s.file}` : "");
}

function FindResult({ answer }: { answer: PersonalDataAnswer }) {
  const hits = [...answer.hits, storageHit(answer.name)].filter((h) => h.rows > 0);
  return (
    <div id="privacy-find-result" data-state="ready">
      <p id="privacy-find-note" className="muted">
        “{answer.name}”: {answer.note}
      </p>
      {answer.hits
        .filter((h) => h.where === "replays folder (headers)")
        .map((h) => (
          <p key="checked" id="privacy-find-checked">
            {h.meaning}
          </p>
        ))}
      {hits.length === 0 ? (
        <Empty>Found nowhere.</Empty>
      ) : (
        <div className="table-wrap">
          <table className="data" id="privacy-hits">
            <thead>
              <tr>
                <th>Where</th>
                <th className="num">Matches</th>
                <th>What it is</th>
                <th>Examples</th>
              </tr>
            </thead>
            <tbody>
              {hits.map((h, i) => (
                <tr key={i}>
                  <td style={WRAP}>{h.where}</td>
                  <td className="num">{num(h.rows)}</td>
                  <td style={WRAP}>{h.meaning}</td>
                  <td style={WRAP}>
                    {h.examples?.length || h.keys?.length ? (
                      <ul>
                        {(h.examples ?? []).map((e, j) => (
                          <li key={"e" + j}>{sampleText(e)}</li>
                        ))}
                        {(h.keys ?? []).map((k, j) => (
                          <li key={"k" + j}>{k}</li>
                        ))}
                      </ul>
                    ) : (
                      "—"
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function Find() {
  const [typed, setTyped] = useState("");
  const [run, start] = useRun<PersonalDataAnswer>();
  return (
    <section className="card" id="privacy-find">
      <h2>Where does a name come from?</h2>
      <p className="muted">
        Looks for a name in the database, your replays' headers and Vantrel's own files, without sending anything
        anywhere.
      </p>
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          void start(() => invoke<PersonalDataAnswer>("privacy_find", { name: typed }));
        }}
      >
        <label>
          <span>Name</span>
          <input name="privacy_name" value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" />
        </label>
        <button type="submit" id="privacy-find-button" disabled={run.state === "loading" || !typed.trim()}>
          Find
        </button>
      </form>
      <RunView run={run} what="Searching…">
        {(answer) => <FindResult answer={answer} />}
      </RunView>
    </section>
  );
}

// A clean-up removes stored data for good, so each asks once more before it runs.
function Cleanup() {
  const [run, start] = useRun<{ removed: number }>();
  const [asking, setAsking] = useState<"identity" | "online" | null>(null);
  const clean = (what: "identity" | "online") =>
    start(async () => {
      const answer = await invoke<{ removed: number }>("privacy_cleanup", { what });
      // The report and the pages that showed the removed answers ask again.
      bumpDataVersion();
      return answer;
    });
  const confirm = (what: "identity" | "online") =>
    asking === what ? (
      <span className="row confirm" data-confirm={what}>
        <span>Remove it for good?</span>
        <button
          type="button"
          name="confirm-cleanup"
          onClick={() => {
            setAsking(null);
            void clean(what);
          }}
        >
          Remove
        </button>
        <button type="button" className="link" name="cancel-cleanup" onClick={() => setAsking(null)}>
          Cancel
        </button>
      </span>
    ) : null;
  return (
    <section className="card" id="privacy-cleanup">
      <h2>Clean up</h2>
      <p className="muted">Your replays, battles and everything imported from them stay.</p>
      <div className="row">
        <button type="button" id="forget-account" disabled={run.state === "loading"} onClick={() => setAsking("identity")}>
          Forget my account
        </button>
        <span className="muted">The account settings, the stored Wargaming answers and your career snapshots.</span>
        {confirm("identity")}
      </div>
      <div className="row">
        <button type="button" id="forget-online" disabled={run.state === "loading"} onClick={() => setAsking("online")}>
          Forget cached online data
        </button>
        <span className="muted">Every stored online answer, and the cached Wargaming and clan answers.</span>
        {confirm("online")}
      </div>
      <RunView run={run} what="Cleaning up…">
        {(d) => <p id="privacy-cleanup-result">Removed {num(d.removed)} stored item(s).</p>}
      </RunView>
    </section>
  );
}

function PrivacyPage() {
  const report = useCommand<PrivacyReport>("privacy_report", {});
  return (
    <div className="privacy">
      <Show answer={report}>
        {(r) => (
          <div className="grid2">
            <Identity r={r} />
            <Keeps r={r} />
          </div>
        )}
      </Show>
      {report.state === "ok" && <Flows flows={report.data.flows} />}
      <Find />
      <Cleanup />
    </div>
  );
}

export const privacy: PageModule = { id: "privacy", title: "Privacy", nav: true, usesFilter: false, Page: PrivacyPage };
