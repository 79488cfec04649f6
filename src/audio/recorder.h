#pragma once

#include "main/result.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tamberlyn {

struct Recorder;

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

Result<std::shared_ptr<Recorder>> recorder_start(std::uint32_t max_seconds);
// Waits for the capture thread to end, then returns 16 kHz mono 16-bit samples.
std::vector<std::int16_t> recorder_stop(Recorder& recorder);
float recorder_level(Recorder& recorder);
bool recorder_capture_running(Recorder& recorder);

}
