// The entry page: the product and its version, the replays folder and account, the data-health
// figures and the "Scan now" button with its progress.
import { invoke, listen } from "./api.js";
import { productName, version } from "./version.js";

const $ = (id) => document.getElementById(id);

function show(el, text) {
  el.textContent = text;
  el.hidden = false;
}

function errorText(err) {
  return typeof err === "string" ? err : String(err);
}

async function loadSettings() {
  try {
    const answer = await invoke("get_settings");
    const replayDir = answer && answer.settings ? answer.settings.replay_dir : "";
    $("replay-dir").textContent = replayDir ? replayDir : "not set";
    $("replay-dir").classList.toggle("muted", !replayDir);
    const account = answer ? answer.account : null;
    $("account").textContent = account ? `${account.name} (${account.id})` : "not known yet";
    $("account").classList.toggle("muted", !account);
    $("settings-card").dataset.state = "ok";
  } catch (err) {
    $("replay-dir").textContent = "";
    $("account").textContent = "";
    show($("settings-error"), errorText(err));
    $("settings-card").dataset.state = "error";
  }
}

const HEALTH_ROWS = [
  ["battles", "Battles stored"],
  ["with_positions", "With positions"],
  ["with_shots", "With shot-by-shot hits"],
  ["with_team_rank", "With damage rank in team"],
  ["unfinished", "Replays waiting for a result"],
  ["unknown_tanks", "Tanks missing from the tank list"],
  ["tanks_without_wn8", "Tanks without WN8 values"],
  ["newest_battle", "Newest battle"],
  ["sources", "Battles per source"],
  ["files", "Replay files per status"],
  ["parser_version", "Parser version"],
];

function healthValue(key, value) {
  if (value === null || value === undefined) return "—";
  if (key === "newest_battle") return value > 0 ? new Date(value * 1000).toLocaleString() : "none";
  if (typeof value === "object") {
    const parts = Object.entries(value).map(([k, v]) => `${k}: ${v}`);
    return parts.length ? parts.join(", ") : "none";
  }
  return String(value);
}

async function loadHealth() {
  const body = $("health").tBodies[0];
  try {
    const health = await invoke("data_health");
    body.replaceChildren();
    for (const [key, label] of HEALTH_ROWS) {
      const row = body.insertRow();
      row.dataset.key = key;
      row.insertCell().textContent = label;
      row.insertCell().textContent = healthValue(key, health ? health[key] : null);
    }
    $("health-error").hidden = true;
    $("health-card").dataset.state = "ok";
  } catch (err) {
    show($("health-error"), errorText(err));
    $("health-card").dataset.state = "error";
  }
}

async function scanNow() {
  const button = $("scan-now");
  button.disabled = true;
  $("scan-result").hidden = true;
  try {
    const summary = await invoke("scan_now");
    show($("scan-result"), summary === null ? "Scan finished." : `Scan finished: ${JSON.stringify(summary)}`);
    $("scan-result").classList.remove("error");
    await loadHealth();
  } catch (err) {
    show($("scan-result"), errorText(err));
    $("scan-result").classList.add("error");
  } finally {
    button.disabled = false;
  }
}

async function start() {
  document.title = productName;
  $("product").textContent = productName;
  $("version").textContent = version;
  $("scan-now").addEventListener("click", scanNow);
  try {
    await listen("scan-progress", ({ payload }) => {
      if (payload && typeof payload === "object") show($("scan-progress"), `Scanning: ${payload.done} of ${payload.total}`);
    });
  } catch (err) {
    show($("scan-progress"), errorText(err));
  }
  await Promise.all([loadSettings(), loadHealth()]);
  document.body.dataset.ready = "1";
}

start();
