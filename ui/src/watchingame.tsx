// "Watch in game": starts the game client (under Wine or Proton on Linux) on the battle's replay
// and says that it did, or shows the back end's message.
import { useState } from "react";
import { invoke } from "../api.js";
import { errorText } from "./data";

type State = { kind: "idle" } | { kind: "starting" } | { kind: "started" } | { kind: "error"; error: string };

export function WatchInGame({ arena }: { arena: string }) {
  const [state, setState] = useState<State>({ kind: "idle" });
  const start = async () => {
    setState({ kind: "starting" });
    try {
      await invoke("open_replay_in_game", { arenaId: arena });
      setState({ kind: "started" });
    } catch (err) {
      setState({ kind: "error", error: errorText(err) });
    }
  };
  return (
    <span className="watch-in-game" id="watch-in-game" data-state={state.kind === "error" ? "error" : state.kind}>
      <button type="button" id="watch-in-game-button" disabled={state.kind === "starting"} onClick={() => void start()}>
        {state.kind === "starting" ? "Starting the game…" : "Watch in game"}
      </button>
      {state.kind === "started" && (
        <span className="muted" id="watch-in-game-result">
          The game is starting with this replay.
        </span>
      )}
      {state.kind === "error" && (
        <span className="error" id="watch-in-game-result" role="alert">
          {state.error}
        </span>
      )}
    </span>
  );
}
