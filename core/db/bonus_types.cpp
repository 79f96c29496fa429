/*
 * Answers a bonus type's number with a display name and a group from a table built at compile
 * time. Every entry starts as kOther and the known numbers are set over it, so a gap in the
 * numbering needs no branch in the lookup.
 */
#include "core/db/bonus_types.h"

#include <array>

namespace vantrel::db {
namespace {

constexpr BonusTypeName kOther{"Other", "Other"};

constexpr std::array<BonusTypeName, 104> make_table() {
  std::array<BonusTypeName, 104> t{};
  for (auto& e : t) e = kOther;
  // Number n sits at index n - 1. The table is a constant expression, so a number outside 1 to 104
  // here would stop the build.
  auto set = [&t](int n, std::string_view name, std::string_view group) { t[n - 1] = {name, group}; };
  set(1, "Random", "Random");
  set(2, "Training", "Training");
  set(4, "Tournament", "Clan");
  set(5, "Clan", "Clan");
  set(7, "Team battles", "Competitive");
  set(9, "Event battles", "Special");
  set(13, "Global Map", "Clan");
  set(14, "Tournament", "Clan");
  set(15, "Tournament", "Clan");
  set(18, "Fallout", "Special");
  set(19, "Fallout", "Special");
  set(20, "Skirmish", "Clan");
  set(21, "Advance / Stronghold", "Clan");
  set(22, "Ranked", "Competitive");
  set(24, "Grand Battles", "Random");
  set(25, "Training", "Training");
  set(26, "Event battles", "Special");
  set(27, "Frontline", "Special");
  set(28, "Training", "Training");
  set(29, "Steel Hunter (solo)", "Special");
  set(30, "Steel Hunter (platoon)", "Special");
  set(31, "Tournament", "Clan");
  set(32, "Battle of Bloggers", "Special");
  set(33, "Event random", "Special");
  set(34, "Training", "Training");
  set(35, "Training", "Training");
  set(36, "Weekend brawl", "Special");
  set(37, "Mapbox", "Special");
  set(38, "Training", "Training");
  set(39, "Strategy (RTS)", "Special");
  set(40, "Strategy (RTS)", "Special");
  set(41, "Strategy (RTS)", "Special");
  set(43, "Onslaught", "Competitive");
  set(44, "Winback", "Special");
  set(46, "Random (new players)", "Random");
  set(47, "Tournament", "Clan");
  set(48, "Training", "Training");
  set(49, "Onslaught Light", "Competitive");
  set(100, "Story mode", "Special");
  set(104, "Story mode", "Special");
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

BonusTypeName bonus_type_name(std::int64_t bonus_type) {
  // Checked before the cast, since a negative number would become a huge index. 3 passes the check
  // but has no entry of its own, so it still answers kOther.
  if (bonus_type < 1 || bonus_type > 104) return kOther;
  return kTable[static_cast<std::size_t>(bonus_type - 1)];
}

}  // namespace vantrel::db
