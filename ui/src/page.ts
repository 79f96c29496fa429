// What a page module is: its route id, its title in the navigation, whether the shared filter bar
// applies to it, and its component.
import type { ComponentType } from "react";
import type { Filter, Route } from "./route.js";

export interface PageProps {
  route: Route;
  // The route's filter with the data version `_v`: the `filter` argument of the page commands.
  filter: Filter & { _v: number };
  // Opens a page (the route's filter goes with it unless another is given).
  go: (page: string, params?: Record<string, string | number | undefined>, filter?: Filter) => void;
  // Changes this page's own route parameters (a new history entry, so the back key undoes it).
  setParams: (params: Record<string, string | number | undefined>) => void;
}

export interface PageModule {
  id: string;
  title: string;
  // Listed in the navigation (the battle detail and the setup are reached otherwise).
  nav: boolean;
  usesFilter: boolean;
  Page: ComponentType<PageProps>;
}
