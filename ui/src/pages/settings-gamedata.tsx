// Settings' game data: what the program holds of the game (`game_data_info`: the game folder, the
// cached map pictures and armour models, whether the map list and the tank list came from the
// game) beside "Read from game", which is offered only when a game folder is known and after which
// the card asks again; and "Save model diagnostics" for any of the user's tanks.
import { useEffect, useState } from "react";
import { invoke } from "../../api.js";
import { errorText, useCommand } from "../data";
import { SaveDiagnostics } from "../diagnostics";
import { GameDataStatus, useJob } from "../progress";
import { TankPicker, type PickableTank } from "../tankpicker";
import { ErrorBox, Loading, num } from "../ui";

export interface GameDataInfo {
  game_dir: string | null;
  minimaps: number;
  models: number;
  arenas_from_game: boolean;
  vehicles_from_game: string | null;
}

type Info = { state: "loading" } | { state: "ok"; data: GameDataInfo } | { state: "error"; error: string };

export function GameDataCard({ clientVersion }: { clientVersion: string | null }) {
  const job = useJob("gameData");
  const [info, setInfo] = useState<Info>({ state: "loading" });
  const [readAt, setReadAt] = useState<Date | null>(null);
  // Asked at first and again whenever a reading of the game has ended.
  useEffect(() => {
    if (job.running) return;
    let live = true;
    invoke<GameDataInfo>("game_data_info").then(
      (data) => live && setInfo({ state: "ok", data }),
      (err) => live && setInfo({ state: "error", error: errorText(err) }),
    );
    if (job.result !== null && !job.failed) setReadAt(new Date());
    return () => {
      live = false;
    };
  }, [job.running, job.result, job.failed]);

  return (
    <section className="card" id="game-data">
      <h2>Game data</h2>
      <p className="muted">
        Reads the tank and map lists, the minimaps and the armour models from the game installation. Tiers, tank
        names and map names come from these lists.
      </p>
      {info.state === "loading" && <Loading what="Looking at the game data…" />}
      {info.state === "error" && <ErrorBox message={info.error} />}
      {info.state === "ok" && (
        <dl className="pairs" id="game-data-info">
          <div>
            <dt>Game folder</dt>
            <dd data-value="game_dir">
              {info.data.game_dir ?? "Not found: set the replays folder inside the game's folder above."}
            </dd>
          </div>
          <div>
            <dt>Client version</dt>
            <dd data-value="client">{clientVersion ?? "—"}</dd>
          </div>
          <div>
            <dt>Map list</dt>
            <dd data-value="arenas_from_game">{info.data.arenas_from_game ? "Read from the game" : "Not read yet"}</dd>
          </div>
          <div>
            <dt>Tank list from the companion mod</dt>
            <dd data-value="vehicles_from_game">
              {info.data.vehicles_from_game === null
                ? "Not received yet"
                : `Client ${info.data.vehicles_from_game || "of unknown version"}`}
            </dd>
          </div>
          <div>
            <dt>Map pictures</dt>
            <dd data-value="minimaps">{num(info.data.minimaps)}</dd>
          </div>
          <div>
            <dt>Armour models</dt>
            <dd data-value="models">{num(info.data.models)}</dd>
          </div>
          {readAt && (
            <>
              <div>
                <dt>Last read</dt>
                <dd data-value="read_at">{readAt.toLocaleString()}</dd>
              </div>
            </>
          )}
        </dl>
      )}
      <GameDataStatus disabled={info.state === "ok" && !info.data.game_dir} />
    </section>
  );
}

// "Save model diagnostics" for a tank of the user's choice.
export function ModelDiagnosticsCard() {
  const tanks = useCommand<{ tanks?: PickableTank[] }>("tanks", { filter: {} });
  const list = tanks.state === "ok" ? (tanks.data?.tanks ?? []).filter((t) => String(t.tank_id) !== "0") : [];
  const [chosen, setChosen] = useState("");
  const tank = chosen || (list[0] ? String(list[0].tank_id) : "");
  return (
    <section className="card" id="model-diagnostics-card">
      <h2>Model diagnostics</h2>
      <p className="muted">
        Saves an archive of what the program expected and found in the game's files for a tank's armour model and look
        into your Downloads folder, to send with a report of a model that looks wrong.
      </p>
      {tanks.state === "loading" && <Loading what="Loading your tanks…" />}
      {tanks.state === "error" && <ErrorBox message={tanks.error} />}
      {tanks.state === "ok" && !tank && <p className="state empty muted" data-state="empty">No tanks in your battles yet.</p>}
      {tank && (
        <div className="row">
          <TankPicker name="diagnostics-tank" tanks={list} chosen={tank} onChange={setChosen} />
          <SaveDiagnostics tankId={Number(tank)} />
        </div>
      )}
    </section>
  );
}
