// The .wotreplay container (JSON blocks followed by the packet stream) and the replay parse that
// turns one file's bytes into a parsed replay. Pure functions over bytes: no files, no database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/records.h"
#include "core/replay/packet_stream.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::replay {

inline constexpr std::uint32_t kReplayMagic = 0x11343212;
// Replay blocks nest far less than any other JSON the program reads.
inline constexpr int kMaxReplayJsonDepth = 128;

struct ReplayContainer {
  std::vector<Json> blocks;  // 1 to 8, in file order
  std::string tail;          // the enciphered packet stream; may be empty
};

// Errors: "truncated replay", "not a .wotreplay file", "unexpected block count N",
// "truncated block", "bad JSON block", "bad pickle block" (the reader's message as its cause).
// A third or later block that begins with "(" is a pickle (read_pickle), every other one JSON.
Result<ReplayContainer> read_replay_container(std::string_view bytes);

// Parses one JSON block: exactly one value, nested at most kMaxReplayJsonDepth levels. The bare
// words Infinity, -Infinity and NaN that some clients write read as non-finite numbers (here
// only: every other JSON the program reads keeps the strict reader).
Result<Json> parse_json_block(std::string_view text);

// The battle with its telemetry, or nothing when the replay has no results block (the player
// left early), or an error from the battle builder or "no arena id". A packet stream that does
// not decode is no error: the answer then carries packet_error instead of telemetry.
Result<std::optional<db::ParsedReplay>> parse_replay(const ReplayContainer& container, const ReplayKey& key);
// read_replay_container then parse_replay on a file's bytes, the packet stream deciphered where
// it lies in them; with `buffers`, decoded in those.
Result<std::optional<db::ParsedReplay>> parse_replay_file(std::string_view bytes, const ReplayKey& key,
                                                          DecodeBuffers* buffers = nullptr);

// A container's blocks with its tail left where it lies in the bytes read (valid as long as they
// are); the errors of read_replay_container.
struct ContainerView {
  std::vector<Json> blocks;
  std::string_view tail;
};
Result<ContainerView> read_replay_container_view(std::string_view bytes);
// read_replay_container_view for parse_replay_parts alone: when the file has a results block, each
// JSON block holds only the values the battle builder reads (battle_reads.h), the rest read past
// unbuilt; a file of the meta block alone keeps it whole. The same errors, and the same battle.
Result<ContainerView> read_battle_blocks(std::string_view bytes);
// parse_replay on the blocks and the tail of a container, wherever they are kept; with `buffers`,
// the packet stream decoded in those.
Result<std::optional<db::ParsedReplay>> parse_replay_parts(const std::vector<Json>& blocks, std::string_view tail,
                                                           const ReplayKey& key, DecodeBuffers* buffers = nullptr);

}  // namespace vantrel::replay
