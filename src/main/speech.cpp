/*
 * Serves the page's speech calls by running spd-say as a child process. Speaking looks for the
 * engine, shortens and cleans the text, cancels running speech and then starts a new child;
 * stopping is the cancel step alone. Each call is answered through its resolver, and a missing
 * engine is an error for tts_speak but not for tts_stop.
 */
#include "src/main/speech.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/wait.h>

#include "platform/text/utf8.h"
#include "src/main/command_process.h"

namespace shell {

// Used by tts_available alone; tts_speak and tts_stop look for the engine anew on each call.
TtsProbeCache tts_probe_cache;

namespace {

constexpr std::string_view engine = "spd-say";
constexpr std::size_t max_speech_chars = 400;

// Runs `spd-say -C` with inherited streams and waits; whatever happens is ignored.
void cancel_speech() {
  if (auto pid = start_program(std::string(engine), {"-C"}, ChildOutput::Inherit))
    (void)wait_program(*pid);
}

}  // namespace

std::optional<std::string> find_speech_engine() {
  auto pid = start_program("which", {std::string(engine)}, ChildOutput::Null);
  if (!pid) return std::nullopt;
  auto status = wait_program(*pid);
  // The exit status has a meaning only after a normal exit, so WIFEXITED is tested first.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(engine);
}

// 1.5 gives 50, 0.1 gives -90, and 3 is clamped to 2 and gives 100. NaN is caught first, since
// clamp would let it through and its conversion to an integer is undefined.
std::int32_t speech_rate_value(float rate) {
  if (std::isnan(rate)) return 0;
  const float r = std::clamp(rate, 0.1f, 2.0f);
  const float x = (r - 1.0f) * 100.0f;
  // 1.3f lies just below 1.3, so x is slightly under 30; truncation would give 29.
  const float n = std::round(x);
  return static_cast<std::int32_t>(std::clamp(n, -100.0f, 100.0f));
}

std::string cut_speech_text(std::string_view text) {
  // A byte offset that moves by whole sequences, so the cut does not split a character.
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < max_speech_chars && at < text.size(); ++taken) {
    // Each byte of an ill-formed sequence counts as one.
    const auto sequence = text::decode_utf8(text, at);
    at += sequence ? sequence->length : 1;
  }
  return std::string(text.substr(0, at));
}

// Rate 1.5, "fa-IR" and "hi" give -r 50 -l fa -- hi.
std::vector<std::string> speaking_arguments(std::string_view text,
                                            const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> args{"-r", std::to_string(speech_rate_value(rate))};
  if (lang) {
    args.emplace_back("-l");
    args.emplace_back(lang->substr(0, lang->find_first_of("-_")));
  }
  // The text goes after "--" so a text that starts with "-" is spoken, not read as an option.
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

void tts_available(webapp::Invocation&& call) {
  if (!tts_probe_cache.probed) {
    tts_probe_cache.present = find_speech_engine().has_value();
    tts_probe_cache.probed = true;
  }
  call.resolver.resolve(tts_probe_cache.present);
}

void tts_stop(webapp::Invocation&& call) {
  if (find_speech_engine()) cancel_speech();
  call.resolver.resolve(nullptr);
}

void tts_speak(webapp::Invocation&& call) {
  webapp::ArgReader args(call);
  const std::string text = args.string("text");
  const auto lang = args.optional_string("lang");
  const auto rate = args.optional_number("rate");
  if (args.error()) return call.resolver.reject(*args.error());

  auto program = find_speech_engine();
  if (!program) return call.resolver.reject("no tts backend");

  std::string cut = cut_speech_text(text);
  // A program argument ends at its first NUL, so one left in would cut the spoken text there.
  std::erase(cut, '\0');
  // Blank text is answered before the cancel, so it does not interrupt speech in progress.
  if (text::trim_white_space(cut).empty()) return call.resolver.resolve(nullptr);

  // Waits for the cancelling child to end, so that the new speech is started after it.
  cancel_speech();
  const float value = static_cast<float>(rate.value_or(1.0));
  auto pid = start_program(*program, speaking_arguments(cut, lang, value), ChildOutput::Null);
  if (!pid) return call.resolver.reject(os_error_text(pid.error()));
  release_program(*pid);
  call.resolver.resolve(nullptr);
}

}  // namespace shell
