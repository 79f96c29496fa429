// The first-run setup: find the replays folder (what `detect_player` finds, or the folder dialog),
// confirm the account, then run the first scan with its progress. Marks "setup_done" in browser
// storage when finished or skipped.
import { useState } from "react";
import { invoke } from "../../api.js";
import type { PageModule, PageProps } from "../page";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { ProgressBar, scanNow, useJob } from "../progress";
import { storage } from "../storage";
import { ErrorBox, Loading, Show, date } from "../ui";
import { chooseFolder } from "./settings";

interface Detected {
  account_id?: number;
  name?: string | null;
  region?: string | null;
  server?: string | null;
  last_battle?: number | null;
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

function SetupSteps({ found, go, onFolder }: { found: Detected; go: PageProps["go"]; onFolder: (f: string) => void }) {
  const [step, setStep] = useState<"account" | "scan">("account");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const scan = useJob("scan");
  const [accountId, setAccountId] = useState(found.account_id !== undefined ? String(found.account_id) : "");

  const confirm = async () => {
    setSaving(true);
    setError(null);
    const values: Record<string, string> = { replay_dir: found.replay_dir };
    if (accountId.trim()) values.account_id = accountId.trim();
    if (found.region) values.region = found.region;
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
            {found.last_battle ? ` · last battle ${date(found.last_battle)}` : ""}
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
              label={scan.progress ? `Scanning: ${scan.progress.done} of ${scan.progress.total}` : "Starting the scan…"}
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
