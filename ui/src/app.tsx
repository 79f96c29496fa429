// The shell of the page: the header with the navigation and "Scan now", the filter bar, and the
// page of the route. The first start (no "setup_done" in browser storage) opens the setup.
import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { productName, version } from "../version.js";
import { commandFilter, parseRoute, routeHash, type Filter } from "./route.js";
import { useDataVersion } from "./data";
import { FilterBar } from "./filterbar";
import { ScanStatus } from "./progress";
import { PAGES, pageById } from "./pages/index";
import type { PageModule, PageProps } from "./page";
import { storage } from "./storage";

function subscribeHash(l: () => void) {
  window.addEventListener("hashchange", l);
  return () => window.removeEventListener("hashchange", l);
}

function useHash(): string {
  return useSyncExternalStore(subscribeHash, () => window.location.hash);
}

// The theme chosen with the page's switch, else the system's preference (followed while it
// changes, until the switch is used).
const systemLight = () => !!window.matchMedia && window.matchMedia("(prefers-color-scheme: light)").matches;
function chosenTheme(): string | null {
  const t = storage.get("theme");
  return t === "light" || t === "dark" ? t : null;
}

export function useTheme(): [string, (t: string) => void] {
  const [theme, setTheme] = useState(() => chosenTheme() ?? (systemLight() ? "light" : "dark"));
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
  }, [theme]);
  useEffect(() => {
    if (!window.matchMedia) return;
    const query = window.matchMedia("(prefers-color-scheme: light)");
    const follow = () => {
      if (chosenTheme() === null) setTheme(query.matches ? "light" : "dark");
    };
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
  return [
    theme,
    (t: string) => {
      storage.set("theme", t);
      setTheme(t);
    },
  ];
}

// How many visited pages stay mounted (hidden) so that going back to one only shows it again.
export const KEPT_PAGES = 6;

interface Kept {
  module: PageModule;
  // The route and data version the page was last drawn for, and the props it was drawn with.
  key: string;
  props: PageProps;
}

// A kept page draws again only when it is given new props: a hidden page keeps the props of its
// last visit, so showing it again with the same route costs no rendering at all.
const KeptPage = memo(function KeptPage({ module, props }: { module: PageModule; props: PageProps }) {
  const Page = module.Page;
  return <Page {...props} />;
});

// The pages of the second rank, reached through "More" so that the navigation stays on one line
// at the window's width.
const MORE_PAGES = new Set(["platoons", "tank_history", "phase_stats", "mode_progress", "loadouts", "armour", "clan", "health", "marks", "live", "economy", "comparison", "modes", "insights", "armor_hits", "encounters", "matchmaking", "privacy", "planner", "film", "recaps"]);

function Navigation({ route, active }: { route: ReturnType<typeof parseRoute>; active: string }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDetailsElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("click", away);
    return () => document.removeEventListener("click", away);
  }, [open]);
  const link = (p: PageModule) => (
    <a
      key={p.id}
      href={routeHash(p.id, p.usesFilter ? route.filter : {}, {})}
      className={p.id === active ? "active" : undefined}
      data-nav={p.id}
      onClick={() => setOpen(false)}
    >
      {p.title}
    </a>
  );
  const listed = PAGES.filter((p) => p.nav);
  const more = listed.filter((p) => MORE_PAGES.has(p.id));
  const current = more.find((p) => p.id === active);
  return (
    <nav className="nav" id="nav">
      {listed.filter((p) => !MORE_PAGES.has(p.id)).map(link)}
      {more.length > 0 && (
        <details
          className="nav-more"
          ref={box}
          open={open}
          onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}
        >
          <summary className={current ? "active" : undefined} id="nav-more">
            {current ? current.title : "More"} ▾
          </summary>
          <div className="nav-more-list">{more.map(link)}</div>
        </details>
      )}
    </nav>
  );
}

export function App() {
  const hash = useHash();
  const route = parseRoute(hash, "overview");
  const dataVersion = useDataVersion();
  const [theme, setTheme] = useTheme();

  const setupDone = storage.get("setup_done") === "1";
  const pageId = !setupDone && route.page !== "setup" && route.page !== "settings" ? "setup" : route.page;
  const module = pageById(pageId) ?? pageById("overview")!;

  const go = useCallback(
    (page: string, params: Record<string, string | number | undefined> = {}, filter?: Filter) => {
      window.location.hash = routeHash(page, filter ?? route.filter, params);
    },
    [route],
  );
  const setParams = useCallback(
    (params: Record<string, string | number | undefined>) => {
      window.location.hash = routeHash(route.page, route.filter, { ...route.params, ...params });
    },
    [route],
  );
  const setFilterNow = (filter: Filter) => {
    // A new filter starts the page's own paging again.
    const { offset: _offset, ...params } = route.params;
    window.location.hash = routeHash(module.id, filter, params);
  };
  const setFilterRef = useRef(setFilterNow);
  setFilterRef.current = setFilterNow;
  const setFilter = useCallback((filter: Filter) => setFilterRef.current(filter), []);

  useEffect(() => {
    document.title = productName;
  }, []);

  const filter = commandFilter(route.filter, dataVersion);
  // The visited pages, the latest last. New data drops the hidden ones (their answers are gone
  // from the cache anyway, and a hidden page should not ask again while nobody looks at it).
  const kept = useRef<{ version: number; pages: Kept[] }>({ version: dataVersion, pages: [] });
  if (kept.current.version !== dataVersion) {
    kept.current = { version: dataVersion, pages: kept.current.pages.filter((k) => k.module.id === module.id) };
  }
  const drawKey = routeHash(module.id, route.filter, route.params) + "\u0000" + dataVersion;
  const pages = kept.current.pages;
  const at = pages.findIndex((k) => k.module.id === module.id);
  if (at < 0 || pages[at].key !== drawKey) {
    const props: PageProps = { route: { ...route, page: module.id }, filter, go, setParams };
    const entry: Kept = { module, key: drawKey, props };
    if (at < 0) {
      pages.push(entry);
      if (pages.length > KEPT_PAGES) pages.splice(pages.findIndex((k) => k.module.id !== module.id), 1);
    } else pages[at] = entry;
  }
  return (
    // `data-hash` is the route the page below was drawn for: a test that has just changed the route
    // waits until it is the current one before it reads the page.
    <div className="app" data-page={module.id} data-hash={hash}>
      <header className="top">
        <div className="brand">
          <span id="product">{productName}</span> <span id="version" className="muted">{version}</span>
        </div>
        <Navigation route={route} active={module.id} />
        <div className="top-actions">
          <ScanStatus />
          <button
            type="button"
            id="theme-toggle"
            className="link"
            onClick={() => setTheme(theme === "dark" ? "light" : "dark")}
            title="Switch between the dark and the light theme"
          >
            {theme === "dark" ? "Light" : "Dark"}
          </button>
        </div>
      </header>
      {module.usesFilter && <FilterBar filter={route.filter} onChange={setFilter} />}
      {pages.map((k) => {
        const active = k.module.id === module.id;
        return (
          <main
            key={k.module.id}
            className="page"
            id={active ? "page" : undefined}
            data-page={k.module.id}
            hidden={!active}
          >
            <h1 className="page-title">{k.module.title}</h1>
            <KeptPage module={k.module} props={k.props} />
          </main>
        );
      })}
    </div>
  );
}
