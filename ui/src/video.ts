// Videos made in the page: scenes drawn on a canvas frame by frame, encoded with the web engine's
// `VideoEncoder` (the first codec it supports of VP9, AV1 and H.264) and put into an MP4 file; the
// back end keeps the finished files (`recap_cache_save`, `recap_cache_list`, `recap_cache_read`).
// Saving one into Downloads is in downloads.ts.
import { ArrayBufferTarget, Muxer } from "mp4-muxer";
import { invoke } from "../api.js";

export const VIDEO_WIDTH = 1280;
export const VIDEO_HEIGHT = 720;
export const VIDEO_FPS = 25;
const BITRATE = 4_000_000;

export interface Encoding {
  config: VideoEncoderConfig;
  track: "vp9" | "av1" | "avc";
  label: string;
}

// In order of preference. WebKitGTK offers VP8 and VP9; VP8 has no place in MP4.
const CODECS: { codec: string; track: Encoding["track"]; label: string; extra?: Partial<VideoEncoderConfig> }[] = [
  { codec: "vp09.00.31.08", track: "vp9", label: "VP9" },
  { codec: "av01.0.05M.08", track: "av1", label: "AV1" },
  { codec: "avc1.4d0028", track: "avc", label: "H.264", extra: { avc: { format: "avc" } } as Partial<VideoEncoderConfig> },
];

async function probe(): Promise<Encoding | null> {
  if (typeof VideoEncoder === "undefined" || typeof VideoFrame === "undefined") return null;
  // WebKitGTK sets up its media framework on first use; when the encoder's check is that first
  // use, it does so off the page's thread and the web process aborts. A media element's question
  // sets it up on the page's thread first.
  document.createElement("video").canPlayType('video/webm; codecs="vp9"');
  for (const c of CODECS) {
    const config: VideoEncoderConfig = {
      codec: c.codec,
      width: VIDEO_WIDTH,
      height: VIDEO_HEIGHT,
      bitrate: BITRATE,
      framerate: VIDEO_FPS,
      ...(c.extra ?? {}),
    };
    try {
      const support = await VideoEncoder.isConfigSupported(config);
      if (support.supported) return { config: support.config ?? config, track: c.track, label: c.label };
    } catch (_) {
      // a codec string the engine does not know: the next one
    }
  }
  return null;
}

// Whether this window's engine plays MP4 files (WebKitGTK 2.50 on Debian 12 plays none).
export function playsMp4(): boolean {
  return document.createElement("video").canPlayType("video/mp4") !== "";
}

let found: Promise<Encoding | null> | null = null;
// The encoder this window offers, or null when it has none; asked once.
export function findEncoder(): Promise<Encoding | null> {
  if (!found) found = probe();
  return found;
}

// One scene of a video: drawn for each frame with the time into the scene (0 to 1).
export interface VideoScene {
  seconds: number;
  draw: (ctx: CanvasRenderingContext2D, progress: number) => void;
}

export class RenderStopped extends Error {}

const pause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// The frame drawn on the canvas, from a copy of its pixels: a frame made from the canvas itself may
// still be read by WebKitGTK's encoder while the next frame is drawn over it.
async function frameOf(canvas: HTMLCanvasElement, timestamp: number, duration: number): Promise<VideoFrame> {
  const copy = await createImageBitmap(canvas);
  try {
    return new VideoFrame(copy, { timestamp, duration });
  } finally {
    copy.close();
  }
}

