// The overview's coach (`coach`): the findings on the filter's battles, ranked by how much they
// matter, each with its numbers, its advice and how sure it is; or the note when there are too few
// battles for a report.
import type { ReactNode } from "react";
import { useCommand } from "../data";
import { Empty, ErrorBox, Loading } from "../ui";

export interface CoachFinding {
  tone: "good" | "bad" | "info";
  area: string;
  title: string;
  detail: string;
  action: string | null;
  confidence: "strong" | "likely" | "weak";
}
export interface CoachReport {
  battles: number;
  findings: CoachFinding[];
  note: string | null;
  winrate?: number | null;
  min_tank_battles?: number;
  min_map_battles?: number;
}

// The area of a finding in words.
export const COACH_AREAS: Record<string, string> = {
  overall: "Trend",
  tanks: "Tanks",
  maps: "Maps",
  platoon: "Platoon",
  habits: "Habits",
  gunnery: "Gunnery",
  survival: "Survival",
};

// How sure a finding is, in words.
export const COACH_CONFIDENCE: Record<string, string> = {
  strong: "Strong evidence",
  likely: "Likely",
  weak: "Weak evidence",
};

function FindingCard({ finding }: { finding: CoachFinding }) {
  return (
    <li className={"coach-finding tone-" + finding.tone} data-tone={finding.tone} data-area={finding.area}>
      <div className="coach-head">
        <span className="badge">{COACH_AREAS[finding.area] ?? finding.area}</span>
        <strong className="coach-title">{finding.title}</strong>
        <span className="coach-confidence muted" data-confidence={finding.confidence}>
          {COACH_CONFIDENCE[finding.confidence] ?? finding.confidence}
        </span>
      </div>
      <p className="coach-detail">{finding.detail}</p>
      {finding.action && <p className="coach-action">→ {finding.action}</p>}
    </li>
  );
}

export function CoachSection({ filter }: { filter: object }) {
  const answer = useCommand<CoachReport>("coach", { filter });
  let body: ReactNode;
  if (answer.state === "loading") body = <Loading what="Reading your battles…" />;
  else if (answer.state === "error") body = <ErrorBox message={answer.error} />;
  else if (!answer.data || answer.data.findings.length === 0)
    body = (
      <Empty>
        <span id="coach-note">{answer.data?.note ?? "Nothing stands out in these battles yet: keep playing and look again."}</span>
      </Empty>
    );
  else
    body = (
      <div data-state="ready">
        <ol className="coach-findings" id="coach-findings">
          {answer.data.findings.map((f, i) => (
            <FindingCard key={i} finding={f} />
          ))}
        </ol>
        {answer.data.note && (
          <p className="muted" id="coach-note">
            {answer.data.note}
          </p>
        )}
      </div>
    );
  return (
    <section className="card" id="coach">
      <h2>Coach</h2>
      {body}
    </section>
  );
}
