#include "src/main/dispatcher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "manifest/permissions.h"
#include "src/main/caller.h"
#include "src/main/speech.h"
#include "src/main/start_address.h"
#include "src/main/update.h"
#include "src/main/window_commands.h"
#include "src/signin/commands.h"

namespace shell {
namespace {

// What the sign-in commands take from the shell: its caller check and start address.
constexpr signin::ShellFacts signin_facts{&is_own_app_page, APP_URL};

template <signin::CommandBody Body>
constexpr CommandBody signin_command = &signin::with_shell<Body, signin_facts>;

using enum CommandRun;

// Every page command the shell answers, in the order of selection: by the length of the
// name, then in the order the names of one length are compared.
constexpr std::array<CommandEntry, 17> commands{{
    {"tts_stop", Sync, &tts_stop},
    {"tts_speak", Sync, &tts_speak},
    {"tts_available", Sync, &tts_available},
    {"pelix_gate_open", Sync, &pelix_gate_open},
    {"pelix_gate_show", Sync, &pelix_gate_show},
    {"pelix_app_ready", Sync, &pelix_app_ready},
    {"pelix_window_ctl", Async, &pelix_window_ctl},
    {"pelix_open_window", Async, &pelix_open_window},
    {"pelix_signin_mint", Async, signin_command<signin::pelix_signin_mint>},
    {"pelix_update_begin", Sync, &pelix_update_begin},
    {"pelix_update_chunk", Sync, &pelix_update_chunk},
    {"pelix_signin_share", Async, signin_command<signin::pelix_signin_share>},
    {"pelix_signin_state", Sync, signin_command<signin::pelix_signin_state>},
    {"pelix_signin_forget", Async, signin_command<signin::pelix_signin_forget>},
    {"pelix_update_install", Sync, &pelix_update_install},
    {"pelix_open_app_window", Sync, &pelix_open_app_window},
    {"pelix_signin_forget_here", Async, signin_command<signin::pelix_signin_forget_here>},
}};

// Program commands the access table grants that no body answers: the layer refuses them as
// commands it does not know.
constexpr std::array<std::string_view, 3> unanswered_commands{"kelo_devtools", "kelo_set_options",
                                                              "kelo_private_window"};

// The access table and the dispatcher know the same program commands: each is answered here
// or left to the layer, never both, never neither.
static_assert([] {
  if (commands.size() + unanswered_commands.size() != manifest::program_commands.size()) return false;
  for (std::string_view program : manifest::program_commands) {
    std::size_t found = 0;
    for (const CommandEntry& command : commands) found += command.name == program;
    for (std::string_view unanswered : unanswered_commands) found += unanswered == program;
    if (found != 1) return false;
  }
  return true;
}(), "each program command of the access table is answered here or left to the layer");

// Names are compared in 8-byte words, so none is shorter; the table is in selection order, so
// the names of one length stand together; every command has its body.
static_assert([] {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].name.size() < 8 || commands[i].body == nullptr) return false;
    if (i > 0 && commands[i].name.size() < commands[i - 1].name.size()) return false;
  }
  return true;
}(), "the command table is in selection order, with a body and a name of 8 bytes or more in each row");

// The lengths of the names, each once, shortest first: the cases of the selection.
constexpr std::size_t length_count = [] {
  std::size_t count = 0;
  for (std::size_t i = 0; i < commands.size(); ++i)
    count += i == 0 || commands[i].name.size() != commands[i - 1].name.size();
  return count;
}();

constexpr std::array<std::size_t, length_count> name_lengths = [] {
  std::array<std::size_t, length_count> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (i == 0 || commands[i].name.size() != commands[i - 1].name.size()) out[at++] = commands[i].name.size();
  return out;
}();

struct Group {
  std::size_t first = 0;
  std::size_t count = 0;
};

// The commands whose names are length bytes long.
constexpr Group group_of_length(std::size_t length) {
  Group group;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].name.size() != length) continue;
    if (group.count == 0) group.first = i;
    ++group.count;
  }
  return group;
}

inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whole-word equality of two texts of the same length n (n >= 8): 8-byte pieces, the last
// one overlapping the one before when n is not a multiple of 8.
inline bool same_words(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (word_at(a + i) != word_at(b + i)) return false;
  return i == n || word_at(a + n - 8) == word_at(b + n - 8);
}

// The first command of that length whose name equals name, in the order of the table.
template <std::size_t Length>
const CommandEntry* select_of_length(std::string_view name) {
  constexpr Group group = group_of_length(Length);
  for (std::size_t i = group.first; i < group.first + group.count; ++i)
    if (same_words(name.data(), commands[i].name.data(), Length)) return &commands[i];
  return nullptr;
}

void spawn_detached(CommandBody body, webapp::Invocation&& call) {
  // The layer's task type is copyable; the call is moved once into shared storage.
  auto held = std::make_shared<webapp::Invocation>(std::move(call));
  webapp::spawn([body, held] { body(std::move(*held)); });
}

}  // namespace

const CommandEntry* select_command(std::string_view name) {
  // One case for each length of the table: a length that comes or goes there stops the build
  // here until the cases follow.
  static_assert(name_lengths.size() == 11, "select_command has one case for each name length");
  switch (name.size()) {
    case name_lengths[0]: return select_of_length<name_lengths[0]>(name);
    case name_lengths[1]: return select_of_length<name_lengths[1]>(name);
    case name_lengths[2]: return select_of_length<name_lengths[2]>(name);
    case name_lengths[3]: return select_of_length<name_lengths[3]>(name);
    case name_lengths[4]: return select_of_length<name_lengths[4]>(name);
    case name_lengths[5]: return select_of_length<name_lengths[5]>(name);
    case name_lengths[6]: return select_of_length<name_lengths[6]>(name);
    case name_lengths[7]: return select_of_length<name_lengths[7]>(name);
    case name_lengths[8]: return select_of_length<name_lengths[8]>(name);
    case name_lengths[9]: return select_of_length<name_lengths[9]>(name);
    case name_lengths[10]: return select_of_length<name_lengths[10]>(name);
    default: return nullptr;
  }
}

bool invoke_handler(webapp::Invocation& call) {
  const CommandEntry* command = select_command(call.command);
  if (command == nullptr) return false;
  if (command->run == CommandRun::Sync) {
    command->body(std::move(call));
  } else {
    spawn_detached(command->body, std::move(call));
  }
  return true;
}

bool invoke_handler_once(webapp::Invocation&& call) { return invoke_handler(call); }

}  // namespace shell
