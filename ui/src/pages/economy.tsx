// The economy: what the battles earn and cost in credits and bring in experience, per battle and
// per hour of play, for wins against the other results, per tank and per play day.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Figure, Show, Table, num, pct } from "../ui";

interface Figures {
  base_xp: number;
  battles: number;
  costs: number;
  gross: number;
  losing_share: number;
  net: number;
  net_per_hour: number;
  net_total: number;
  xp: number;
  xp_per_hour: number;
}
interface TankRow extends Figures {
  tank: string;
  tank_id: number;
  tier: number;
}
interface DayRow {
  battles: number;
  date: string;
  net: number;
  xp: number;
}
interface Economy {
  days: DayRow[];
  loss: Figures;
  overall: Figures;
  tanks: TankRow[];
  win: Figures;
}

const signed = (v: number) => (v > 0 ? "+" : "") + num(v);

function EconomyView({ data }: { data: Economy }) {
  const o = data.overall;
  const byDay = useMemo(() => {
    const few = data.days.length < 3;
    return {
      tooltip: { trigger: "axis" },
      legend: { top: 0, data: ["Net credits", "Experience"] },
      grid: { left: 70, right: 70, top: 40, bottom: 30 },
      xAxis: { type: "category", data: data.days.map((d) => d.date) },
      yAxis: [
        { type: "value", name: "Credits" },
        { type: "value", name: "Experience", alignTicks: true },
      ],
      series: [
        { name: "Net credits", type: "bar", barMaxWidth: 24, yAxisIndex: 0, data: data.days.map((d) => d.net) },
        { name: "Experience", type: "line", showSymbol: few, yAxisIndex: 1, data: data.days.map((d) => d.xp) },
      ],
    };
  }, [data.days]);
  const sets: { name: string; f: Figures }[] = [
    { name: "All battles", f: data.overall },
    { name: "Wins", f: data.win },
    { name: "Losses, draws and left early", f: data.loss },
  ];
  return (
    <>
      <div className="figures" id="economy-figures">
        <Figure id="net" label="Net credits per battle" value={signed(o.net)} trend={o.net > 0 ? "up" : o.net < 0 ? "down" : null} />
        <Figure id="net_per_hour" label="Net credits per hour" value={signed(o.net_per_hour)} sub={<span className="muted">90 s of queue and loading counted per battle</span>} />
        <Figure id="net_total" label="Net credits in total" value={signed(o.net_total)} sub={<span className="muted">{num(o.battles)} battles</span>} />
        <Figure id="gross" label="Earned per battle" value={num(o.gross)} sub={<span className="muted">before costs</span>} />
        <Figure id="costs" label="Costs per battle" value={num(o.costs)} sub={<span className="muted">repairs, shells and consumables</span>} />
        <Figure id="losing_share" label="Battles that lost credits" value={pct(o.losing_share)} />
        <Figure id="xp" label="Experience per battle" value={num(o.xp)} sub={<span className="muted">{num(o.base_xp)} before bonuses</span>} />
        <Figure id="xp_per_hour" label="Experience per hour" value={num(o.xp_per_hour)} />
      </div>
      <section className="card" id="economy-results">
        <h2>Wins against the other results</h2>
        <Table
          rows={sets}
          rowKey={(s) => s.name}
          columns={[
            { key: "name", label: "Battles" },
            { key: "battles", label: "Count", numeric: true, value: (s) => s.f.battles, render: (s) => num(s.f.battles) },
            { key: "net", label: "Net per battle", numeric: true, value: (s) => s.f.net, render: (s) => signed(s.f.net) },
            { key: "gross", label: "Earned per battle", numeric: true, value: (s) => s.f.gross, render: (s) => num(s.f.gross) },
            { key: "costs", label: "Costs per battle", numeric: true, value: (s) => s.f.costs, render: (s) => num(s.f.costs) },
            { key: "net_per_hour", label: "Net per hour", numeric: true, value: (s) => s.f.net_per_hour, render: (s) => signed(s.f.net_per_hour) },
            { key: "xp", label: "Experience per battle", numeric: true, value: (s) => s.f.xp, render: (s) => num(s.f.xp) },
            { key: "losing_share", label: "Lost credits", numeric: true, value: (s) => s.f.losing_share, render: (s) => pct(s.f.losing_share) },
          ]}
        />
      </section>
      {data.days.length > 0 && (
        <section className="card" id="economy-days">
          <h2>By play day</h2>
          <Chart id="economy-by-day" option={byDay} />
        </section>
      )}
      <section className="card" id="economy-tanks">
        <h2>By tank</h2>
        <Table
          rows={data.tanks}
          rowKey={(t) => t.tank_id}
          columns={[
            { key: "tank", label: "Tank" },
            { key: "tier", label: "Tier", numeric: true },
            { key: "battles", label: "Battles", numeric: true, render: (t) => num(t.battles) },
            { key: "net", label: "Net per battle", numeric: true, render: (t) => signed(t.net) },
            { key: "net_per_hour", label: "Net per hour", numeric: true, render: (t) => signed(t.net_per_hour) },
            { key: "gross", label: "Earned per battle", numeric: true, render: (t) => num(t.gross) },
            { key: "costs", label: "Costs per battle", numeric: true, render: (t) => num(t.costs) },
            { key: "net_total", label: "Net in total", numeric: true, render: (t) => signed(t.net_total) },
            { key: "xp", label: "Experience per battle", numeric: true, render: (t) => num(t.xp) },
            { key: "losing_share", label: "Lost credits", numeric: true, render: (t) => pct(t.losing_share) },
          ]}
        />
      </section>
    </>
  );
}

function EconomyPage({ filter }: PageProps) {
  const answer = useCommand<Economy>("economy", { filter });
  return (
    <Show answer={answer} isEmpty={(d) => !d.overall || d.overall.battles === 0} empty="No battles for this filter yet. Scan your replays or widen the filter.">
      {(d) => <EconomyView data={d} />}
    </Show>
  );
}

export const economy: PageModule = { id: "economy", title: "Economy", nav: true, usesFilter: true, Page: EconomyPage };
