// The heat map page command: `heatmap` {filter, map, layer, grid (absent or null: 32), team, opts}.
// `opts` is an object of optional fields: t_from, t_to (seconds), result, class, paths, ext.
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/heatmap.h"

namespace vantrel::app {
namespace {

constexpr std::uint64_t kDefaultGrid = 32;

// Cells per side: 1 to 256, so the cell arrays never grow with what the caller sends.
Result<std::uint64_t> read_grid(const Json& value) {
  VT_TRY(std::uint64_t grid, Args::read_u64(value));
  // Both ends are allowed, so 1 passes and 0 is refused. The check sits in the reader, so a bad
  // grid fails before the page or its key is built.
  if (grid < 1 || grid > pages::kMaxHeatGrid) {
    return make_error("invalid value: {}, expected a grid of 1 to {} cells per side", db::describe_json_value(value),
                      pages::kMaxHeatGrid);
  }
  return grid;
}

// Accepts whole numbers as well as fractions: 30 is read as 30.0. Text such as "30" is refused.
Result<double> read_f64(const Json& value) {
  if (!value.is_number()) return Error(invalid_type(value, "f64"));
  return value.get<double>();
}

// An absent key and an explicit null both leave out empty and succeed; a value of the wrong type
// is an error. Callers name T explicitly, because it cannot be deduced from a plain function
// passed as a std::function.
template <typename T>
Status read_field(const Json& object, const char* key, std::optional<T>& out,
                  const std::function<Result<T>(const Json&)>& reader) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  VT_TRY(out, reader(*it));
  return {};
}

// Fields are read one after another and the first bad one ends the reading. Keys that are not
// listed here are ignored. A new option must also be added to opts_json, or requests that differ
// in it would share a cached page.
Result<pages::HeatOpts> read_opts(const Json& value) {
  if (!value.is_object()) return Error(invalid_type(value, "struct HeatOpts"));
  pages::HeatOpts o;
  VT_TRY_STATUS(read_field<double>(value, "t_from", o.t_from, read_f64));
  VT_TRY_STATUS(read_field<double>(value, "t_to", o.t_to, read_f64));
  VT_TRY_STATUS(read_field<std::string>(value, "result", o.result, Args::read_text));
  VT_TRY_STATUS(read_field<std::string>(value, "class", o.tank_class, Args::read_text));
  VT_TRY_STATUS(read_field<std::uint64_t>(value, "paths", o.paths, Args::read_u64));
  VT_TRY_STATUS(read_field<bool>(value, "ext", o.ext, Args::read_bool));
  return o;
}

template <typename T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The options as one object with all six keys, for the cache key.
Json opts_json(const pages::HeatOpts& o) {
  // Unset options are written as null, so an absent opts and an empty object give the same text
  // and share a cache entry. With only paths set to 3, that key holds 3 and the other five hold
  // null.
  return Json{{"class", opt_json(o.tank_class)}, {"ext", opt_json(o.ext)},       {"paths", opt_json(o.paths)},
              {"result", opt_json(o.result)},    {"t_from", opt_json(o.t_from)}, {"t_to", opt_json(o.t_to)}};
}

// An unknown layer is refused here with the list of accepted names, so the page code receives only
// layers that is_heat_layer knows.
Result<std::string> read_layer(const Json& value) {
  VT_TRY(std::string layer, Args::read_text(value));
  if (!pages::is_heat_layer(layer)) {
    return make_error("unknown variant {}, expected one of {}", Json(layer).dump(), pages::heat_layer_list());
  }
  return layer;
}

CommandResult heatmap(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::string map, args.text("map"));
  VT_TRY(std::string layer, args.required<std::string>("layer", read_layer));
  VT_TRY(auto grid_arg, args.optional<std::uint64_t>("grid", read_grid));
  VT_TRY(std::optional<std::int64_t> team, args.opt_i64("team"));
  VT_TRY(auto opts_arg, args.optional<pages::HeatOpts>("opts", read_opts));
  // The default is applied before the key is built, so a request without a grid and one with grid
  // 32 both write 32 and share one cached page.
  const std::uint64_t grid = grid_arg.value_or(kDefaultGrid);
  const pages::HeatOpts opts = opts_arg.value_or(pages::HeatOpts{});
  VT_TRY(AppState * state, call.state());
  std::string key = "[";
  db::write_filter_json(key, filter);
  // The map and layer go in as JSON strings, so a quote or comma inside a name is kept within its
  // own element and cannot pass for the next one. With grid and team absent, the part after the
  // layer reads 32,null and then the options object. Every value the closure below uses must
  // appear in this key.
  key += fmt::format(",{},{},{},{},{}]", Json(map).dump(), Json(layer).dump(), grid, opt_json(team).dump(),
                     opts_json(opts).dump());
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return pages::compute_heatmap(conn, filter, map, layer, grid, team, opts);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_heatmap_commands(CommandTable& table) { table.set("heatmap", heatmap); }

}  // namespace vantrel::app
