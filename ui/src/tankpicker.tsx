// The one tank picker of the pages: the tanks of the user's battles (by their names), the chosen
// one kept in the list even when it is not among them.
export interface PickableTank {
  tank_id?: unknown;
  name?: unknown;
}

export function TankPicker({
  name,
  tanks,
  chosen,
  onChange,
  label = "Tank",
}: {
  name: string;
  tanks: PickableTank[];
  chosen: string;
  onChange: (tankId: string) => void;
  label?: string;
}) {
  const ids = tanks.map((t) => String(t.tank_id));
  return (
    <label>
      {label}{" "}
      <select name={name} value={chosen} onChange={(e) => onChange(e.target.value)}>
        {chosen !== "" && !ids.includes(chosen) && <option value={chosen}>Tank {chosen}</option>}
        {tanks.map((t) => (
          <option key={String(t.tank_id)} value={String(t.tank_id)}>
            {String(t.name ?? t.tank_id)}
          </option>
        ))}
      </select>
    </label>
  );
}
