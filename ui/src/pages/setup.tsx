// The first-run setup: find the replays folder (what `detect_player` finds, or the folder dialog),
// confirm the account (typed, or found by name with its battles, win rate and WN8 shown), then run
// the first scan with its progress. Marks "setup_done" in browser
// storage when finished or skipped.
import { useState } from "react";
import { invoke } from "../../api.js";
import type { PageModule, PageProps } from "../page";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { ProgressBar, scanLabel, scanNow, useJob } from "../progress";
import { storage } from "../storage";
import { ErrorBox, Loading, Show, num, pct } from "../ui";
import { replayDate } from "../labels";
import { CredentialField, chooseFolder } from "./settings";
import { obj, overallWinrate, type PlayerProfile } from "./players";

interface Detected {
  account_id?: number;
  name?: string | null;
  region?: string | null;
  server?: string | null;
  last_battle?: number | string | null;
  matching_replays?: number;
  source?: string | null;
  replays: number;
  replay_dir: string;
  game_dir: string | null;
  candidates: string[];
  setup_done: boolean;
}

function finish(go: PageProps["go"]) {
  storage.set("setup_done", "1");
  go("overview", {}, {});
}

// The account whose name is exactly the typed one (else the one equal ignoring letter case).
export function pickAccount(found: unknown, name: string): number | null {
  if (!Array.isArray(found)) return null;
  const rows = found.map(obj).filter((r) => r !== null && typeof r.account_id === "number" && typeof r.nickname === "string");
  const exact = rows.find((r) => r!.nickname === name);
  const loose = rows.find((r) => (r!.nickname as string).toLowerCase() === name.toLowerCase());
  const hit = exact ?? loose;
  return hit ? (hit.account_id as number) : null;
}

// What the found account looks like: its battles, win rate and WN8, and whether Tomato answered.
function AccountCheck({ accountId }: { accountId: number }) {
  const answer = useCommand<PlayerProfile>("player_profile", { accountId });
  return (
    <Show answer={answer}>
      {(p) => {
        const o = obj(p.overall);
        const tomato = p.tomato;
        const failed = tomato ? tomato.errors.find((e) => typeof e === "string") : undefined;
        return (
          <p id="setup-profile">
            <strong>{typeof p.nickname === "string" ? p.nickname : accountId}</strong> · {num(o?.battles)} battles · win rate{" "}
            {pct(overallWinrate(p))} · WN8 {num(p.wn8)} ·{" "}
            {!tomato ? "no Tomato key" : failed ? failed : "Tomato answered"}
          </p>
        );
      }}
    </Show>
  );
}

