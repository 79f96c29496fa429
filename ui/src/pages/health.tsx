// Data health: the replays folder and account in use, and what the database holds (battles with
// positions, shot-by-shot hits, damage rank, replays waiting for a result, unknown tanks, benchmark rows and
// their last refresh, battles left out because their rows cannot be read, …).
import type { PageModule } from "../page";
import { useCommand } from "../data";
import { Show, date } from "../ui";
import { accountText, type SettingsAnswer } from "./settings";

const HEALTH_ROWS: [string, string][] = [
  ["battles", "Battles stored"],
  ["with_positions", "With positions"],
  ["with_shots", "With shot-by-shot hits"],
  ["with_team_rank", "With damage rank in team"],
  ["unfinished", "Replays waiting for a result"],
  ["unknown_tanks", "Tanks missing from the tank list"],
  ["tanks_without_wn8", "Tanks without WN8 values"],
  ["bench_rows", "Benchmark rows (players on the grid)"],
  ["bench_refresh_error", "Last benchmark refresh"],
  ["unreadable_battles", "Battles left out (unreadable rows)"],
  ["newest_battle", "Newest battle"],
  ["sources", "Battles per source"],
  ["files", "Replay files per status"],
  ["parser_version", "Parser version"],
];

// The keys whose value, when set, is a failure to show as one.
const FAILURE_KEYS = new Set(["bench_refresh_error"]);

function healthValue(key: string, value: unknown): string {
  if (key === "bench_refresh_error") return typeof value === "string" && value ? `Failed: ${value}` : "No failure";
  if (value === null || value === undefined) return "—";
  if (key === "newest_battle") return typeof value === "number" && value > 0 ? date(value) : "none";
  if (typeof value === "object") {
    const parts = Object.entries(value as Record<string, unknown>).map(([k, v]) => `${k}: ${v}`);
    return parts.length ? parts.join(", ") : "none";
  }
  return String(value);
}

function HealthPage() {
  const settings = useCommand<SettingsAnswer>("get_settings", {});
  const health = useCommand<Record<string, unknown>>("data_health", {});
  return (
    <div className="grid2">
      <section className="card" id="settings-card">
        <h2>Your setup</h2>
        <Show answer={settings}>
          {(s) => (
            <dl className="pairs">
              <div>
                <dt>Replays folder</dt>
                <dd id="replay-dir" className={s.settings.replay_dir ? undefined : "muted"}>
                  {s.settings.replay_dir || "not set"}
                </dd>
              </div>
              <div>
                <dt>Account</dt>
                <dd id="account" className={s.account ? undefined : "muted"}>
                  {s.account ? accountText(s.account) : "not known yet"}
                </dd>
              </div>
            </dl>
          )}
        </Show>
      </section>
      <section className="card" id="health-card">
        <h2>Data health</h2>
        {health.state === "error" ? (
          <p id="health-error" className="state error" data-state="error">
            {health.error}
          </p>
        ) : (
          <Show answer={health}>
            {(h) => (
              <table id="health" className="data">
                <tbody>
                  {HEALTH_ROWS.map(([key, label]) => {
                    const failed = FAILURE_KEYS.has(key) && typeof h[key] === "string" && h[key] !== "";
                    return (
                      <tr key={key} data-key={key}>
                        <td>{label}</td>
                        <td className={failed ? "error" : undefined} data-failed={failed ? "1" : undefined}>
                          {healthValue(key, h[key])}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </Show>
        )}
      </section>
    </div>
  );
}

export const health: PageModule = { id: "health", title: "Data health", nav: true, usesFilter: false, Page: HealthPage };
