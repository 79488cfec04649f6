#include "audio/sdl_audio_input.h"

#include "audio/sound_server.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace tamberlyn {

namespace {

// SDL's audio subsystem is started once for the process and kept; starting it is not safe to race,
// and opening or closing devices from two threads at once is not either, so both go through here.
// A lock that can be waited for with a limit. Made of a plain mutex and a condition rather than
// std::timed_mutex, whose timed wait ThreadSanitizer's interceptors in GCC 12 do not know: they
// report every unlock after one as an unlock of an unlocked mutex.
class TimedLock {
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        m_free.wait(guard, [this] { return !m_held; });
        m_held = true;
    }

    bool try_lock()
    {
        std::lock_guard guard(m_mutex);
        return !std::exchange(m_held, true);
    }

    template <typename Rep, typename Period> bool try_lock_for(std::chrono::duration<Rep, Period> limit)
    {
        std::unique_lock guard(m_mutex);
        if (!m_free.wait_for(guard, limit, [this] { return !m_held; }))
            return false;
        m_held = true;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard guard(m_mutex);
            m_held = false;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = false;
};

TimedLock g_sdl_mutex;
bool g_sdl_audio_ready = false;
// What a stream that holds g_sdl_mutex does with its device ("opening", "starting", "closing"), for
// a question that gives up waiting for it; null while a question holds it, or nobody.
std::atomic<const char*> g_sdl_device_step{nullptr};

using SdlLock = std::unique_lock<TimedLock>;

// g_sdl_mutex held by a stream for one step on its device, which it names while it holds it.
class DeviceStepLock {
public:
    explicit DeviceStepLock(const char* step)
        : m_lock(g_sdl_mutex)
    {
        g_sdl_device_step.store(step);
    }
    ~DeviceStepLock() { g_sdl_device_step.store(nullptr); }
    DeviceStepLock(const DeviceStepLock&) = delete;
    DeviceStepLock& operator=(const DeviceStepLock&) = delete;

private:
    SdlLock m_lock;
};

// A device that does not answer holds the lock while SDL opens or closes it on a capture thread:
// ALSA's PulseAudio plugin waits half a minute for a hung server. The questions asked when a
// recording starts wait this long for it at most, so that the start still answers within about a
// second, and say what the device was doing.
constexpr auto QUESTION_WAIT = std::chrono::milliseconds(400);

std::string busy_text()
{
    const char* step = g_sdl_device_step.load();
    if (!step)
        return "the audio device did not answer in time";
    return std::string("the audio device did not answer in time (an earlier recording's device is still ") + step + ")";
}

// SDL 2.26's PulseAudio driver keeps a thread for the life of its audio subsystem that copies the
// server's default sink name without looking, and a server without speakers has none: the driver
// ends the process when the last speaker goes, or when it starts on such a server. So it never
// runs: the drivers named in SDL_AUDIODRIVER less that one, or SDL's own order less it and the
// drivers that SDL only uses when named. On a PulseAudio server the others reach it through ALSA's
// PulseAudio plugin. Empty when nothing is left to try.
std::string drivers_without_pulseaudio()
{
    const char* requested = SDL_getenv("SDL_AUDIODRIVER");
    if (requested && *requested)
        return driver_list_without(requested, is_pulseaudio_driver);
    std::string drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        drivers += std::string(SDL_GetAudioDriver(i)) + ",";
    return driver_list_without(drivers, [](std::string_view driver) {
        return is_pulseaudio_driver(driver) || driver == "dummy" || driver == "disk";
    });
}

bool ensure_sdl_audio()
{
    // Caller holds g_sdl_mutex. A failed start is retried next time: a device may appear.
    if (g_sdl_audio_ready)
        return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const std::string drivers = drivers_without_pulseaudio();
    if (drivers.empty()) {
        SDL_SetError("no audio driver to use");
        return false;
    }
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
    g_sdl_audio_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return g_sdl_audio_ready;
}

std::string sdl_error_text()
{
    const char* text = SDL_GetError();
    return text && *text ? text : "unknown audio error";
}

// Drivers that cannot name their default device's format (ALSA, the dummy driver) still open a
// default device; these stand in for what they leave unknown.
constexpr int FALLBACK_RATE = 48000;
constexpr int FALLBACK_CHANNELS = 2;

SampleFormat sample_format(SDL_AudioFormat format)
{
    if (format == AUDIO_S16SYS)
        return SampleFormat::I16;
    if (format == AUDIO_F32SYS)
        return SampleFormat::F32;
    return SampleFormat::Other;
}

class SdlInputStream final : public InputStream {
public:
    explicit SdlInputStream(StreamCallbacks callbacks)
        : m_callbacks(std::move(callbacks))
    {
    }

