// The map picture under a map chart: the `map_image` answer (the composed picture, else the game
// minimap) laid over the chart's plotting area, the chart drawn over it. Loading, empty and error
// states show in a line under the chart, so the chart itself never waits for the picture.
import type { ReactNode } from "react";
import { useCommand } from "./data";

// The chart's plotting area inside its box, pixels from each side (the option's grid).
export interface PlotInset {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

// The picture of a map: a data URL, or null when none can be had.
export function useMapPicture(map: string | null | undefined) {
  return useCommand<string | null>("map_image", map ? { map } : null);
}

export function MapPictureUnder({
  map,
  inset,
  id,
  children,
}: {
  map: string | null | undefined;
  inset: PlotInset;
  id: string;
  children: ReactNode;
}) {
  const picture = useMapPicture(map);
  const url = picture.state === "ok" && typeof picture.data === "string" ? picture.data : null;
  return (
    <>
      <div className="map-picture-box" id={id}>
        {url && (
          <img
            className="map-picture"
            src={url}
            alt=""
            style={{
              left: inset.left,
              top: inset.top,
              width: `calc(100% - ${inset.left + inset.right}px)`,
              height: `calc(100% - ${inset.top + inset.bottom}px)`,
            }}
          />
        )}
        {children}
      </div>
      {picture.state === "loading" ? (
        <p className="state loading map-picture-state" data-state="loading">
          <span className="spinner" aria-hidden="true" />
          Loading the map picture…
        </p>
      ) : picture.state === "error" ? (
        <p className="state error map-picture-state" data-state="error" role="alert">
          {picture.error}
        </p>
      ) : !url ? (
        <p className="state empty map-picture-state muted" data-state="empty">
          No map picture for this map: set the replays folder of the installed game in Settings.
        </p>
      ) : null}
    </>
  );
}
