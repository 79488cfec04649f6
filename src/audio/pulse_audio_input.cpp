#include "audio/pulse_audio_input.h"

#include "audio/sound_server.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tamberlyn {

namespace {

// Questions about the sources are asked on the caller's thread (the main thread, when a recording
// starts): a server that does not answer holds it no longer than this.
constexpr int QUERY_TIMEOUT_MS = 1000;
// Connecting a stream runs on the capture thread; a start waits about a second for it, and a stream
// that connects later is closed again.
constexpr pa_usec_t OPEN_TIMEOUT_USEC = 2 * PA_USEC_PER_SEC;

// Holds the loop's lock for a scope; the loop's thread holds it while it runs our callbacks.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

class PulseInputStream final : public InputStream {
public:
    PulseInputStream(const StreamRequest& request, StreamCallbacks callbacks)
        : m_callbacks(std::move(callbacks))
        , m_format(request.format)
        , m_channels(request.channels)
        , m_rate(request.sample_rate)
    {
        // The one block the data callbacks see, made here so that delivering audio never allocates.
        const std::size_t samples = std::size_t(std::clamp<std::uint32_t>(request.block_frames, 1, 4096))
            * std::max<std::size_t>(request.channels, 1);
        if (m_format == StreamFormat::I16)
            m_i16.assign(samples, 0);
        else
            m_f32.assign(samples, 0.0f);
        m_block_bytes = samples * sample_bytes();
    }

    ~PulseInputStream() override
    {
        if (!m_loop)
            return;
        {
            LoopLock lock(m_loop);
            m_closing = true;
            if (m_stream) {
                // What the server has sent is part of the recording: it is taken, and the block being
                // filled goes on short, rather than the end of the recording being dropped.
                if (pa_stream_get_state(m_stream) == PA_STREAM_READY)
                    take_readable();
                deliver_block();
                pa_stream_disconnect(m_stream);
            }
            if (m_context)
                pa_context_disconnect(m_context);
        }
        // Joins the loop's thread: from here on no callback runs.
        pa_threaded_mainloop_stop(m_loop);
        if (m_stream)
            pa_stream_unref(m_stream);
        if (m_context)
            pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }

    PulseInputStream(const PulseInputStream&) = delete;
    PulseInputStream& operator=(const PulseInputStream&) = delete;

    Status open()
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return make_error("cannot make a main loop for the sound server");
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
            return make_error("cannot start a thread for the sound server");
        }
        LoopLock lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tamberlyn");
        if (!m_context)
            return make_error("cannot make a connection to the sound server");
        pa_context_set_state_callback(m_context, on_context_state, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return context_error();
        if (!wait_until([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                        [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }))
            return context_error();

        pa_sample_spec spec{};
        spec.format = m_format == StreamFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
        spec.rate = m_rate;
        spec.channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_channels, PA_CHANNELS_MAX));
        if (spec.channels != m_channels || !pa_sample_spec_valid(&spec))
            return make_error("the sound server cannot record " + std::to_string(m_channels) + " channels at "
                              + std::to_string(m_rate) + " Hz");
        pa_channel_map map{};
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(m_context, "Dictation", &spec, &map);
        if (!m_stream)
            return context_error();
        pa_stream_set_state_callback(m_stream, on_stream_state, this);
        pa_stream_set_read_callback(m_stream, on_readable, this);

        // The server sends a block's worth at a time, and the source's latency follows, so that the
        // audio reaches the recording within about a block of being spoken and a stop loses little.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(m_block_bytes);
        // Corked: nothing is delivered before start. No device is named, so the stream follows the
        // server's default source, also when it changes.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(m_stream, nullptr, &attributes, flags) < 0)
            return context_error();
        if (!wait_until([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; },
                        [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); }))
            return context_error();
        return Status::success();
    }

    Status start() override
    {
        LoopLock lock(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return context_error();
        m_started = true;
        m_cork_answered = false;
        m_cork_succeeded = false;
        pa_operation* uncork = pa_stream_cork(m_stream, 0, on_cork_answered, this);
        if (!uncork)
            return context_error();
        const bool answered = wait_until([this] { return m_cork_answered; },
                                         [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); });
        pa_operation_unref(uncork);
        if (!answered || !m_cork_succeeded)
            return context_error();
        return Status::success();
    }

