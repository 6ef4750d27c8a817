#pragma once
// Native speech for the page through speech-dispatcher's command-line client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webapp/webapp.h"

namespace shell {

// Filled by the first tts_available and never reset; touched only on the main thread.
struct TtsProbeCache {
  bool probed = false;
  bool present = false;
};
extern TtsProbeCache tts_probe_cache;

// Runs `which spd-say`; the engine's program name when it exits with status 0.
[[nodiscard]] std::optional<std::string> find_speech_engine();

// Maps a page rate (1.0 = normal) onto spd-say's -100..100 scale.
[[nodiscard]] std::int32_t speech_rate_value(float rate);

// The speaking command's arguments after the program name, for a text already cut.
[[nodiscard]] std::vector<std::string> speaking_arguments(std::string_view text,
                                                          const std::optional<std::string>& lang,
                                                          float rate);

// First 400 Unicode scalar values of text (each byte of an ill-formed UTF-8 sequence counts as one).
[[nodiscard]] std::string cut_speech_text(std::string_view text);

void tts_available(webapp::Invocation&& call);
void tts_speak(webapp::Invocation&& call);
void tts_stop(webapp::Invocation&& call);

}  // namespace shell
