/*
 * The fake microphone. open_stream() hands out a FakeInputStream whose start() and destructor call
 * back into FakeAudioInput. FakeAudioInput keeps the open stream's number, request and callbacks
 * under m_mutex. Each state change notifies m_changed, which held calls, wait_until_started(), the
 * live feeder thread and the destructor wait on. Callbacks run with m_mutex held, whether they
 * come from deliver(), report_error() or the feeder. So close() cannot return while a callback
 * runs, and a callback must not call into this object.
 */
#include "support/fake_audio_input.h"

#include <cstdio>
#include <cstdlib>

namespace tamberlyn::testing {

class FakeInputStream final : public InputStream {
public:
    FakeInputStream(FakeAudioInput& input, std::uint64_t number)
        : m_input(input)
        , m_number(number)
    {
    }
    // Closing happens only here; the stream has no stop of its own.
    ~FakeInputStream() override { m_input.close(m_number); }

    Status start() override
    {
        if (m_input.fail_start_with)
            return make_error(*m_input.fail_start_with);
        // A failed start never reaches FakeAudioInput, so the stream stays open but not started.
        m_input.start(m_number);
        return Status::success();
    }

private:
    FakeAudioInput& m_input;
    std::uint64_t m_number;
};

void FakeAudioInput::release()
{
    {
        std::lock_guard lock(m_mutex);
        // m_released is never reset, so every later held call also passes at once.
        m_released = true;
    }
    m_changed.notify_all();
}

void FakeAudioInput::wait_for_release(std::unique_lock<std::mutex>& lock, bool held)
{
    // A test that fails before its release() would leave this call waiting for ever, on a device
    // that may be gone by then: the test's program ends instead, saying why.
    if (held && !m_changed.wait_for(lock, HOLD_LIMIT, [&] { return m_released; })) {
        std::fprintf(stderr, "a held call of the fake microphone was not released within %lld s\n",
                     static_cast<long long>(HOLD_LIMIT.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

FakeAudioInput::~FakeAudioInput()
{
    // A stream still open when the test ends stops feeding; its owner must not use it any more.
    {
        std::lock_guard lock(m_mutex);
        // Setting m_open to 0 ends the feeder's loop, and a later close() from a leftover stream
        // finds no match. The feeder is joined before the members it uses are destroyed.
        m_open = 0;
    }
    m_changed.notify_all();
    if (m_feeder.joinable())
        m_feeder.join();
}

bool FakeAudioInput::has_default_device() { return device_present; }

Result<InputConfig> FakeAudioInput::default_config()
{
    if (fail_config_with)
        return make_error(*fail_config_with);
    return config;
}

Result<std::unique_ptr<InputStream>> FakeAudioInput::open_stream(const StreamRequest& request,
                                                                 StreamCallbacks callbacks)
{
    // The count rises only after open_stream_locked has dropped m_mutex, so a test that sees it
    // rise knows the call no longer touches the lock.
    auto answer = open_stream_locked(request, std::move(callbacks));
    m_answered_opens.fetch_add(1);
    return answer;
}

Result<std::unique_ptr<InputStream>> FakeAudioInput::open_stream_locked(const StreamRequest& request,
                                                                        StreamCallbacks callbacks)
{
    std::unique_lock lock(m_mutex);
    // The condition variable releases the lock while it waits, so release() can get in.
    wait_for_release(lock, hold_open);
    // The request is recorded even when the open then fails.
    m_last_request = request;
    if (fail_open_with)
        return make_error(*fail_open_with);
    // A second open while one is open fails instead of replacing the open stream.
    if (m_open != 0)
        return make_error("the fake device is already open");
    // Numbers start at 1 and only grow, so 0 stays free to mean none and a stale stream's close()
    // cannot match a newer stream.
    m_open = m_next++;
    m_started = false;
    m_request = request;
    m_callbacks = std::move(callbacks);
    // The stream refers back to this object, so it must be destroyed first.
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(*this, m_open));
}

void FakeAudioInput::start(std::uint64_t stream)
{
    {
        std::unique_lock lock(m_mutex);
        wait_for_release(lock, hold_start);
        m_started = true;
    }
    m_changed.notify_all();
    // With live off, no thread starts and the test feeds chunks through deliver().
    if (live) {
        // Assigning over a joinable std::thread terminates the program, so the previous feeder is
        // joined first.
        if (m_feeder.joinable())
            m_feeder.join();
        m_feeder = std::thread([this, stream] { deliver_silence(stream); });
    }
}

void FakeAudioInput::close(std::uint64_t stream)
{
    {
        // Waits for a callback in progress: after this no callback of the stream runs.
        std::unique_lock lock(m_mutex);
        wait_for_release(lock, hold_close);
        // A stream that is already closed, including one closed by the destructor, returns without
        // being counted.
        if (m_open != stream)
            return;
        m_open = 0;
        m_started = false;
        m_callbacks = {};
    }
    m_changed.notify_all();
    // Counted after the lock is dropped, as the call's last touch of this object.
    m_closed_streams.fetch_add(1);
}

void FakeAudioInput::deliver_silence(std::uint64_t stream)
{
    std::unique_lock lock(m_mutex);
    // The period is block_frames / sample_rate seconds; for example, 480 frames at 48000 Hz give
    // 10 ms.
    const auto block = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(m_request.block_frames) / m_request.sample_rate));
    // Samples are interleaved: 480 frames of 2 channels make 960 samples.
    const std::size_t length = std::size_t(m_request.block_frames) * m_request.channels;
    const std::vector<float> f32(length, 0.0f);
    const std::vector<std::int16_t> i16(length, 0);
    // The first block is due one period after the feeder starts.
    auto next = std::chrono::steady_clock::now() + block;
    // Blocks fall on a fixed schedule, so the samples keep pace with the clock.
    while (!m_changed.wait_until(lock, next, [&] { return m_open != stream; })) {
        // The wait releases m_mutex between blocks, and it ends as soon as close() or the
        // destructor changes m_open.
        if (m_request.format == StreamFormat::I16)
            m_callbacks.on_i16(i16);
        else
            m_callbacks.on_f32(f32);
        next += block;
    }
}

template <class Sample> bool FakeAudioInput::deliver_locked(std::span<const Sample> samples)
{
    std::lock_guard lock(m_mutex);
    // Nothing is delivered before start() or after close().
    if (m_open == 0 || !m_started)
        return false;
    // The sample type picks the callback at compile time, and a chunk in the other format than the
    // stream was opened for is refused.
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
        if (m_request.format != StreamFormat::I16)
            return false;
        m_callbacks.on_i16(samples);
    } else {
        if (m_request.format != StreamFormat::F32)
            return false;
        m_callbacks.on_f32(samples);
    }
    return true;
}

bool FakeAudioInput::deliver(std::span<const std::int16_t> samples) { return deliver_locked(samples); }

bool FakeAudioInput::deliver(std::span<const float> samples) { return deliver_locked(samples); }

bool FakeAudioInput::report_error(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    // The same gate as deliver(): no error callback before start or after close.
    if (m_open == 0 || !m_started)
        return false;
    m_callbacks.on_error(text);
    return true;
}

bool FakeAudioInput::wait_until_started(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Returns true at once if a stream is already started.
    return m_changed.wait_for(lock, timeout, [&] { return m_open != 0 && m_started; });
}

std::optional<StreamRequest> FakeAudioInput::last_request()
{
    std::lock_guard lock(m_mutex);
    return m_last_request;
}

int FakeAudioInput::open_streams()
{
    std::lock_guard lock(m_mutex);
    // At most one stream is open, so this is 0 or 1.
    return m_open != 0 ? 1 : 0;
}

}
