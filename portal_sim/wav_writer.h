// Short hearing "recordings": a WAV file (PCM 16-bit mono) holding a tone.
#pragma once

#include <string>

namespace kestrovan::portal_sim {

// `seconds` of a soft tone at `frequency` Hz, 8000 samples per second, with
// short fades so it does not click.
std::string make_tone_wav(double seconds, double frequency);

}  // namespace kestrovan::portal_sim
