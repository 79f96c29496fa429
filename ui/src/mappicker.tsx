// The one map picker of the pages: the maps of the user's battles (by their display names), the
// chosen one kept in the list even when it is not among them.
export interface PickableMap {
  id: string;
  name: string;
}

export function MapPicker({
  name,
  maps,
  chosen,
  onChange,
  label = "Map",
}: {
  name: string;
  maps: PickableMap[];
  chosen: string;
  onChange: (mapId: string) => void;
  label?: string;
}) {
  return (
    <label>
      {label}{" "}
      <select name={name} value={chosen} onChange={(e) => onChange(e.target.value)}>
        {!maps.some((m) => m.id === chosen) && <option value={chosen}>{chosen}</option>}
        {maps.map((m) => (
          <option key={m.id} value={m.id}>
            {m.name}
          </option>
        ))}
      </select>
    </label>
  );
}
