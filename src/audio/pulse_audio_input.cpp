#include "audio/pulse_audio_input.h"

#include "audio/sound_server.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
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
#include <type_traits>
#include <vector>

namespace tamberlyn {

namespace {

// Questions about the sources are asked on the caller's thread (the main thread, when a recording
// starts): a server that does not answer holds it no longer than this.
constexpr int QUERY_TIMEOUT_MS = 1000;
// Opening a stream (connecting, finding the microphone, connecting the stream) runs on the capture
// thread, all of it within this time; a start waits about a second for it, and a stream that opens
// later is closed again.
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
        , m_block_frames(std::clamp<std::uint32_t>(request.block_frames, 1, 4096))
    {
        // The one block the data callbacks see, made here so that delivering audio never allocates.
        const std::size_t samples = m_block_frames * std::max<std::size_t>(request.channels, 1);
        if (m_format == StreamFormat::I16)
            m_i16.assign(samples, 0);
        else
            m_f32.assign(samples, 0.0f);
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
        const pa_usec_t deadline = pa_rtclock_now() + OPEN_TIMEOUT_USEC;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Tamberlyn");
        if (!m_context)
            return make_error("cannot make a connection to the sound server");
        pa_context_set_state_callback(m_context, on_context_state, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return context_error();
        if (!wait_until(
                deadline, [this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }))
            return context_error();
        if (Status found = find_microphone(deadline); !found)
            return found;

        // The stream has the microphone's own channels, in its own order and with its own names, so
        // that the server copies them unchanged: asked for channels by other names, the server would
        // connect none of them to a channel named aux0 (a sound card's pro-audio profile names them
        // all so), nor to anything at all when the user turned its remixing off.
        pa_sample_spec spec{};
        spec.format = m_format == StreamFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
        spec.rate = m_rate;
        spec.channels = m_source_map.channels;
        if (m_channels == 0 || m_channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return make_error("the sound server cannot record " + std::to_string(m_channels) + " channels at "
                              + std::to_string(m_rate) + " Hz");
        m_frame_bytes = pa_frame_size(&spec);
        m_stream = pa_stream_new(m_context, "Dictation", &spec, &m_source_map);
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
        attributes.fragsize = static_cast<std::uint32_t>(m_block_frames * m_frame_bytes);
        // Corked: nothing is delivered before start. The microphone is named and the stream may not
        // move: when it goes, the server ends the stream rather than move it to whatever is left,
        // which may be a speaker's monitor.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY
                                                          | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, m_source_name.c_str(), &attributes, flags) < 0)
            return context_error();
        if (!wait_until(
                deadline, [this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; },
                [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); }))
            return context_error();
        return Status::success();
    }

