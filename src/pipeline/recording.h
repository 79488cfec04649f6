#pragma once

#include "main/app.h"
#include "base/clock.h"
#include "base/result.h"

#include <chrono>
#include <string>

namespace tamberlyn {

struct Recorder;

inline constexpr unsigned MAX_RECORDING_SECONDS = 120;
inline constexpr double MIN_TRANSCRIBE_SECONDS = 0.35;

// Both run on the main thread, one at a time: the checks and the writes after them are separate
// lock scopes and rely on that.
Status start_recording(App& app);
Status stop_recording(App& app);

// The command entries: the same operations, for the command interface.
Status start_recording_command(App app);
Status stop_recording_command(App app);

// "audio-level" every 80 ms while the recorder captures, then one 0.0.
void audio_level_loop(App app, std::shared_ptr<Recorder> recorder);

struct RecordingStatus {
    bool isRecording = false;
    double duration = 0.0;
};
std::string recording_status_serialize(const RecordingStatus& status);

}
