#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "state/app.h"

#include <chrono>
#include <string>

namespace tamberlyn {

struct Recorder;

// The recorder keeps no more than this; the rest of a longer recording is dropped.
inline constexpr unsigned MAX_RECORDING_SECONDS = 120;
// A shorter recording is discarded without a transcription.
inline constexpr double MIN_TRANSCRIBE_SECONDS = 0.35;

// Both run on the main thread, one at a time: the checks and the writes after them are separate
// lock scopes and rely on that. The threads they start keep a copy of `app`.
//
// Starts a recorder on the default input device and the level thread, once the device's stream
// has been opened and started (not waiting for its first audio); answers within about a second
// whatever the sound system does. Succeeds without effect while recording. Fails with
// "Transcription is still in progress." or the recorder's reason why the device cannot deliver
// (none, a server or device that does not answer, a stream that would not open or start); nothing
// changes then.
Status start_recording(App& app);
// Stops the capture and hands the audio to a transcription thread (or discards a recording shorter
// than MIN_TRANSCRIBE_SECONDS). Waits about a second at most for the device to close. Succeeds
// without effect when not recording. Fails only with "Recording handle was missing." when the
// state holds no recorder.
Status stop_recording(App& app);

// The command entries: the same operations, for the command interface.
Status start_recording_command(App app);
Status stop_recording_command(App app);

// "audio-level" every 80 ms while the recorder captures, then one 0.0; the body of the level
// thread, which shares the recorder until the capture ends. When the stream fails during the
// recording (the microphone or the sound server went away), the next tick hands the main thread a
// "recording" status that says so, sent once and only if that recording has not been stopped by
// then; the recording goes on. Never fails: a lost event is skipped.
void audio_level_loop(App app, std::shared_ptr<Recorder> recorder);

struct RecordingStatus {
    bool isRecording = false;
    double duration = 0.0;
};
// The "recording-status" payload, compact JSON.
std::string recording_status_serialize(const RecordingStatus& status);

}