// The credentials typed in the setup, saved before "Find" asks the online services.
function FindAccount({ onFound, credentials }: { onFound: (id: number) => void; credentials: Record<string, string> }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [checked, setChecked] = useState<number | null>(null);
  const find = async () => {
    const wanted = name.trim();
    setBusy(true);
    setError(null);
    setChecked(null);
    try {
      const typed = Object.fromEntries(Object.entries(credentials).filter(([, v]) => v.trim() !== ""));
      if (Object.keys(typed).length) await invoke("save_settings", { values: typed });
      const id = pickAccount(await invoke<unknown>("player_search", { name: wanted }), wanted);
      if (id === null) {
        setError(`No player is named "${wanted}" on this server.`);
      } else {
        setChecked(id);
        onFound(id);
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div id="setup-find">
      <label>
        <span>Or find it by your player name</span>
        <input name="setup_player_name" value={name} onChange={(e) => setName(e.target.value)} autoComplete="off" />
      </label>
      <button type="button" id="setup-find-button" disabled={busy || !name.trim()} onClick={() => void find()}>
        Find
      </button>
      {busy && <Loading what="Looking the name up…" />}
      {error !== null && <ErrorBox message={error} />}
      {checked !== null && <AccountCheck accountId={checked} />}
    </div>
  );
}

function SetupSteps({ found, go, onFolder }: { found: Detected; go: PageProps["go"]; onFolder: (f: string) => void }) {
  const [step, setStep] = useState<"account" | "scan">("account");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const scan = useJob("scan");
  const [accountId, setAccountId] = useState(found.account_id !== undefined ? String(found.account_id) : "");
  const [credentials, setCredentials] = useState<Record<string, string>>({ wg_app_id: "", tomato_key: "" });
  const setCredential = (key: string, value: string) => setCredentials((old) => ({ ...old, [key]: value }));

  const confirm = async () => {
    setSaving(true);
    setError(null);
    const values: Record<string, string> = { replay_dir: found.replay_dir };
    if (accountId.trim()) values.account_id = accountId.trim();
    if (found.region) values.region = found.region.toLowerCase();
    for (const [k, v] of Object.entries(credentials)) if (v.trim()) values[k] = v.trim();
    try {
      await invoke("save_settings", { values });
      setStep("scan");
      bumpDataVersion();
      await scanNow();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="setup" id="setup">
      <section className="card">
        <h2>1. Your replays</h2>
        <p>
          Folder: <span id="setup-folder" className="mono">{found.replay_dir || "not found"}</span>
        </p>
        <p className="muted" id="setup-replays">
          {found.replays} replay files in it{found.game_dir ? ` · game at ${found.game_dir}` : ""}
        </p>
        <button
          type="button"
          id="setup-choose"
          onClick={async () => {
            try {
              const folder = await chooseFolder(found.replay_dir);
              if (folder) onFolder(folder);
            } catch (err) {
              setError(errorText(err));
            }
          }}
        >
          Choose another folder…
        </button>
      </section>
      <section className="card">
        <h2>2. Your account</h2>
        {found.name ? (
          <p id="setup-account">
            <strong>{found.name}</strong> ({found.account_id}){found.region ? ` · ${found.region}` : ""}
            {found.matching_replays !== undefined ? ` · ${found.matching_replays} replays` : ""}
            {found.last_battle ? ` · last battle ${replayDate(found.last_battle)}` : ""}
          </p>
        ) : (
          <p id="setup-account" className="muted">
            No player found in this folder yet. Type your account id, or leave it empty to have it found from the replays.
          </p>
        )}
        <label>
          <span>Account id</span>
          <input name="setup_account_id" value={accountId} onChange={(e) => setAccountId(e.target.value)} inputMode="numeric" />
        </label>
        <CredentialField
          name="wg_app_id"
          label="Wargaming application ID (needed to find your account by name)"
          value={credentials.wg_app_id}
          set={setCredential}
        />
        <CredentialField
          name="tomato_key"
          label="Tomato API key (optional: for the Tomato archive)"
          value={credentials.tomato_key}
          set={setCredential}
        />
        <FindAccount onFound={(id) => setAccountId(String(id))} credentials={credentials} />
      </section>
      <section className="card">
        <h2>3. First scan</h2>
        {step === "account" ? (
          <button type="button" id="setup-confirm" disabled={saving || !found.replay_dir} onClick={() => void confirm()}>
            Confirm and scan
          </button>
        ) : (
          <>
            <ProgressBar
              id="setup-progress"
              progress={scan.progress}
              label={scan.progress ? scanLabel(scan.progress) : "Starting the scan…"}
            />
            {scan.running && !scan.progress && <Loading what="Scanning…" />}
            {!scan.running && scan.result !== null && (
              <p id="setup-result" className={scan.failed ? "error" : "muted"}>
                {scan.result}
              </p>
            )}
            <button type="button" id="setup-finish" disabled={scan.running} onClick={() => finish(go)}>
              Open the overview
            </button>
          </>
        )}
        {error !== null && <ErrorBox message={error} />}
      </section>
      <p>
        <button type="button" className="link" id="setup-skip" onClick={() => finish(go)}>
          Skip the setup
        </button>
      </p>
    </div>
  );
}

function SetupPage({ go }: PageProps) {
  const [folder, setFolder] = useState<string | null>(null);
  const answer = useCommand<Detected>("detect_player", folder ? { replayDir: folder } : {});
  return <Show answer={answer}>{(d) => <SetupSteps key={d.replay_dir} found={d} go={go} onFolder={setFolder} />}</Show>;
}

export const setup: PageModule = { id: "setup", title: "Welcome to Vantrel", nav: false, usesFilter: false, Page: SetupPage };
