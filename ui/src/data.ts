// The page's side of the commands: answers kept until the data changes (so that going back to a
// page shows it at once), the data version `_v` that "data-changed" bumps, and the count of calls
// in flight that tells the window test when the page has settled.
import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke } from "../api.js";

export type Answer<T> =
  | { state: "loading" }
  | { state: "ok"; data: T }
  | { state: "error"; error: string };

// The back end's message text as it came (a string, or the text of what was thrown).
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  try {
    return JSON.stringify(err);
  } catch (_) {
    return String(err);
  }
}

let dataVersion = 0;
const versionListeners = new Set<() => void>();

export function currentDataVersion(): number {
  return dataVersion;
}

export function bumpDataVersion(): void {
  dataVersion += 1;
  cache.clear();
  for (const l of versionListeners) l();
}

export function useDataVersion(): number {
  return useSyncExternalStore(
    (l) => {
      versionListeners.add(l);
      return () => versionListeners.delete(l);
    },
    () => dataVersion,
  );
}

const CACHE_LIMIT = 200;
const cache = new Map<string, { ok: true; value: unknown }>();
const inFlight = new Map<string, Promise<unknown>>();

let pending = 0;
const settleListeners = new Set<() => void>();
export function pendingCalls(): number {
  return pending;
}
export function onSettled(listener: () => void): () => void {
  settleListeners.add(listener);
  return () => settleListeners.delete(listener);
}

function keyOf(command: string, args: object): string {
  return command + "\u0000" + JSON.stringify(args);
}

// Calls a command; an answer already had for the same arguments is given again without a call.
export function cachedInvoke<T>(command: string, args: object): Promise<T> {
  const key = keyOf(command, args);
  const hit = cache.get(key);
  if (hit) return Promise.resolve(hit.value as T);
  const running = inFlight.get(key);
  if (running) return running as Promise<T>;
  pending += 1;
  const started = dataVersion;
  const p = invoke<T>(command, args).then(
    (value) => {
      if (started === dataVersion) {
        if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
        cache.set(key, { ok: true, value });
      }
      return value;
    },
  );
  inFlight.set(key, p);
  const done = () => {
    inFlight.delete(key);
    pending -= 1;
    if (pending === 0) for (const l of settleListeners) l();
  };
  p.then(done, done);
  return p;
}

function peek<T>(command: string, args: object | null): Answer<T> {
  if (args === null) return { state: "loading" };
  const hit = cache.get(keyOf(command, args));
  return hit ? { state: "ok", data: hit.value as T } : { state: "loading" };
}

// The arguments without the data version: the same question asked again after new data.
function baseKey(command: string, args: object | null): string | null {
  if (args === null) return null;
  const a = args as { filter?: unknown };
  if (a.filter && typeof a.filter === "object") {
    const { _v, ...filter } = a.filter as Record<string, unknown>;
    void _v;
    return keyOf(command, { ...args, filter });
  }
  return keyOf(command, args);
}

// The answer of `command` for `args` (null: not asked yet), asked again when the arguments or the
// data version change. After new data the old answer stays shown until the new one is there.
export function useCommand<T = any>(command: string, args: object | null): Answer<T> {
  const version = useDataVersion();
  const key = args === null ? null : keyOf(command, args);
  const base = baseKey(command, args);
  type Held = { key: string | null; base: string | null; version: number; answer: Answer<T> };
  const [held, setHeld] = useState<Held>(() => ({ key, base, version, answer: peek<T>(command, args) }));
  let current = held;
  if (held.key !== key || held.version !== version) {
    let next = peek<T>(command, args);
    // The same question after new data: the old answer stays until the new one comes.
    if (next.state === "loading" && held.answer.state === "ok" && held.base === base) next = held.answer;
    current = { key, base, version, answer: next };
    setHeld(current);
  }
  const fresh = current.answer.state === "ok" && peek<T>(command, args).state === "ok";
  useEffect(() => {
    if (args === null || fresh) return;
    let live = true;
    cachedInvoke<T>(command, args).then(
      (data) => live && setHeld({ key, base, version, answer: { state: "ok", data } }),
      (err) => live && setHeld({ key, base, version, answer: { state: "error", error: errorText(err) } }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, version]);
  return current.answer;
}
