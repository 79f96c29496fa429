// The shell of the page: the header with the navigation and "Scan now", the filter bar, and the
// page of the route. The first start (no "setup_done" in browser storage) opens the setup.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { productName, version } from "../version.js";
import { commandFilter, parseRoute, routeHash, type Filter, type Route } from "./route.js";
import { useDataVersion } from "./data";
import { FilterBar } from "./filterbar";
import { ScanStatus } from "./progress";
import { PAGES, pageById } from "./pages/index";
import { storage } from "./storage";

function subscribeHash(l: () => void) {
  window.addEventListener("hashchange", l);
  return () => window.removeEventListener("hashchange", l);
}

export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribeHash, () => window.location.hash);
  return parseRoute(hash, "overview");
}

export function useTheme(): [string, (t: string) => void] {
  const [theme, setTheme] = useState(() => (storage.get("theme") === "light" ? "light" : "dark"));
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
  }, [theme]);
  return [
    theme,
    (t: string) => {
      storage.set("theme", t);
      setTheme(t);
    },
  ];
}

export function App() {
  const route = useRoute();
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
  const setFilter = (filter: Filter) => {
    // A new filter starts the page's own paging again.
    const { offset: _offset, ...params } = route.params;
    window.location.hash = routeHash(module.id, filter, params);
  };

  useEffect(() => {
    document.title = productName;
  }, []);

  const filter = commandFilter(route.filter, dataVersion);
  const Page = module.Page;
  return (
    <div className="app" data-page={module.id}>
      <header className="top">
        <div className="brand">
          <span id="product">{productName}</span> <span id="version" className="muted">{version}</span>
        </div>
        <nav className="nav" id="nav">
          {PAGES.filter((p) => p.nav).map((p) => (
            <a
              key={p.id}
              href={routeHash(p.id, p.usesFilter ? route.filter : {}, {})}
              className={p.id === module.id ? "active" : undefined}
              data-nav={p.id}
            >
              {p.title}
            </a>
          ))}
        </nav>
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
      <main className="page" id="page" data-page={module.id}>
        <h1 className="page-title">{module.title}</h1>
        <Page key={module.id} route={{ ...route, page: module.id }} filter={filter} go={go} setParams={setParams} />
      </main>
    </div>
  );
}
