// The first start's preparation: the back end lists, once, the tasks to run before the user
// starts (a marker file that an installer may leave). The game data is always read; the intro
// film and the recap videos are not part of this edition, so their tasks are passed over. Then
// the list is removed, so that the preparation runs only once.
import { invoke } from "../api.js";
import { readFromGame } from "./progress";

export async function runFirstRunPreparation(): Promise<void> {
  let tasks: unknown;
  try {
    tasks = await invoke("first_run_prepare");
  } catch (err) {
    console.warn("cannot read the first start's tasks", err);
    return;
  }
  // null: there is no list, nothing to prepare. An empty list is removed all the same.
  if (!Array.isArray(tasks)) return;
  // Reading the game shows its progress and its result on the Settings page.
  if (tasks.length > 0) await readFromGame();
  try {
    await invoke("first_run_prepare_done");
  } catch (err) {
    console.warn("cannot remove the first start's tasks", err);
  }
}
