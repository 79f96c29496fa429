// The armour model of a tank: its parts in 3D on the hull, coloured by armour thickness, or the
// tank as it looks in the game (its textured parts, switched with the armour view), with a table
// of the parts and the back end's notes. Without a chosen tank, the first of the player's tanks
// (most battles first) that the game has a model for is shown. Where a model or look cannot be
// read, "Save diagnostics" writes the model diagnostics archive into Downloads and shows its path.
import { useEffect, useRef, useState } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand, errorText } from "../data";
import { Show, Table, num, type Column } from "../ui";
import type { ArmourModel, ArmourPart, ArmourView, TankLook } from "../armour3d";
import { SaveDiagnostics } from "../diagnostics";
import { TankPicker } from "../tankpicker";

type Row = Record<string, unknown>;
type Lib = typeof import("../armour3d");
let loading: Promise<Lib> | null = null;
function loadView(): Promise<Lib> {
  if (!loading) loading = import("../armour3d.js");
  return loading;
}

function battlesOf(r: Row): number {
  const s = r.stats as Row | undefined;
  return typeof s?.battles === "number" ? s.battles : 0;
}

type Draw = (lib: Lib, box: HTMLElement, drawn: () => void) => ArmourView;

// The 3D drawing of an answer: "drawn" once it (and for the look, its textures) is on the canvas,
// "unavailable" with the reason where the window cannot draw it.
function Canvas({ draw, data, kind }: { draw: Draw; data: unknown; kind: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<"loading" | "drawn" | "unavailable">("loading");
  const [why, setWhy] = useState("");
  useEffect(() => {
    let live = true;
    let view: ArmourView | null = null;
    setState("loading");
    loadView().then(
      (lib) => {
        if (!live || !box.current) return;
        try {
          view = draw(lib, box.current, () => {
            if (live) setState("drawn");
          });
        } catch (err) {
          setWhy(errorText(err));
          setState("unavailable");
        }
      },
      (err) => {
        if (!live) return;
        setWhy(errorText(err));
        setState("unavailable");
      },
    );
    return () => {
      live = false;
      view?.dispose();
    };
  }, [data]);
  return (
    <div
      className="armour-view"
      ref={box}
      data-armour={state}
      data-view={kind}
      data-state={state === "loading" ? "loading" : undefined}
    >
      {state === "unavailable" && <p className="state empty">The 3D view cannot be drawn in this window: {why}</p>}
    </div>
  );
}

const drawModel =
  (model: ArmourModel): Draw =>
  ({ drawArmour }, box, drawn) => {
    const view = drawArmour(box, model);
    drawn();
    return view;
  };
const drawTankLook =
  (look: TankLook): Draw =>
  ({ drawLook }, box, drawn) =>
    drawLook(box, look, drawn);

function Legend() {
  const stops = [0, 50, 100, 150, 200, 250];
  return (
    <div className="armour-legend">
      <span>Thickness (mm)</span>
      <span className="armour-scale" />
      {stops.map((s) => (
        <span key={s}>{s}</span>
      ))}
    </div>
  );
}

const PART_COLUMNS: Column<ArmourPart>[] = [
  { key: "part", label: "Part", render: (p) => p.part },
  { key: "triangles", label: "Triangles", numeric: true, render: (p) => num(Math.floor(p.indices.length / 3)) },
  { key: "groups", label: "Groups", numeric: true, render: (p) => num(p.groups.length) },
  { key: "front", label: "Front", numeric: true, render: (p) => num(p.primary[0]) },
  { key: "side", label: "Side", numeric: true, render: (p) => num(p.primary[1]) },
  { key: "rear", label: "Rear", numeric: true, render: (p) => num(p.primary[2]) },
  {
    key: "thickest",
    label: "Thickest group",
    numeric: true,
    render: (p) => num(p.groups.reduce((m, g) => Math.max(m, g.armor ?? 0), 0) || null),
  },
];

type ViewKind = "armour" | "look";

// The tank as it looks in the game, asked for only when it is shown.
function LookView({ tankId }: { tankId: number }) {
  const look = useCommand<TankLook>("tank_skin", { tankId });
  return (
    <>
      <Show answer={look} isEmpty={(l) => !l.parts?.length} empty="The game has no textured look for this tank.">
        {(l) => (
          <>
            <Canvas draw={drawTankLook(l)} data={l} kind="look" />
            {l.errors.map((t, i) => (
              <p key={i} className="note">
                {t}
              </p>
            ))}
            {l.errors.length > 0 && <SaveDiagnostics tankId={tankId} />}
          </>
        )}
      </Show>
      {look.state === "error" && <SaveDiagnostics tankId={tankId} />}
    </>
  );
}

function ModelView({ model, view, setView }: { model: ArmourModel; view: ViewKind; setView: (v: ViewKind) => void }) {
  return (
    <>
      <section className="card">
        <h2>
          {model.tag ?? `Tank ${model.tank_id}`}
          {model.turret ? ` · ${model.turret}` : ""}
          {model.gun ? ` · ${model.gun}` : ""}
        </h2>
        <div className="tabs armour-switch">
          <button className={view === "armour" ? "active" : ""} data-view="armour" onClick={() => setView("armour")}>
            Armour
          </button>
          <button className={view === "look" ? "active" : ""} data-view="look" onClick={() => setView("look")}>
            Look
          </button>
        </div>
        {view === "look" ? (
          <LookView tankId={model.tank_id} />
        ) : (
          <>
            <Canvas draw={drawModel(model)} data={model} kind="armour" />
            <Legend />
          </>
        )}
      </section>
      <section className="card">
        <h2>Parts</h2>
        <Table rows={model.parts} columns={PART_COLUMNS} />
        {[...model.errors, ...model.warnings].map((t, i) => (
          <p key={i} className="note">
            {t}
          </p>
        ))}
        {model.errors.length + model.warnings.length > 0 && <SaveDiagnostics tankId={model.tank_id} />}
      </section>
    </>
  );
}

function ArmourPage({ route, filter, go, setParams }: PageProps) {
  const tanksAnswer = useCommand<{ tanks?: Row[] }>("tanks", { filter });
  const list = tanksAnswer.state === "ok" ? [...(tanksAnswer.data?.tanks ?? [])].sort((a, b) => battlesOf(b) - battlesOf(a)) : [];
  const ids = list.map((t) => String(t.tank_id)).filter((id) => id !== "0");
  const explicit = route.params.tank;
  const view: ViewKind = route.params.view === "look" ? "look" : "armour";
  // Without a chosen tank, tanks the game has no model for are passed over.
  const [attempt, setAttempt] = useState(0);
  useEffect(() => setAttempt(0), [explicit, ids.join(",")]);
  const chosen = explicit ?? ids[Math.min(attempt, ids.length - 1)] ?? "";
  const model = useCommand<ArmourModel>("tank_model", chosen ? { tankId: Number(chosen) } : null);
  const failedDefault = !explicit && model.state === "error" && attempt + 1 < ids.length;
  useEffect(() => {
    if (failedDefault) setAttempt((a) => a + 1);
  }, [failedDefault]);

  if (tanksAnswer.state !== "ok") return <Show answer={tanksAnswer}>{() => null}</Show>;
  if (!chosen) return <Show answer={{ state: "ok", data: null }} empty="No tanks in your battles yet.">{() => null}</Show>;
  return (
    <>
      <div className="row">
        <TankPicker name="armour-tank" tanks={list} chosen={chosen} onChange={(tank) => go("armour", { tank, view: route.params.view })} />
      </div>
      <Show answer={failedDefault ? { state: "loading" } : model} isEmpty={(m) => !m.parts?.length} empty="This tank has no armour model.">
        {(m) => <ModelView model={m} view={view} setView={(v) => setParams({ view: v === "look" ? "look" : undefined })} />}
      </Show>
      {((model.state === "error" && !failedDefault) || (model.state === "ok" && !model.data?.parts?.length)) && (
        <SaveDiagnostics tankId={Number(chosen)} />
      )}
    </>
  );
}

export const armour: PageModule = { id: "armour", title: "Armour model", nav: true, usesFilter: false, Page: ArmourPage };
