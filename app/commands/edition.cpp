// The fifteen commands left out of this edition: each reads its arguments as the interface
// sends them and then answers "Not available in this edition of Vantrel.".
#include <vector>

#include "app/commands/commands.h"

namespace vantrel::app {
namespace {

constexpr const char* kNotInEdition = "Not available in this edition of Vantrel.";

// How an argument is read before the refusal: as text, as a boolean, or as a value of whatever
// JSON type.
enum class Kind { Text, Boolean, Any };
struct Arg {
  const char* key;
  Kind kind;
};
struct LeftOut {
  const char* name;
  std::vector<Arg> args;
};

// The table is built on the first call and stays at one address afterwards. The registered
// commands keep pointers into it, so it must remain static and unchanged.
const std::vector<LeftOut>& left_out() {
  static const std::vector<LeftOut> table = {
      {"dev_export_build", {{"kind", Kind::Text}}},
      {"dev_builds_info", {}},
      {"dev_update_apply", {{"path", Kind::Text}}},
      {"dev_update_check", {{"path", Kind::Text}}},
      {"diag_export", {}},
      {"diag_clear_cache", {}},
      {"diag_sql", {{"query", Kind::Text}}},
      {"diag_inspect", {{"path", Kind::Text}}},
      {"diag_modes", {}},
      {"diag_overview", {}},
      {"export_survey", {{"answers", Kind::Any}, {"includeInfo", Kind::Boolean}}},
      {"import_strong_pack", {{"path", Kind::Text}}},
      {"export_strong_pack", {}},
      {"save_report", {{"name", Kind::Text}, {"text", Kind::Text}}},
      {"planner_generate", {{"req", Kind::Any}}},
  };
  return table;
}

// Arguments are checked in table order and the first failure is returned in place of the edition
// message. For save_report, an unreadable "name" is reported before "text" is looked at. The
// values themselves are dropped; only whether they could be read counts.
CommandResult answer_left_out(Call& call, const std::vector<Arg>& args) {
  Args reader = call.args();
  for (const Arg& a : args) {
    switch (a.kind) {
      case Kind::Text: {
        auto r = reader.text(a.key);
        if (!r.ok()) return std::move(r).error();
        break;
      }
      case Kind::Boolean: {
        auto r = reader.boolean(a.key);
        if (!r.ok()) return std::move(r).error();
        break;
      }
      case Kind::Any: {
        auto r = reader.any(a.key);
        if (!r.ok()) return std::move(r).error();
        break;
      }
    }
  }
  return Error(kNotInEdition);
}

}  // namespace

void register_edition_commands(CommandTable& table) {
  for (const LeftOut& c : left_out()) {
    // The lambda copies this pointer, which points into the static table, so it stays valid after
    // the loop and this function have ended.
    const std::vector<Arg>* args = &c.args;
    table.set(c.name, [args](Call& call) { return answer_left_out(call, *args); });
  }
}

}  // namespace vantrel::app