private:
    std::size_t sample_bytes() const { return m_format == StreamFormat::I16 ? sizeof(std::int16_t) : sizeof(float); }

    std::byte* block_bytes()
    {
        return m_format == StreamFormat::I16 ? reinterpret_cast<std::byte*>(m_i16.data())
                                             : reinterpret_cast<std::byte*>(m_f32.data());
    }

    // The caller holds the loop's lock. The loop's thread wakes it at every change of state and
    // when the time is up; a stream or connection that fails ends the wait at once.
    template <typename Done, typename Failed> bool wait_until(Done done, Failed failed)
    {
        m_timed_out = false;
        pa_time_event* timer = pa_context_rttime_new(m_context, pa_rtclock_now() + OPEN_TIMEOUT_USEC, on_timeout, this);
        while (!done() && !failed() && !m_timed_out)
            pa_threaded_mainloop_wait(m_loop);
        if (timer)
            pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
        return done();
    }

    // The caller holds the loop's lock.
    Error context_error() const
    {
        if (m_timed_out)
            return make_error("the sound server did not answer in time");
        return make_error(pa_strerror(pa_context_errno(m_context)));
    }

    // Takes everything the server has sent, block by block. The caller holds the loop's lock.
    void take_readable() noexcept
    {
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
                return;
            append(static_cast<const std::byte*>(data), bytes);
            pa_stream_drop(m_stream);
        }
    }

    // A hole in what the server sent (no data, only its length) is kept as silence, so the rest
    // of the recording keeps its time.
    void append(const std::byte* data, std::size_t bytes) noexcept
    {
        while (bytes > 0) {
            const std::size_t taken = std::min(bytes, m_block_bytes - m_filled);
            if (data) {
                std::memcpy(block_bytes() + m_filled, data, taken);
                data += taken;
            } else {
                std::memset(block_bytes() + m_filled, 0, taken);
            }
            m_filled += taken;
            bytes -= taken;
            if (m_filled == m_block_bytes)
                deliver_block();
        }
    }

    void deliver_block() noexcept
    {
        if (m_filled == 0)
            return;
        const std::size_t samples = m_filled / sample_bytes();
        m_filled = 0;
        if (m_format == StreamFormat::I16)
            m_callbacks.on_i16(std::span<const std::int16_t>(m_i16.data(), samples));
        else
            m_callbacks.on_f32(std::span<const float>(m_f32.data(), samples));
    }

    static void on_readable(pa_stream*, std::size_t, void* userdata) noexcept
    {
        static_cast<PulseInputStream*>(userdata)->take_readable();
    }

    static void on_context_state(pa_context*, void* userdata) noexcept
    {
        pa_threaded_mainloop_signal(static_cast<PulseInputStream*>(userdata)->m_loop, 0);
    }

    // A running stream that fails is reported once; one that fails before it starts is reported
    // by `start`, and the end of a stream that is being closed is no failure at all.
    static void on_stream_state(pa_stream* stream, void* userdata) noexcept
    {
        auto& self = *static_cast<PulseInputStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self.m_started && !self.m_closing
            && !self.m_reported_failure) {
            self.m_reported_failure = true;
            std::array<char, 160> text{};
            std::snprintf(text.data(), text.size(), "the input device stopped delivering audio: %s",
                          pa_strerror(pa_context_errno(self.m_context)));
            self.m_callbacks.on_error(text.data());
        }
        pa_threaded_mainloop_signal(self.m_loop, 0);
    }

    static void on_cork_answered(pa_stream*, int success, void* userdata) noexcept
    {
        auto& self = *static_cast<PulseInputStream*>(userdata);
        self.m_cork_answered = true;
        self.m_cork_succeeded = success != 0;
        pa_threaded_mainloop_signal(self.m_loop, 0);
    }

    static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) noexcept
    {
        auto& self = *static_cast<PulseInputStream*>(userdata);
        self.m_timed_out = true;
        pa_threaded_mainloop_signal(self.m_loop, 0);
    }

    StreamCallbacks m_callbacks;
    StreamFormat m_format;
    std::uint16_t m_channels;
    std::uint32_t m_rate;
    std::vector<std::int16_t> m_i16;
    std::vector<float> m_f32;
    std::size_t m_block_bytes = 0;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // The rest is touched only under the loop's lock.
    std::size_t m_filled = 0;
    bool m_started = false;
    bool m_closing = false;
    bool m_reported_failure = false;
    bool m_timed_out = false;
    bool m_cork_answered = false;
    bool m_cork_succeeded = false;
};

class PulseAudioInput final : public AudioInput {
public:
    bool has_default_device() override { return pulse_sources(QUERY_TIMEOUT_MS).has_microphone; }

    Result<InputConfig> default_config() override { return default_source_config(pulse_sources(QUERY_TIMEOUT_MS)); }

    Result<std::unique_ptr<InputStream>> open_stream(const StreamRequest& request, StreamCallbacks callbacks) override
    {
        const bool has_data_callback = request.format == StreamFormat::I16 ? bool(callbacks.on_i16)
                                                                           : bool(callbacks.on_f32);
        if (!has_data_callback || !callbacks.on_error)
            return make_error("no callback for the stream's format");
        auto stream = std::make_unique<PulseInputStream>(request, std::move(callbacks));
        if (Status opened = stream->open(); !opened)
            return make_error(opened.error());
        return std::unique_ptr<InputStream>(std::move(stream));
    }
};

}

std::unique_ptr<AudioInput> make_pulse_audio_input() { return std::make_unique<PulseAudioInput>(); }

}
