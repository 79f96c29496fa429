// Settings: the replays folder (through the folder dialog), the region, the replay key, the
// account and the Wargaming application ID; saved with `save_settings`. "Read from game", the
// reference refresh, the career sync, the companion mod, the map geometry test and the model
// diagnostics are run here, beside what the program holds of the game.
import { useRef, useState, type MutableRefObject } from "react";
import { invoke } from "../../api.js";
import type { PageModule } from "../page";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { GameDataCard, ModelDiagnosticsCard } from "./settings-gamedata";
import { Show } from "../ui";
import { ApiShapes, CareerSync, CompanionMod, DatabaseBackup, GeometryTest, ReferenceRefresh } from "./settings-tools";
import { TomatoArchive } from "./settings-tomato";
import { ReferenceReplays } from "./settings-reference";

export interface SettingsAnswer {
  account: { id: number; name: string } | null;
  candidates: string[];
  db_path: string;
  settings: Record<string, string>;
}

export const REGIONS: [string, string][] = [
  ["eu", "Europe"],
  ["na", "North America"],
  ["asia", "Asia"],
];

export async function chooseFolder(start: string): Promise<string | null> {
  const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
    directory: true,
    title: "The folder of your replays",
    defaultPath: start || undefined,
  });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked ?? null;
}

function formValues(answer: SettingsAnswer): Record<string, string> {
  const s = answer.settings;
  return {
    replay_dir: s.replay_dir ?? "",
    // Stored in any case ("NA" from an older build): the list's ids are lower case.
    region: REGIONS.some(([id]) => id === (s.region ?? "").toLowerCase()) ? (s.region as string).toLowerCase() : "eu",
    replay_key: s.replay_key ?? "",
    account_id: s.account_id ?? (answer.account ? String(answer.account.id) : ""),
    wg_app_id: s.wg_app_id ?? "",
    tomato_key: s.tomato_key ?? "",
  };
}

// The account as the user knows it: its name, else its number.
export function accountText(account: { id: number; name: string }): string {
  return account.name ? `${account.name} (${account.id})` : String(account.id);
}

// A credential: typed in, never shown (a password field, not filled in by the browser).
export function CredentialField({
  name,
  label,
  value,
  set,
}: {
  name: string;
  label: string;
  value: string;
  set: (key: string, value: string) => void;
}) {
  return (
    <label>
      <span>{label}</span>
      <input
        name={name}
        type="password"
        className="mono"
        value={value}
        onChange={(e) => set(name, e.target.value)}
        spellCheck={false}
        autoComplete="off"
      />
    </label>
  );
}

// The form's writer of its pending changes, for the tools that must run on saved settings.
export type SaveRef = MutableRefObject<(() => Promise<void>) | null>;

export type SaveStatus = { text: string; error: boolean } | null;