// Encodes the scenes into MP4 bytes. `progress` hears the frames done of all; `alive` returning
// false stops the render with RenderStopped.
export async function renderVideo(
  scenes: VideoScene[],
  encoding: Encoding,
  progress: (done: number, total: number) => void,
  alive: () => boolean = () => true,
  // Where the frames are drawn: a canvas of the page shows them while they are made.
  canvas: HTMLCanvasElement = document.createElement("canvas"),
): Promise<Uint8Array> {
  canvas.width = VIDEO_WIDTH;
  canvas.height = VIDEO_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("the page cannot draw the video's frames");
  const muxer = new Muxer({
    target: new ArrayBufferTarget(),
    video: { codec: encoding.track, width: VIDEO_WIDTH, height: VIDEO_HEIGHT, frameRate: VIDEO_FPS },
    fastStart: "in-memory",
  });
  let failure: unknown = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
    error: (err) => {
      failure = err;
    },
  });
  try {
    encoder.configure(encoding.config);
    const counts = scenes.map((s) => Math.max(1, Math.round(s.seconds * VIDEO_FPS)));
    const total = counts.reduce((a, b) => a + b, 0);
    const step = 1_000_000 / VIDEO_FPS;
    let n = 0;
    for (let s = 0; s < scenes.length; ++s) {
      for (let i = 0; i < counts[s]; ++i) {
        if (failure) throw failure;
        if (!alive()) throw new RenderStopped("stopped");
        ctx.save();
        scenes[s].draw(ctx, counts[s] > 1 ? i / (counts[s] - 1) : 1);
        ctx.restore();
        const frame = await frameOf(canvas, Math.round(n * step), Math.round(step));
        // A key frame every two seconds, so that the player can seek.
        encoder.encode(frame, { keyFrame: n % (2 * VIDEO_FPS) === 0 });
        frame.close();
        n += 1;
        // Frames waiting for the encoder hold memory: wait for it to catch up.
        while (encoder.encodeQueueSize > 2 && !failure) await pause(5);
        if (n % 10 === 0) {
          progress(n, total);
          await pause(0);
        }
      }
    }
    await encoder.flush();
    if (failure) throw failure;
    progress(total, total);
    muxer.finalize();
    return new Uint8Array(muxer.target.buffer);
  } finally {
    if (encoder.state !== "closed") encoder.close();
  }
}

export interface RecapVideo {
  name: string;
  size: number;
}

export function listVideos(): Promise<RecapVideo[]> {
  return invoke<RecapVideo[]>("recap_cache_list", {});
}

// Stores a render; the back end removes the older renders it replaces.
export function saveVideo(name: string, bytes: Uint8Array): Promise<null> {
  return invoke<null>("recap_cache_save", bytes, { headers: { "x-name": encodeURIComponent(name) } });
}

export function readVideo(name: string): Promise<Uint8Array> {
  return invoke<Uint8Array>("recap_cache_read", { name });
}

// ---- Drawing the scenes: large text on a dark ground, faded in at the start of each scene.

export interface Cell {
  label: string;
  value: string;
  sub?: string;
}

const INK = "#e6e9ef";
const MUTED = "#8f98a8";
const ACCENT = "#f0a430";
const FONT = "Inter, system-ui, sans-serif";

function ground(ctx: CanvasRenderingContext2D, progress: number) {
  const g = ctx.createLinearGradient(0, 0, VIDEO_WIDTH, VIDEO_HEIGHT);
  g.addColorStop(0, "#12151a");
  g.addColorStop(1, "#232833");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, VIDEO_WIDTH, VIDEO_HEIGHT);
  ctx.globalAlpha = Math.min(1, progress * 6);
}

// Cuts a text to the width with "…".
function fit(ctx: CanvasRenderingContext2D, text: string, width: number): string {
  if (ctx.measureText(text).width <= width) return text;
  let t = text;
  while (t.length > 1 && ctx.measureText(t + "…").width > width) t = t.slice(0, -1);
  return t + "…";
}

function heading(ctx: CanvasRenderingContext2D, title: string, kicker?: string) {
  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";
  if (kicker) {
    ctx.fillStyle = ACCENT;
    ctx.font = `600 26px ${FONT}`;
    ctx.fillText(fit(ctx, kicker.toUpperCase(), VIDEO_WIDTH - 160), 80, 96);
  }
  ctx.fillStyle = INK;
  ctx.font = `700 52px ${FONT}`;
  ctx.fillText(fit(ctx, title, VIDEO_WIDTH - 160), 80, 156);
}

