// What the battle builder (build_battle) reads of a replay's JSON blocks, as roles the reader of
// the blocks gives each value, so that it builds only those parts of a block's tree and lets the
// rest go by as it reads the text. A value with no role is left out of the tree; a value with
// any role is kept with its type, and a number, text or boolean whole; of an object or an array
// only the members and items its roles ask for are kept.
//
// The roles follow every reading of battle.cpp: a member it looks up, an object whose keys it
// walks or counts, an array whose items it walks, counts or reads. A reading added there needs
// its role here (the real-replay tests compare the battles of both readers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel::replay {

// A set of roles (one bit each); 0 is none.
using BattleRoles = std::uint32_t;

// Every value below a value with this role is kept as it stands.
inline constexpr BattleRoles kWholeValue = 1;

// The roles of the block at this place in the file (0 is the meta block).
BattleRoles battle_block_roles(std::size_t block);
// The roles of an object member under `key`, and of an array item at `index`, of a value with
// these roles; none when the builder never reads it.
BattleRoles battle_member_roles(BattleRoles parent, std::string_view key);
BattleRoles battle_item_roles(BattleRoles parent, std::size_t index);

}  // namespace vantrel::replay
