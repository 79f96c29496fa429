// The data-source bar: what each source has delivered so far (`sources_info`), with the sentence
// that explains it; a source without data is marked unavailable. Shown above the source choices
// of the overview's "Your numbers" and of the tanks and maps pages.
import { useCommand } from "../data";
import { ErrorBox, Loading, day, num } from "../ui";

export interface SourcesInfo {
  replays: {
    battles: number | null;
    random: number | null;
    with_positions: number | null;
    first: number | null;
    last: number | null;
    recorder: number | null;
    maps: number | null;
    tanks: number | null;
    folder: string | null;
  };
  wargaming: {
    available: boolean;
    battles: number | null;
    synced: number | null;
    tanks: number | null;
    created: number | null;
    first_snapshot: number | null;
  };
  tomato: { available: boolean; battles: number | null; maps: number | null; synced: number | null; archived: boolean };
  account: { id: number; name: string } | null;
  region: string;
}

export type SourceId = "replays" | "wg" | "tomato";

const NAMES: Record<SourceId, string> = { replays: "Replays", wg: "Wargaming", tomato: "Tomato" };

function plural(n: number | null | undefined, one: string, many: string): string {
  const v = n ?? 0;
  return `${num(v)} ${v === 1 ? one : many}`;
}

export function sourceAvailable(info: SourcesInfo, id: SourceId): boolean {
  if (id === "replays") return (info.replays.battles ?? 0) > 0;
  if (id === "wg") return info.wargaming.available;
  return info.tomato.available || info.tomato.archived;
}

// What the chip of a source says in a few words.
export function sourceSummary(info: SourcesInfo, id: SourceId): string {
  if (!sourceAvailable(info, id)) return "no data yet";
  if (id === "replays") return plural(info.replays.battles, "battle", "battles");
  if (id === "wg") return info.wargaming.battles !== null ? plural(info.wargaming.battles, "battle", "battles") : "synced";
  if (info.tomato.battles !== null) return plural(info.tomato.battles, "battle", "battles");
  return info.tomato.archived ? "archive" : "synced";
}

// The sentence that explains what a source holds, or how to get it.
export function sourceSentence(info: SourcesInfo, id: SourceId): string {
  if (id === "replays") {
    const r = info.replays;
    if (!sourceAvailable(info, id)) {
      return r.folder
        ? `No battles imported yet from your replays folder ${r.folder}.`
        : "No battles imported yet: choose your replays folder in Settings.";
    }
    const span = r.first && r.last ? `, ${day(r.first)} – ${day(r.last)}` : "";
    const mod = r.recorder ? `, ${plural(r.recorder, "result", "results")} from the companion mod` : "";
    return (
      `${plural(r.battles, "battle", "battles")} stored (${num(r.random ?? 0)} random, ${num(r.with_positions ?? 0)} with ` +
      `positions) on ${plural(r.maps, "map", "maps")} with ${plural(r.tanks, "tank", "tanks")}${span}${mod}.`
    );
  }
  if (id === "wg") {
    const w = info.wargaming;
    if (!w.available) return "No Wargaming account data yet: set the application ID in Settings and sync your history.";
    const since = w.first_snapshot && w.first_snapshot !== w.synced ? ` Snapshots kept since ${day(w.first_snapshot)}.` : "";
    const created = w.created ? ` Account created ${day(w.created)}.` : "";
    return (
      `The latest account snapshot (${day(w.synced)}) counts ${plural(w.battles, "battle", "battles")} on ` +
      `${plural(w.tanks, "tank", "tanks")}.${since}${created}`
    );
  }
  const t = info.tomato;
  if (!sourceAvailable(info, id)) return "No Tomato figures yet: set the Tomato key in Settings and sync your history.";
  const parts: string[] = [];
  if (t.battles !== null) parts.push(`overall figures of ${plural(t.battles, "battle", "battles")}`);
  if (t.maps !== null) parts.push(`figures of ${plural(t.maps, "map", "maps")}`);
  const fetched = t.synced ? `, fetched ${day(t.synced)}` : "";
  const archive = t.archived ? " The Tomato battle archive is downloaded." : "";
  return parts.length ? `Tomato's ${parts.join(" and ")}${fetched}.${archive}` : `Tomato answers stored${fetched}.${archive}`;
}

// The bar: one chip per source (the chosen ones first in weight), the sentences of the chosen
// sources, and the account and region in force.
export function SourcesBar({ sources, chosen }: { sources: SourceId[]; chosen: SourceId[] }) {
  const answer = useCommand<SourcesInfo>("sources_info", {});
  if (answer.state === "loading") return <Loading what="Checking the data sources…" />;
  if (answer.state === "error") return <ErrorBox message={answer.error} />;
  const info = answer.data;
  const account = info.account
    ? `Account ${info.account.name || info.account.id} · ${info.region.toUpperCase()} server`
    : `No account recognised yet · ${info.region.toUpperCase()} server`;
  return (
    <div className="sources-bar" data-state="ready">
      <div className="row">
        {sources.map((id) => {
          const available = sourceAvailable(info, id);
          return (
            <span
              key={id}
              className={"badge source-chip" + (available ? "" : " unavailable") + (chosen.includes(id) ? " chosen" : "")}
              data-source-chip={id}
              data-available={available}
              title={sourceSentence(info, id)}
            >
              {NAMES[id]}: {available ? sourceSummary(info, id) : "unavailable"}
            </span>
          );
        })}
        <span className="muted" data-sources-account="">
          {account}
        </span>
      </div>
      {chosen.map((id) => (
        <p
          key={id}
          className="muted"
          data-source-sentence={id}
          data-available={sourceAvailable(info, id)}
        >
          {NAMES[id]}: {sourceSentence(info, id)}
        </p>
      ))}
    </div>
  );
}
