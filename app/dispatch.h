// The command dispatcher and the table of the program's 119 command names. The dispatcher
// matches a name (by length, then byte for byte) and starts the command's task on the runtime;
// the task reads its arguments, does its work and answers exactly once.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "app/ipc.h"

namespace vantrel::app {

struct AppState;

// What a command's task receives of its invocation.
enum class TaskInput {
  Full,       // name, body, headers, origin and reply channel
  ReplyOnly,  // only the reply channel (commands that read neither arguments nor state)
};
// The form of the body a command reads.
enum class BodyKind {
  Json,  // camelCase JSON arguments
  Raw,   // raw bytes, the file name in header "x-name"; a JSON body answers "expected raw bytes"
};

class Call;
// A command body: does the work and gives the result, which becomes the reply. A body that
// answers later (from the blocking pool) takes the reply channel with `Call::defer_blocking`.
using CommandBody = std::function<CommandResult(Call&)>;

struct CommandEntry {
  std::string_view name;
  TaskInput input = TaskInput::Full;
  BodyKind body_kind = BodyKind::Json;
  CommandBody body;
};

class CommandTable {
 public:
  // All 119 names, each answering "`NAME` is not built yet".
  CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;
  // Replaces a command's body; false (and nothing changes) for a name not in the table.
  bool set(std::string_view name, CommandBody body);
  // The entry of exactly this name, or nullptr. Allocates nothing.
  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

  static const std::array<std::string_view, 119>& names();

 private:
  static constexpr std::size_t kMaxName = 24;
  std::vector<CommandEntry> entries_;
  std::array<std::vector<const CommandEntry*>, kMaxName + 1> by_length_;
};

// The body of a command that a later part of the program builds.
CommandResult not_built_yet(Call& call);

// One running call, as its command body sees it.
class Call {
 public:
  Call(const CommandEntry& entry, Invocation invocation);

  std::string_view name() const { return entry_.name; }
  App& app() const { return *invocation_.app; }
  const Invocation& invocation() const { return invocation_; }
  Args args() const { return Args(entry_.name, invocation_.body); }
  // The registered `AppState`, or the error that it is not registered.
  Result<AppState*> state() const;

  // Runs the job on the blocking pool and answers the call with its result from there.
  void defer_blocking(std::function<CommandResult()> job);
  bool reply_taken() const { return !invocation_.reply.valid(); }
  ReplyChannel take_reply() { return std::move(invocation_.reply); }

 private:
  const CommandEntry& entry_;
  Invocation invocation_;
};

// Starts the named command's task and returns true, or releases the invocation unanswered and
// returns false for an unknown name (the shell then answers "Command NAME not found").
bool dispatch_command(Invocation invocation);
// Starts one command's task on the runtime's workers.
void spawn_command(const CommandEntry& entry, Invocation invocation);

// Every command body of the program, registered into the table (each subsystem adds its own
// registration function here).
void install_commands(CommandTable& table);

}  // namespace vantrel::app