    Status start() override
    {
        LoopLock lock(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return context_error();
        m_cork_answered = false;
        m_cork_succeeded = false;
        pa_operation* uncork = pa_stream_cork(m_stream, 0, on_cork_answered, this);
        if (!uncork)
            return context_error();
        const bool answered = wait_until(
            pa_rtclock_now() + OPEN_TIMEOUT_USEC, [this] { return m_cork_answered; },
            [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); });
        pa_operation_unref(uncork);
        // A stream that failed while this waited is this call's failure, and only this call's.
        if (!answered || !m_cork_succeeded || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return context_error();
        m_started = true;
        return Status::success();
    }

private:
    // Asks the server for its default source and its sources, on the stream's own connection, and
    // takes the default source when it is a microphone, else the first microphone listed: a
    // speaker's monitor records what the speakers play, never what the user says. The caller holds
    // the loop's lock.
    Status find_microphone(pa_usec_t deadline)
    {
        if (Status answered = wait_for_answer(deadline, pa_context_get_server_info(m_context, on_server_info, this),
                                              m_server_answered);
            !answered)
            return answered;
        if (Status answered = wait_for_answer(
                deadline, pa_context_get_source_info_list(m_context, on_source_info, this), m_sources_listed);
            !answered)
            return answered;
        if (m_source_name.empty())
            return make_error("the sound server has no microphone");
        return Status::success();
    }

    // Waits for the answer to `operation`, which sets `answered`; the caller holds the loop's lock.
    Status wait_for_answer(pa_usec_t deadline, pa_operation* operation, const bool& answered)
    {
        if (!operation)
            return context_error();
        const bool done = wait_until(
            deadline, [&answered] { return answered; },
            [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); });
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!done || m_query_failed)
            return context_error();
        return Status::success();
    }

    // The caller holds the loop's lock. The loop's thread wakes it at every change of state and
    // when the time is up; a stream or connection that fails ends the wait at once.
    template <typename Done, typename Failed> bool wait_until(pa_usec_t deadline, Done done, Failed failed)
    {
        m_timed_out = false;
        pa_time_event* timer = pa_context_rttime_new(m_context, deadline, on_timeout, this);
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
    // of the recording keeps its time. libpulse queues a record stream's data in whole frames.
    void append(const std::byte* data, std::size_t bytes) noexcept
    {
        std::size_t frames = bytes / m_frame_bytes;
        while (frames > 0) {
            const std::size_t taken = std::min<std::size_t>(frames, m_block_frames - m_filled);
            if (m_format == StreamFormat::I16)
                put_frames(data, taken, m_i16.data());
            else
                put_frames(data, taken, m_f32.data());
            if (data)
                data += taken * m_frame_bytes;
            m_filled += taken;
            frames -= taken;
            if (m_filled == m_block_frames)
                deliver_block();
        }
    }

    // Writes `frames` frames of the microphone's channels into the block as frames of the channels
    // asked for: unchanged when they are as many, else each frame's average in every channel (the
    // default source changed between the question about its format and this stream).
    template <typename Sample> void put_frames(const std::byte* data, std::size_t frames, Sample* block) noexcept
    {
        const std::size_t in_channels = m_source_map.channels;
        Sample* out = block + m_filled * m_channels;
        if (!data) {
            std::fill_n(out, frames * m_channels, Sample{});
        } else if (in_channels == m_channels) {
            std::memcpy(out, data, frames * m_frame_bytes);
        } else {
            using Sum = std::conditional_t<std::is_same_v<Sample, float>, float, std::int32_t>;
            for (std::size_t frame = 0; frame < frames; ++frame) {
                Sum sum = 0;
                for (std::size_t channel = 0; channel < in_channels; ++channel) {
                    Sample sample;
                    std::memcpy(&sample, data + (frame * in_channels + channel) * sizeof(Sample), sizeof(Sample));
                    sum += sample;
                }
                std::fill_n(out + frame * m_channels, m_channels,
                            static_cast<Sample>(sum / static_cast<Sum>(in_channels)));
            }
        }
    }

    void deliver_block() noexcept
    {
        if (m_filled == 0)
            return;
        const std::size_t samples = m_filled * m_channels;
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
    // by `start`, and the end of a stream that is being closed is no failure at all. The text says
    // what went: the server (the connection failed first), the microphone (the server killed the
    // stream, which may not move), or the stream alone.
    static void on_stream_state(pa_stream* stream, void* userdata) noexcept
    {
        auto& self = *static_cast<PulseInputStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self.m_started && !self.m_closing
            && !self.m_reported_failure) {
            self.m_reported_failure = true;
            const int error = pa_context_errno(self.m_context);
            const char* what = !PA_CONTEXT_IS_GOOD(pa_context_get_state(self.m_context)) ? "the sound server went away"
                : error == PA_ERR_KILLED                                                 ? "the input device went away"
                                                                                         : "the input stream failed";
            std::array<char, 160> text{};
            std::snprintf(text.data(), text.size(), "%s: %s", what, pa_strerror(error));
            self.m_callbacks.on_error(text.data());
        }
        pa_threaded_mainloop_signal(self.m_loop, 0);
    }

    static void on_server_info(pa_context*, const pa_server_info* info, void* userdata) noexcept
    {
        auto& self = *static_cast<PulseInputStream*>(userdata);
        self.m_server_answered = true;
        if (!info)
            self.m_query_failed = true;
        else if (info->default_source_name)
            self.m_default_source = info->default_source_name;
        pa_threaded_mainloop_signal(self.m_loop, 0);
    }

    static void on_source_info(pa_context*, const pa_source_info* info, int end_of_list, void* userdata) noexcept
    {
        auto& self = *static_cast<PulseInputStream*>(userdata);
        if (end_of_list != 0 || !info) {
            self.m_query_failed = self.m_query_failed || end_of_list < 0;
            self.m_sources_listed = true;
            pa_threaded_mainloop_signal(self.m_loop, 0);
            return;
        }
        if (info->monitor_of_sink != PA_INVALID_INDEX || !info->name || self.m_source_is_default)
            return;
        const bool is_default = self.m_default_source == info->name;
        if (is_default || self.m_source_name.empty()) {
            self.m_source_name = info->name;
            self.m_source_map = info->channel_map;
            self.m_source_is_default = is_default;
        }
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
    std::size_t m_block_frames;
    std::vector<std::int16_t> m_i16;
    std::vector<float> m_f32;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // The rest is touched only under the loop's lock.
    std::string m_default_source;
    std::string m_source_name;
    pa_channel_map m_source_map{};
    bool m_source_is_default = false;
    std::size_t m_frame_bytes = 0;  // of the microphone's frames, as the server sends them
    std::size_t m_filled = 0;  // frames in the block
    bool m_server_answered = false;
    bool m_sources_listed = false;
    bool m_query_failed = false;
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
