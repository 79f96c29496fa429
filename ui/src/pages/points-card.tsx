// The findings card of the Tanks, Maps and Platoons pages (`page_points`): a few tested points on
// the chosen tank, the chosen map or the user's platoon play, each with its numbers and how sure
// it is.
import type { ReactNode } from "react";
import type { PageProps } from "../page";
import { useCommand } from "../data";
import { Show, num } from "../ui";
import { MapPicker, type PickableMap } from "../mappicker";
import { TankPicker, type PickableTank } from "../tankpicker";
import { COACH_CONFIDENCE } from "./overview-coach";

export interface PagePoint {
  tone: "good" | "bad" | "info";
  title: string;
  detail: string;
  confidence: "strong" | "likely" | "weak";
}
export interface PointsCard {
  battles: number | null;
  name: string;
  points: PagePoint[];
  scope: string;
}

function PointList({ points }: { points: PagePoint[] }) {
  return (
    <ol className="coach-findings points-list">
      {points.map((p, i) => (
        <li key={i} className={"coach-finding tone-" + p.tone} data-tone={p.tone}>
          <div className="coach-head">
            <strong className="coach-title">{p.title}</strong>
            <span className="coach-confidence muted" data-confidence={p.confidence}>
              {COACH_CONFIDENCE[p.confidence] ?? p.confidence}
            </span>
          </div>
          {p.detail && <p className="coach-detail">{p.detail}</p>}
        </li>
      ))}
    </ol>
  );
}

function Card({
  id,
  heading,
  args,
  none,
  quiet,
  children,
}: {
  id: string;
  heading: string;
  args: object;
  none: string;
  quiet: string;
  children?: ReactNode;
}) {
  const answer = useCommand<PointsCard>("page_points", args);
  return (
    <section className="card points-card" id={id}>
      <h2>{heading}</h2>
      {children && <div className="row">{children}</div>}
      <Show answer={answer} isEmpty={(d) => !d.battles} empty={none}>
        {(d) => (
          <>
            <p className="muted points-subject">
              {d.name} · {num(d.battles)} {d.battles === 1 ? "battle" : "battles"}
            </p>
            {d.points.length ? <PointList points={d.points} /> : <p className="muted">{quiet}</p>}
          </>
        )}
      </Show>
    </section>
  );
}

const CONFIDENCE_NOTE =
  "Each point says how sure it is: strong or likely when the gap would rarely come from chance alone, weak when it could.";

// The card of one tank of the page's rows (the first listed unless one is chosen).
export function TankPointsSection({ tanks, filter, route, setParams }: { tanks: PickableTank[] } & Pick<PageProps, "filter" | "route" | "setParams">) {
  const chosen = route.params.points_tank ?? (tanks[0] ? String(tanks[0].tank_id) : "");
  const id = Number(chosen);
  // Nothing to choose from until the page lists its tanks.
  if (chosen === "" || !Number.isSafeInteger(id)) return null;
  const args = { scope: "tank", filter, extra: { tank_id: id } };
  return (
    <Card id="tank-points" heading="Findings on a tank" args={args} none="No battles in this tank for this filter." quiet="Nothing stands out in this tank yet.">
      {tanks.length > 0 && <TankPicker name="points-tank" tanks={tanks} chosen={chosen} onChange={(tank) => setParams({ points_tank: tank })} />}
      <span className="muted">{CONFIDENCE_NOTE}</span>
    </Card>
  );
}

// The card of one map of the page's rows (the first listed unless one is chosen).
export function MapPointsSection({ maps, filter, route, setParams }: { maps: PickableMap[] } & Pick<PageProps, "filter" | "route" | "setParams">) {
  const map = route.params.points_map ?? maps[0]?.id ?? "";
  if (!map) return null;
  const args = { scope: "map", filter, extra: { map } };
  return (
    <Card id="map-points" heading="Findings on a map" args={args} none="No battles on this map for this filter." quiet="Nothing stands out on this map yet.">
      {maps.length > 0 && (
        <MapPicker name="points-map" maps={maps} chosen={map} onChange={(m) => setParams({ points_map: m })} />
      )}
      <span className="muted">{CONFIDENCE_NOTE}</span>
    </Card>
  );
}

// The card of the user's platoon play.
export function PlatoonPointsSection({ filter }: Pick<PageProps, "filter">) {
  return (
    <Card
      id="platoon-points"
      heading="Findings on your platoons"
      args={{ scope: "platoon", filter, extra: null }}
      none="No platoon battles for this filter."
      quiet="Nothing stands out in your platoon play yet: duo and trio need 10 battles and 10 solo ones to compare."
    />
  );
}
