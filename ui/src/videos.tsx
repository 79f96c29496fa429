// The video section of the Recaps and Intro film pages: renders the page's video in the window,
// stores it, lists the stored renders of what the page shows and plays or saves each of them.
import { useEffect, useRef, useState } from "react";
import { errorText } from "./data";
import { saveToDownloads } from "./downloads";
import { Empty, ErrorBox, Loading, num } from "./ui";
import {
  findEncoder,
  listVideos,
  playsMp4,
  readVideo,
  renderVideo,
  RenderStopped,
  saveVideo,
  type Encoding,
  type RecapVideo,
  type VideoScene,
} from "./video";

type State<T> = { state: "loading" } | { state: "ok"; data: T } | { state: "error"; error: string };

function useEncoder(): State<Encoding | null> {
  const [enc, setEnc] = useState<State<Encoding | null>>({ state: "loading" });
  useEffect(() => {
    let live = true;
    findEncoder().then(
      (e) => live && setEnc({ state: "ok", data: e }),
      (err) => live && setEnc({ state: "error", error: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return enc;
}

function size(bytes: number): string {
  return bytes >= 1_000_000 ? `${num(bytes / 1_000_000, 1)} MB` : `${num(Math.max(1, Math.round(bytes / 1000)))} kB`;
}

// One stored render: play it in the page or save it into Downloads.
function VideoRow({ v, label, playing, play }: { v: RecapVideo; label: string; playing: boolean; play: (() => void) | null }) {
  const [saved, setSaved] = useState<State<string> | null>(null);
  const save = async () => {
    setSaved({ state: "loading" });
    try {
      const bytes = await readVideo(v.name);
      setSaved({ state: "ok", data: await saveToDownloads(v.name, bytes) });
    } catch (err) {
      setSaved({ state: "error", error: errorText(err) });
    }
  };
  return (
    <li data-name={v.name}>
      <div className="row">
        <span>
          {label} <span className="muted">· {size(v.size)}</span>
        </span>
        {play && (
          <button type="button" name="play-video" disabled={playing} onClick={play}>
            {playing ? "Playing" : "Play"}
          </button>
        )}
        <button type="button" name="save-video" disabled={saved?.state === "loading"} onClick={() => void save()}>
          Save to Downloads
        </button>
      </div>
      {saved?.state === "loading" && <Loading what="Saving to Downloads…" />}
      {saved?.state === "error" && <ErrorBox message={`Not saved: ${saved.error}`} />}
      {saved?.state === "ok" && (
        <p className="muted" data-state="saved">
          Saved to <code>{saved.data}</code>
        </p>
      )}
    </li>
  );
}

// The player of one stored render, its bytes read from the back end into a blob.
function Player({ name }: { name: string }) {
  const [url, setUrl] = useState<State<string>>({ state: "loading" });
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setFailed(null);
    let made: string | null = null;
    setUrl({ state: "loading" });
    readVideo(name).then(
      (bytes) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "video/mp4" }));
        setUrl({ state: "ok", data: made });
      },
      (err) => live && setUrl({ state: "error", error: errorText(err) }),
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [name]);
  if (url.state === "loading") return <Loading what="Loading the video…" />;
  if (url.state === "error") return <ErrorBox message={url.error} />;
  return (
    <>
      <video
        className="recap-video"
        src={url.data}
        controls
        autoPlay
        data-name={name}
        onError={(e) => setFailed(e.currentTarget.error?.message || "the video cannot be played here")}
      />
      {failed && <ErrorBox message={failed} />}
    </>
  );
}

export function VideoSection({
  id,
  prefix,
  name,
  what,
  label,
  scenes,
}: {
  id: string;
  // The beginning shared by the stored renders of what the page shows, and this render's name.
  prefix: string;
  name: string;
  // "this day", "the film": what the texts call it.
  what: string;
  // The entry's words for a stored render's name.
  label: (name: string) => string;
  scenes: () => VideoScene[];
}) {
  const encoder = useEncoder();
  const [list, setList] = useState<State<RecapVideo[]>>({ state: "loading" });
  const [reload, setReload] = useState(0);
  const [render, setRender] = useState<{ state: "idle" } | { state: "running"; done: number; total: number } | { state: "error"; error: string }>(
    { state: "idle" },
  );
  const [playing, setPlaying] = useState<string | null>(null);
  const alive = useRef(true);
  const preview = useRef<HTMLCanvasElement>(null);
  const [plays] = useState(playsMp4);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  useEffect(() => {
    let live = true;
    setList((l) => (l.state === "ok" ? l : { state: "loading" }));
    listVideos().then(
      (all) => live && setList({ state: "ok", data: all.filter((v) => v.name.startsWith(prefix)).sort((a, b) => a.name.localeCompare(b.name)) }),
      (err) => live && setList({ state: "error", error: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, [prefix, reload]);

  // Another period chosen: its own player. A render under way goes on (it stores the period it
  // began with), and no second one starts on the same canvas until it is done.
  useEffect(() => {
    setPlaying(null);
    setRender((r) => (r.state === "running" ? r : { state: "idle" }));
  }, [prefix]);

  const start = async (enc: Encoding) => {
    setRender({ state: "running", done: 0, total: 0 });
    setPlaying(null);
    let phase = "The video could not be made";
    try {
      const bytes = await renderVideo(
        scenes(),
        enc,
        (done, total) => alive.current && setRender({ state: "running", done, total }),
        () => alive.current,
        preview.current ?? undefined,
      );
      phase = "The video was made but not kept";
      await saveVideo(name, bytes);
      if (!alive.current) return;
      setRender({ state: "idle" });
      if (plays) setPlaying(name);
    } catch (err) {
      if (err instanceof RenderStopped || !alive.current) return;
      setRender({ state: "error", error: `${phase}: ${errorText(err)}` });
    }
    setReload((r) => r + 1);
  };

  const stored = list.state === "ok" ? list.data : [];
  const current = stored.some((v) => v.name === name);
  const running = render.state === "running";
  return (
    <section className="card" id={id}>
      <h2>Video</h2>
      {encoder.state === "loading" ? (
        <Loading what="Looking for a video encoder…" />
      ) : encoder.state === "error" ? (
        <ErrorBox message={encoder.error} />
      ) : !encoder.data ? (
        <p className="state empty" data-state="no-encoder">
          This window's web engine offers no video encoder for MP4 (VP9, AV1 or H.264), so videos cannot be rendered
          here. Videos rendered before still play below.
        </p>
      ) : (
        <div className="row">
          <button type="button" name="render-video" disabled={running} onClick={() => void start(encoder.data!)}>
            {current ? "Render again" : "Render video"}
          </button>
          <span className="muted">
            {running
              ? `Rendering… ${render.total ? `${Math.round((100 * render.done) / render.total)} %` : ""}`
              : `Made in this window with ${encoder.data.label}, kept in the program's data folder; a new render of ${what} replaces the older ones.`}
          </span>
        </div>
      )}
      {render.state === "error" && <ErrorBox message={render.error} />}
      <canvas ref={preview} className="recap-video" id={id + "-frames"} hidden={!running} />
      <h3>Saved videos of {what}</h3>
      {list.state === "loading" ? (
        <Loading what="Listing the saved videos…" />
      ) : list.state === "error" ? (
        <ErrorBox message={list.error} />
      ) : !stored.length ? (
        <Empty>No video of {what} is saved yet.</Empty>
      ) : (
        <ul className="recap-videos" data-state="ready">
          {stored.map((v) => (
            <VideoRow
              key={v.name}
              v={v}
              label={label(v.name) + (v.name === name ? "" : " (older)")}
              playing={playing === v.name}
              play={plays ? () => setPlaying(v.name) : null}
            />
          ))}
        </ul>
      )}
      {!plays && stored.length > 0 && (
        <p className="state empty" data-state="cannot-play">
          This window's web engine cannot play MP4 videos. Save a video to Downloads and open it in a video player.
        </p>
      )}
      {playing && stored.some((v) => v.name === playing) && <Player name={playing} />}
    </section>
  );
}
