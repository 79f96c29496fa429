// The battle's time: a slider over the tracks' time span with play and pause, shared by the 2D
// map, the 3D map and the timeline of the battle detail.
import { useEffect, useRef } from "react";

// The slider's step and the playing speeds (battle seconds per second).
const STEP = 0.5;
const SPEEDS = [1, 5, 10, 20];

// "m:ss" since the battle's start; the countdown before it as "−0:12".
export function battleClock(seconds: number): string {
  const s = Math.round(Math.abs(seconds));
  const text = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  return seconds < 0 && s > 0 ? `−${text}` : text;
}

export interface Playback {
  time: number;
  playing: boolean;
  speed: number;
}

export function TimeSlider({
  id,
  range,
  value,
  onChange,
}: {
  id: string;
  range: [number, number];
  value: Playback;
  onChange: (p: Playback) => void;
}) {
  // Whole seconds at the ends, so that the steps fall on whole and half seconds.
  const lo = Math.floor(range[0]);
  const hi = Math.ceil(range[1]);
  const latest = useRef(value);
  latest.current = value;
  const change = useRef(onChange);
  change.current = onChange;

  useEffect(() => {
    if (!value.playing) return;
    let frame = 0;
    let last = performance.now();
    const tick = (now: number) => {
      const p = latest.current;
      const next = Math.min(hi, p.time + ((now - last) / 1000) * p.speed);
      last = now;
      change.current({ ...p, time: next, playing: next < hi });
      if (next < hi) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [value.playing, hi]);

  return (
    <div className="time-slider" id={id}>
      <button
        type="button"
        
        aria-label={value.playing ? "Pause" : "Play"}
        onClick={() =>
          onChange({ ...value, playing: !value.playing, time: !value.playing && value.time >= hi ? lo : value.time })
        }
      >
        {value.playing ? "Pause" : "Play"}
      </button>
      <input
        type="range"
        name="battle-time"
        min={lo}
        max={hi}
        step={STEP}
        value={value.time}
        aria-label="Battle time"
        onChange={(e) => onChange({ ...value, time: Number(e.target.value), playing: false })}
      />
      <span className="mono battle-clock">
        {battleClock(value.time)} / {battleClock(hi)}
      </span>
      <select
        name="battle-speed"
        aria-label="Playing speed"
        value={value.speed}
        onChange={(e) => onChange({ ...value, speed: Number(e.target.value) })}
      >
        {SPEEDS.map((s) => (
          <option key={s} value={s}>
            {s}×
          </option>
        ))}
      </select>
    </div>
  );
}
