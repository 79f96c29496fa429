// "Save diagnostics": the archive of what the program expected and found for a tank's models, for
// the user to send in; its path once written, or the error.
import { useEffect, useState } from "react";
import { invoke } from "../api.js";
import { errorText } from "./data";
import { ErrorBox } from "./ui";

type Saving = { state: "idle" } | { state: "saving" } | { state: "saved"; path: string } | { state: "error"; error: string };

export function SaveDiagnostics({ tankId }: { tankId: number }) {
  const [saving, setSaving] = useState<Saving>({ state: "idle" });
  useEffect(() => setSaving({ state: "idle" }), [tankId]);
  const save = async () => {
    setSaving({ state: "saving" });
    try {
      const path = await invoke<string>("model_diagnostics", { tankId });
      setSaving({ state: "saved", path: String(path) });
    } catch (err) {
      setSaving({ state: "error", error: errorText(err) });
    }
  };
  return (
    <div className="row model-diagnostics" data-state={saving.state}>
      <button onClick={save} disabled={saving.state === "saving"}>
        {saving.state === "saving" ? "Saving diagnostics…" : "Save diagnostics"}
      </button>
      {saving.state === "saved" && <p className="note diagnostics-path">Saved {saving.path}</p>}
      {saving.state === "error" && <ErrorBox message={saving.error} />}
    </div>
  );
}

