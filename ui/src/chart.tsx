// A chart of ECharts options. Tooltips are drawn on the canvas (rich text), never as markup, so
// names from replay files stay text.
import { useEffect, useRef, useState } from "react";
import type { EChartsCoreOption } from "echarts/core";
import { ErrorBox } from "./ui";

type Lib = typeof import("./charts");
let loading: Promise<Lib> | null = null;
function loadCharts(): Promise<Lib> {
  if (!loading) loading = import("./charts.js");
  return loading;
}

export function Chart({ option, height = 280, id }: { option: EChartsCoreOption; height?: number; id?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<ReturnType<Lib["init"]> | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    let live = true;
    let observer: ResizeObserver | null = null;
    loadCharts().then(
      ({ init }) => {
        if (!live || !box.current) return;
        const dark = document.documentElement.dataset.theme !== "light";
        chart.current = init(box.current, dark ? "dark" : undefined, { renderer: "canvas" });
        // A hidden page's box has no size: the chart keeps its drawing until the page is shown
        // again, and is drawn again only when its size really changed.
        const sizeOf = (b: HTMLDivElement) => b.clientWidth + "x" + b.clientHeight;
        let size = sizeOf(box.current);
        observer = new ResizeObserver(() => {
          const b = box.current;
          if (!b || b.clientWidth === 0 || b.clientHeight === 0) return;
          const now = sizeOf(b);
          if (now === size) return;
          size = now;
          chart.current?.resize();
        });
        observer.observe(box.current);
        setDrawn(true);
      },
      (err) => live && setFailed(String(err)),
    );
    return () => {
      live = false;
      observer?.disconnect();
      chart.current?.dispose();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    if (!chart.current) return;
    const o = option as Record<string, unknown>;
    const tooltip = o.tooltip ? { ...(o.tooltip as object), renderMode: "richText" } : undefined;
    chart.current.setOption(
      { backgroundColor: "transparent", animation: false, ...o, ...(tooltip ? { tooltip } : {}) },
      true,
    );
  }, [option, drawn]);

  if (failed) return <ErrorBox message={failed} />;
  const series = (option as { series?: unknown }).series;
  return (
    <div
      className="chart"
      ref={box}
      style={{ height }}
      data-chart={id}
      data-drawn={drawn ? "1" : "0"}
      data-series={Array.isArray(series) ? series.length : series ? 1 : 0}
    />
  );
}
