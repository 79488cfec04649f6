#pragma once

#include "audio/audio_input.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamberlyn::testing {

// A microphone for unit tests. By default it is a stereo 48 kHz float device that, once a stream
// is started, delivers one block of silence per block's duration from a thread of its own, as a
// real device does. Tests may instead deliver chunks of their own (`live = false`), make each
// step fail, or report errors while the stream runs. One stream is open at a time.
class FakeAudioInput final : public AudioInput {
public:
    ~FakeAudioInput() override;

    bool has_default_device() override;
    Result<InputConfig> default_config() override;
    Result<std::unique_ptr<InputStream>> open_stream(const StreamRequest& request, StreamCallbacks callbacks) override;

    // Hand a chunk to the started stream's data callback on the calling thread; false when no
    // stream is started or it was opened for the other format.
    bool deliver(std::span<const std::int16_t> samples);
    bool deliver(std::span<const float> samples);
    // Reports a failure through the started stream's error callback; false when none is started.
    bool report_error(std::string_view text);
    // Waits up to `timeout` for a stream to be started.
    bool wait_until_started(std::chrono::milliseconds timeout);
    // What the last stream was opened with, and how many streams are open now.
    std::optional<StreamRequest> last_request();
    int open_streams();

    // What the next calls find; set them before a recording starts.
    bool device_present = true;
    InputConfig config{2, 48000, SampleFormat::F32};
    std::optional<std::string> fail_config_with;
    std::optional<std::string> fail_open_with;
    std::optional<std::string> fail_start_with;
    bool live = true;
    // A device that does not answer: opening, starting or closing a stream waits until release(),
    // or HOLD_LIMIT at most, after which the test's program ends with a message.
    bool hold_open = false;
    bool hold_start = false;
    bool hold_close = false;
    // Lets every held call, and any later one, go on.
    void release();
    // How many open_stream calls have returned, and how many streams have closed; each is counted
    // as the call's last touch of this object.
    int answered_opens() const { return m_answered_opens.load(); }
    int closed_streams() const { return m_closed_streams.load(); }

    static constexpr std::chrono::seconds HOLD_LIMIT{120};

private:
    friend class FakeInputStream;
    void start(std::uint64_t stream);
    void close(std::uint64_t stream);
    void deliver_silence(std::uint64_t stream);
    Result<std::unique_ptr<InputStream>> open_stream_locked(const StreamRequest& request, StreamCallbacks callbacks);
    void wait_for_release(std::unique_lock<std::mutex>& lock, bool held);
    template <class Sample> bool deliver_locked(std::span<const Sample> samples);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_open = 0;  // the open stream's number, 0 for none
    std::uint64_t m_next = 1;
    bool m_started = false;
    bool m_released = false;
    std::atomic<int> m_answered_opens{0};
    std::atomic<int> m_closed_streams{0};
    StreamRequest m_request;
    StreamCallbacks m_callbacks;
    std::optional<StreamRequest> m_last_request;
    std::thread m_feeder;
};

}