// A title card: a large title, a line under it and a kicker above.
export function titleScene(seconds: number, kicker: string, title: string, line: string): VideoScene {
  return {
    seconds,
    draw(ctx, p) {
      ground(ctx, p);
      ctx.textAlign = "center";
      ctx.fillStyle = ACCENT;
      ctx.font = `600 30px ${FONT}`;
      ctx.fillText(fit(ctx, kicker.toUpperCase(), VIDEO_WIDTH - 120), VIDEO_WIDTH / 2, 280);
      ctx.fillStyle = INK;
      ctx.font = `700 72px ${FONT}`;
      ctx.fillText(fit(ctx, title, VIDEO_WIDTH - 120), VIDEO_WIDTH / 2, 370);
      ctx.fillStyle = MUTED;
      ctx.font = `400 32px ${FONT}`;
      ctx.fillText(fit(ctx, line, VIDEO_WIDTH - 120), VIDEO_WIDTH / 2, 440);
    },
  };
}

// Figures in a grid of up to three columns.
export function figuresScene(seconds: number, title: string, cells: Cell[], kicker?: string): VideoScene {
  return {
    seconds,
    draw(ctx, p) {
      ground(ctx, p);
      heading(ctx, title, kicker);
      const cols = 3;
      const w = (VIDEO_WIDTH - 160) / cols;
      const rows = Math.ceil(cells.length / cols);
      const h = Math.min(180, (VIDEO_HEIGHT - 240) / Math.max(1, rows));
      cells.forEach((c, i) => {
        const x = 80 + (i % cols) * w;
        const y = 230 + Math.floor(i / cols) * h;
        ctx.textAlign = "left";
        ctx.fillStyle = MUTED;
        ctx.font = `500 24px ${FONT}`;
        ctx.fillText(fit(ctx, c.label, w - 30), x, y);
        ctx.fillStyle = INK;
        ctx.font = `700 54px ${FONT}`;
        ctx.fillText(fit(ctx, c.value, w - 30), x, y + 58);
        if (c.sub) {
          ctx.fillStyle = MUTED;
          ctx.font = `400 19px ${FONT}`;
          ctx.fillText(fit(ctx, c.sub, w - 20), x, y + 90);
        }
      });
    },
  };
}

// Numbered lines, each with a muted part after it.
export function linesScene(seconds: number, title: string, lines: [string, string][], empty: string, kicker?: string): VideoScene {
  return {
    seconds,
    draw(ctx, p) {
      ground(ctx, p);
      heading(ctx, title, kicker);
      ctx.textAlign = "left";
      if (!lines.length) {
        ctx.fillStyle = MUTED;
        ctx.font = `400 32px ${FONT}`;
        ctx.fillText(fit(ctx, empty, VIDEO_WIDTH - 160), 80, 260);
        return;
      }
      const h = Math.min(62, (VIDEO_HEIGHT - 230) / lines.length);
      lines.forEach(([main, rest], i) => {
        // Each line comes in a little after the one before.
        ctx.globalAlpha = Math.max(0, Math.min(1, p * 6 - i * 0.4));
        const y = 240 + i * h;
        ctx.fillStyle = ACCENT;
        ctx.font = `700 30px ${FONT}`;
        ctx.fillText(`${i + 1}`, 80, y);
        ctx.fillStyle = INK;
        ctx.font = `600 30px ${FONT}`;
        const shown = fit(ctx, main, 620);
        ctx.fillText(shown, 130, y);
        const after = ctx.measureText(shown).width;
        ctx.fillStyle = MUTED;
        ctx.font = `400 24px ${FONT}`;
        ctx.fillText(fit(ctx, rest, VIDEO_WIDTH - 230 - after), 150 + after, y);
      });
    },
  };
}
