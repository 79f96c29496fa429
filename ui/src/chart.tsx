// A chart of ECharts options. Tooltips are drawn on the canvas (rich text), never as markup, so
// names from replay files stay text. Its corner button saves the chart as a PNG picture into the
// user's Downloads folder.
import { useEffect, useRef, useState } from "react";
import type { EChartsCoreOption } from "echarts/core";
import { errorText } from "./data";
import { ErrorBox } from "./ui";
import { dataUrlBytes, saveToDownloads } from "./downloads";

type Lib = typeof import("./charts");
let loading: Promise<Lib> | null = null;
function loadCharts(): Promise<Lib> {
  if (!loading) loading = import("./charts.js");
  return loading;
}

// The chart's theme follows the page's (the root's data-theme).
function darkTheme(): boolean {
  return document.documentElement.dataset.theme !== "light";
}

// The colour the chart is seen on: the first box around it with a background of its own.
function groundColour(el: HTMLElement): string {
  for (let e: HTMLElement | null = el; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor;
    if (c && c !== "transparent" && !/rgba\(.*,\s*0\)$/.test(c)) return c;
  }
  return darkTheme() ? "#141a22" : "#ffffff";
}

// The picture's file name: the heading of the chart's section, else "chart".
function pictureName(el: HTMLElement, id: string | undefined): string {
  const section = el.closest("section, .card");
  const title = section?.querySelector("h2, h3")?.textContent?.trim();
  return `Vantrel ${title || id || "chart"}.png`;
}

type Saving = { state: "idle" } | { state: "loading" } | { state: "ok"; path: string } | { state: "error"; error: string };

export function Chart({ option, height = 280, id }: { option: EChartsCoreOption; height?: number; id?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<ReturnType<Lib["init"]> | null>(null);
  // The options last given, drawn again when the chart is made anew (a theme switch) or shown again.
  const shown = useRef<EChartsCoreOption | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [drawn, setDrawn] = useState(false);
  const [saving, setSaving] = useState<Saving>({ state: "idle" });
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const save = async () => {
    const c = chart.current;
    const b = box.current;
    if (!c || !b) return;
    setSaving({ state: "loading" });
    try {
      const url = c.getDataURL({ type: "png", pixelRatio: 2, backgroundColor: groundColour(b) });
      const path = await saveToDownloads(pictureName(b, id), dataUrlBytes(url));
      if (live.current) setSaving({ state: "ok", path });
    } catch (err) {
      if (live.current) setSaving({ state: "error", error: errorText(err) });
    }
  };

  const draw = (o: EChartsCoreOption) => {
    if (!chart.current) return;
    const all = o as Record<string, unknown>;
    const tooltip = all.tooltip ? { ...(all.tooltip as object), renderMode: "richText" } : undefined;
    chart.current.setOption(
      { backgroundColor: "transparent", animation: false, ...all, ...(tooltip ? { tooltip } : {}) },
      true,
    );
    shown.current = o;
  };

  useEffect(() => {
    let live = true;
    let observer: ResizeObserver | null = null;
    let themes: MutationObserver | null = null;
    loadCharts().then(
      ({ init }) => {
        if (!live || !box.current) return;
        const make = (b: HTMLDivElement) => init(b, darkTheme() ? "dark" : undefined, { renderer: "canvas" });
        chart.current = make(box.current);
        // A hidden page's box has no size: the chart is left alone while it is hidden, and drawn
        // again at its size once the page is shown again.
        const sizeOf = (b: HTMLDivElement) => b.clientWidth + "x" + b.clientHeight;
        let size = sizeOf(box.current);
        let hidden = size.startsWith("0x") || size.endsWith("x0");
        observer = new ResizeObserver(() => {
          const b = box.current;
          if (!b) return;
          if (b.clientWidth === 0 || b.clientHeight === 0) {
            hidden = true;
            return;
          }
          const now = sizeOf(b);
          if (now === size && !hidden) return;
          size = now;
          hidden = false;
          chart.current?.resize();
          if (shown.current) draw(shown.current);
        });
        observer.observe(box.current);
        // A theme switch makes the chart anew in the theme's colours.
        let dark = darkTheme();
        themes = new MutationObserver(() => {
          if (darkTheme() === dark || !box.current) return;
          dark = darkTheme();
          chart.current?.dispose();
          chart.current = make(box.current);
          if (shown.current) draw(shown.current);
        });
        themes.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
        setDrawn(true);
      },
      (err) => live && setFailed(String(err)),
    );
    return () => {
      live = false;
      observer?.disconnect();
      themes?.disconnect();
      chart.current?.dispose();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    draw(option);
  }, [option, drawn]);

  if (failed) return <ErrorBox message={failed} />;
  const series = (option as { series?: unknown }).series;
  return (
    <div className="chart-box">
      <div
        className="chart"
        ref={box}
        style={{ height }}
        data-chart={id}
        data-drawn={drawn ? "1" : "0"}
        data-series={Array.isArray(series) ? series.length : series ? 1 : 0}
      />
      {drawn && (
        <div className="chart-save" data-state={saving.state === "idle" ? undefined : saving.state}>
          {saving.state === "ok" && (
            <span className="chart-save-note" title={saving.path}>
              Saved to {saving.path}
            </span>
          )}
          {saving.state === "error" && (
            <span className="chart-save-note error" role="alert" title={saving.error}>
              Not saved: {saving.error}
            </span>
          )}
          <button
            type="button"
            name="save-chart"
            title="Save this chart as a picture in your Downloads folder"
            disabled={saving.state === "loading"}
            onClick={() => void save()}
          >
            {saving.state === "loading" ? "Saving…" : "Save to Downloads"}
          </button>
        </div>
      )}
    </div>
  );
}
