#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace tamberlyn {

// The sample format a device names as its default. The recorder opens a 16-bit stream for I16
// and a float stream for everything else, leaving the conversion to the audio library.
enum class SampleFormat {
    I16,
    F32,
    Other,
};

// A device's default input configuration.
struct InputConfig {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;  // frames per second
    SampleFormat format = SampleFormat::F32;
};

// The two formats a capture stream delivers.
enum class StreamFormat {
    I16,
    F32,
};

// What a capture stream is opened with. `block_frames` is how many frames each data callback
// carries; an implementation may deliver fewer, never more.
struct StreamRequest {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;  // frames per second
    StreamFormat format = StreamFormat::F32;
    std::uint32_t block_frames = 160;
};

// Called on the audio library's own thread, one call at a time. The data callback of the
// request's format receives interleaved samples that are valid only during the call; the other
// one is never called and may be empty. `on_error` receives a failure the stream met while it
// ran; the stream is not stopped by it. None of them may throw. The data callback of the request's
// format and `on_error` must be set; an implementation may refuse a stream without them.
struct StreamCallbacks {
    std::function<void(std::span<const std::int16_t>)> on_i16;
    std::function<void(std::span<const float>)> on_f32;
    std::function<void(std::string_view)> on_error;
};

// An open capture stream, owned by whoever opened it; any thread may use it. Destroying it closes
// it, waiting for a callback in progress: once the destructor has returned, no callback runs any
// more. So it must not be destroyed from inside one of its own callbacks.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Starts delivering audio. Fails with the library's text; the stream then stays open, idle.
    virtual Status start() = 0;
};

// The system's audio input: its default input device and capture streams from it. Every call
// may come from any thread.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // False when the system has no default input device or its audio system cannot be started.
    virtual bool has_default_device() = 0;
    // The default device's default configuration; fails with the library's text.
    virtual Result<InputConfig> default_config() = 0;
    // Opens a stream on the default device, not yet started; the caller owns it (never null). Fails
    // with the library's text. The callbacks are kept, and called, until the stream is destroyed;
    // the caller keeps what they refer to alive until then.
    virtual Result<std::unique_ptr<InputStream>> open_stream(const StreamRequest& request,
                                                             StreamCallbacks callbacks) = 0;
};

}