    ~SdlInputStream() override
    {
        // Once SDL_CloseAudioDevice returns, no callback runs any more.
        DeviceStepLock lock("closing");
        if (m_device != 0)
            SDL_CloseAudioDevice(m_device);
    }

    Status open(const StreamRequest& request)
    {
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(request.sample_rate);
        wanted.channels = static_cast<Uint8>(request.channels);
        // SDL hands the callback exactly `samples` frames, since no change to the request is allowed.
        wanted.samples = static_cast<Uint16>(std::clamp<std::uint32_t>(request.block_frames, 1, 4096));
        wanted.userdata = this;
        if (request.format == StreamFormat::I16) {
            wanted.format = AUDIO_S16SYS;
            wanted.callback = capture_i16;
        } else {
            wanted.format = AUDIO_F32SYS;
            wanted.callback = capture_f32;
        }
        DeviceStepLock lock("opening");
        SDL_AudioSpec obtained{};
        // The device opens paused: no callback runs before `start`, so `m_device` is set in time.
        m_device = SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
        if (m_device == 0)
            return make_error(sdl_error_text());
        return Status::success();
    }

    Status start() override
    {
        DeviceStepLock lock("starting");
        SDL_PauseAudioDevice(m_device, 0);
        if (SDL_GetAudioDeviceStatus(m_device) != SDL_AUDIO_PLAYING)
            return make_error(sdl_error_text());
        return Status::success();
    }

private:
    // SDL has no error callback. A device that went away (unplugged, or the sound server ended)
    // turns to the stopped state, and SDL keeps calling the callback at the usual pace with
    // silence, so the callback is where its loss is noticed; it is reported once.
    void notice_a_stopped_device() noexcept
    {
        if (!m_reported_stop && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED) {
            m_reported_stop = true;
            m_callbacks.on_error(
                "the input device stopped delivering audio (disconnected or the sound server went away)");
        }
    }

    static void capture_i16(void* userdata, Uint8* stream, int length) noexcept
    {
        auto& self = *static_cast<SdlInputStream*>(userdata);
        self.notice_a_stopped_device();
        self.m_callbacks.on_i16(std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(stream),
                                                              static_cast<std::size_t>(length) / sizeof(std::int16_t)));
    }

    static void capture_f32(void* userdata, Uint8* stream, int length) noexcept
    {
        auto& self = *static_cast<SdlInputStream*>(userdata);
        self.notice_a_stopped_device();
        self.m_callbacks.on_f32(std::span<const float>(reinterpret_cast<const float*>(stream),
                                                       static_cast<std::size_t>(length) / sizeof(float)));
    }

    StreamCallbacks m_callbacks;
    SDL_AudioDeviceID m_device = 0;
    bool m_reported_stop = false;  // touched only by SDL's audio thread
};

class SdlAudioInput final : public AudioInput {
public:
    // While a device that does not answer holds SDL, a device may well be there: the
    // configuration's question says why it cannot be used.
    bool has_default_device() override
    {
        SdlLock lock(g_sdl_mutex, QUESTION_WAIT);
        return !lock.owns_lock() || (ensure_sdl_audio() && SDL_GetNumAudioDevices(1) != 0);
    }

    Result<InputConfig> default_config() override
    {
        SdlLock lock(g_sdl_mutex, QUESTION_WAIT);
        if (!lock.owns_lock())
            return make_error(busy_text());
        if (!ensure_sdl_audio())
            return make_error(sdl_error_text());

        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0) {
            std::string error = sdl_error_text();
            if (SDL_GetNumAudioDevices(1) <= 0 || SDL_GetAudioDeviceSpec(0, 1, &spec) != 0)
                return make_error(error);
            if (spec.freq <= 0)
                spec.freq = FALLBACK_RATE;
            if (spec.channels == 0)
                spec.channels = FALLBACK_CHANNELS;
        }
        SDL_free(name);
        if (spec.freq <= 0 || spec.channels == 0)
            return make_error("the device reported no sample rate or channel count");

        InputConfig config;
        config.channels = spec.channels;
        config.sample_rate = static_cast<std::uint32_t>(spec.freq);
        config.format = sample_format(spec.format);
        return config;
    }

    Result<std::unique_ptr<InputStream>> open_stream(const StreamRequest& request, StreamCallbacks callbacks) override
    {
        const bool has_data_callback = request.format == StreamFormat::I16 ? bool(callbacks.on_i16)
                                                                           : bool(callbacks.on_f32);
        if (!has_data_callback || !callbacks.on_error)
            return make_error("no callback for the stream's format");
        auto stream = std::make_unique<SdlInputStream>(std::move(callbacks));
        if (Status opened = stream->open(request); !opened)
            return make_error(opened.error());
        return std::unique_ptr<InputStream>(std::move(stream));
    }
};

}

std::unique_ptr<AudioInput> make_sdl_audio_input() { return std::make_unique<SdlAudioInput>(); }

}
