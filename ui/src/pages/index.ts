// Every page of the interface, in the order of the navigation. A new page is one module in this
// folder exporting its PageModule, listed here.
import type { PageModule } from "../page";
import { overview } from "./overview";
import { battles } from "./battles";
import { battle } from "./battle";
import { heatmap } from "./heatmap";
import { combat } from "./combat";
import { sessions, tanks, maps, platoons, phaseStats, modeProgress, loadouts, tankHistory } from "./lists";
import { armour } from "./armour";
import { armorHits } from "./armor-hits";
import { encounters } from "./encounters";
import { matchmaking } from "./matchmaking";
import { marks } from "./marks";
import { players } from "./players";
import { career } from "./career";
import { clan } from "./clan";
import { maneuvers } from "./maneuvers";
import { health } from "./health";
import { settings } from "./settings";
import { setup } from "./setup";
import { live } from "./live";
import { economy } from "./economy";
import { comparison } from "./comparison";
import { modes } from "./modes";
import { contribution } from "./contribution";
import { insights } from "./insights";
import { privacy } from "./privacy";
import { planner } from "./planner";
import { film } from "./film";
import { recaps } from "./recaps";

export const PAGES: PageModule[] = [
  overview,
  battles,
  sessions,
  tanks,
  maps,
  heatmap,
  combat,
  platoons,
  tankHistory,
  marks,
  phaseStats,
  modeProgress,
  modes,
  loadouts,
  insights,
  armour,
  armorHits,
  encounters,
  matchmaking,
  players,
  career,
  clan,
  maneuvers,
  contribution,
  planner,
  health,
  privacy,
  live,
  economy,
  comparison,
  film,
  recaps,
  settings,
  battle,
  setup,
];

export function pageById(id: string): PageModule | undefined {
  return PAGES.find((p) => p.id === id);
}
