// The command wrapper: `invoke` sends a named command to the back end and resolves with its
// answer (or rejects with its error text); `listen` and `unlisten` subscribe to and leave the
// events the back end emits.

const IPC_BASE = "/ipc/";

function isBytes(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// invoke(command, args, {headers}): args is a plain object (sent as JSON) or bytes (sent raw; the
// file name then goes percent-encoded in header "x-name").
export async function invoke(command, args = {}, options = {}) {
  const headers = Object.assign({}, options.headers || {});
  let body;
  if (isBytes(args)) {
    body = args;
    headers["Content-Type"] = "application/octet-stream";
  } else {
    body = JSON.stringify(args === undefined ? {} : args);
    headers["Content-Type"] = "application/json";
  }
  let response;
  try {
    response = await fetch(IPC_BASE + encodeURIComponent(command), { method: "POST", body, headers });
  } catch (err) {
    throw `cannot reach the back end: ${err && err.message ? err.message : err}`;
  }
  const type = response.headers.get("Content-Type") || "";
  if (!response.ok) {
    const text = await response.text();
    let message = text;
    try {
      message = JSON.parse(text);
    } catch (_) {
      // not JSON: the text as it came
    }
    throw message;
  }
  if (type.startsWith("application/octet-stream")) {
    return new Uint8Array(await response.arrayBuffer());
  }
  const text = await response.text();
  return text === "" ? null : JSON.parse(text);
}

const listeners = new Map(); // id -> { event, handler }
let nextListenerId = 1;

function deliver(event, payload) {
  for (const [id, entry] of listeners) {
    if (entry.event !== event) continue;
    try {
      entry.handler({ event, id, payload });
    } catch (err) {
      // One failing handler must not keep the event from the others.
      setTimeout(() => {
        throw err;
      });
    }
  }
}

Object.defineProperty(window, "__vantrelEvent", { value: deliver, writable: false, configurable: false });

// Calls handler({event, id, payload}) for every emission of the event; resolves with the
// listener's id, which `unlisten` takes.
export async function listen(event, handler) {
  const id = nextListenerId++;
  listeners.set(id, { event, handler });
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (err) {
    listeners.delete(id);
    throw err;
  }
  return id;
}

export async function unlisten(id) {
  const entry = listeners.get(id);
  if (!entry) return;
  listeners.delete(id);
  await invoke("plugin:event|unlisten", { event: entry.event, eventId: id });
}