// `status` lives with the page: saving brings new settings, which draw the form anew, and "Saved."
// stays until the next change.
function SettingsForm({
  answer,
  saveRef,
  status,
  setStatus,
}: {
  answer: SettingsAnswer;
  saveRef: SaveRef;
  status: SaveStatus;
  setStatus: (s: SaveStatus) => void;
}) {
  const [values, setValues] = useState<Record<string, string>>(() => formValues(answer));
  const [busy, setBusy] = useState(false);
  const set = (k: string, v: string) => {
    setStatus(null);
    setValues((old) => ({ ...old, [k]: v }));
  };

  // Only what changed is written; nothing changed writes nothing. Throws the back end's text.
  const persist = async (): Promise<boolean> => {
    const changed: Record<string, string> = {};
    const before = formValues(answer);
    for (const [k, v] of Object.entries(values)) if (v !== before[k]) changed[k] = v.trim();
    if (!Object.keys(changed).length) return false;
    await invoke("save_settings", { values: changed });
    bumpDataVersion();
    return true;
  };
  saveRef.current = async () => {
    try {
      if (await persist()) setStatus({ text: "Saved.", error: false });
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
      throw err;
    }
  };

  const save = async () => {
    setBusy(true);
    setStatus(null);
    try {
      await persist();
      setStatus({ text: "Saved.", error: false });
    } catch (err) {
      setStatus({ text: errorText(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="card settings"
      id="settings-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <label>
        <span>Replays folder</span>
        <div className="row">
          <input name="replay_dir" value={values.replay_dir} onChange={(e) => set("replay_dir", e.target.value)} placeholder="not set" />
          <button
            type="button"
            onClick={async () => {
              try {
                const folder = await chooseFolder(values.replay_dir);
                if (folder) set("replay_dir", folder);
              } catch (err) {
                setStatus({ text: errorText(err), error: true });
              }
            }}
          >
            Choose…
          </button>
        </div>
      </label>
      <label>
        <span>Region</span>
        <select name="region" value={values.region} onChange={(e) => set("region", e.target.value)}>
          {REGIONS.map(([id, name]) => (
            <option key={id} value={id}>
              {name}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>Replay key (32 hex digits; empty for the built-in key)</span>
        <input
          name="replay_key"
          className="mono"
          value={values.replay_key}
          onChange={(e) => set("replay_key", e.target.value)}
          spellCheck={false}
          autoComplete="off"
        />
      </label>
      <label>
        <span>Account id{answer.account ? ` (now: ${accountText(answer.account)})` : ""}</span>
        <input name="account_id" value={values.account_id} onChange={(e) => set("account_id", e.target.value)} inputMode="numeric" />
      </label>
      <CredentialField
        name="wg_app_id"
        label="Wargaming application ID (for the vehicle list; from the Wargaming developers' room)"
        value={values.wg_app_id}
        set={set}
      />
      <CredentialField name="tomato_key" label="Tomato API key (for the Tomato archive below)" value={values.tomato_key} set={set} />
      <div className="row">
        <button type="submit" id="save-settings" disabled={busy}>
          Save
        </button>
        {status && (
          <span id="settings-status" className={status.error ? "error" : "muted"}>
            {status.text}
          </span>
        )}
      </div>
      <p className="muted">Database: {answer.db_path}</p>
    </form>
  );
}

function SettingsPage() {
  const answer = useCommand<SettingsAnswer>("get_settings", {});
  const player = useCommand<{ game_version_dir?: string | null }>("detect_player", { replayDir: null });
  const [status, setStatus] = useState<SaveStatus>(null);
  const saveRef: SaveRef = useRef(null);
  const stored: Record<string, string | undefined> = answer.state === "ok" ? answer.data.settings : {};
  // Before the settings have come there is nothing of the user's to save.
  const saveFirst = async () => {
    if (saveRef.current) await saveRef.current();
  };
  return (
    <>
      <Show answer={answer}>{(d) => <SettingsForm key={JSON.stringify(d.settings)} answer={d} saveRef={saveRef} status={status} setStatus={setStatus} />}</Show>
      <GameDataCard clientVersion={player.state === "ok" ? (player.data.game_version_dir ?? null) : null} />
      <ReferenceRefresh saveFirst={saveFirst} updated={stored.reference_updated} outcome={stored.reference_outcome} />
      <CareerSync
        saveFirst={saveFirst}
        // The time of the last success; a database from before outcomes were kept has only career_synced.
        synced={stored.career_sync_outcome ? stored.career_sync_ok : stored.career_synced}
        outcome={stored.career_sync_outcome}
      />
      <TomatoArchive saveFirst={saveFirst} />
      <DatabaseBackup />
      <ApiShapes />
      <CompanionMod saveFirst={saveFirst} />
      <ReferenceReplays />
      <GeometryTest />
      <ModelDiagnosticsCard />
    </>
  );
}

export const settings: PageModule = { id: "settings", title: "Settings", nav: true, usesFilter: false, Page: SettingsPage };
