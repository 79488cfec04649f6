#include "audio/recorder.h"

#include "audio/sample_conversion.h"
#include "audio/sound_server.h"
#include "base/background_work.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace tamberlyn {

namespace {

using namespace std::chrono_literals;

// SDL's audio subsystem is started once for the process and kept; starting it is not safe to race,
// and opening or closing devices from two threads at once is not either, so both go through here.
std::mutex g_sdl_mutex;
bool g_sdl_audio_ready = false;

// SDL 2.26's PulseAudio driver copies the server's default sink name without looking, and a server
// with a microphone but no speakers has none: starting the driver there ends the process. On such
// a server the other drivers are tried instead (ALSA's default device reaches the same server
// through its PulseAudio plugin). Empty when nothing is left to try.
std::optional<std::string> drivers_avoiding_pulseaudio_crash()
{
    const char* requested = SDL_getenv("SDL_AUDIODRIVER");
    const std::string named = requested ? requested : "";
    if (!named.empty() && named.find("pulseaudio") == std::string::npos)
        return std::nullopt;
    if (pulse_default_sink(1000) != DefaultSink::Missing)
        return std::nullopt;
    if (!named.empty())
        return driver_list_without(named, "pulseaudio");
    // SDL's own order, less the drivers that it only uses when named.
    std::string drivers;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        drivers += std::string(SDL_GetAudioDriver(i)) + ",";
    for (const char* skipped : {"pulseaudio", "dummy", "disk"})
        drivers = driver_list_without(drivers, skipped);
    return drivers;
}

bool ensure_sdl_audio()
{
    // Caller holds g_sdl_mutex. A failed start is retried next time: the sound server may appear.
    if (g_sdl_audio_ready)
        return true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (const auto drivers = drivers_avoiding_pulseaudio_crash()) {
        if (drivers->empty())
            return false;
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, drivers->c_str(), SDL_HINT_OVERRIDE);
    }
    g_sdl_audio_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return g_sdl_audio_ready;
}

std::string sdl_error_text()
{
    const char* text = SDL_GetError();
    return text && *text ? text : "unknown audio error";
}

// The device's default input configuration.
struct CaptureConfig {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = TARGET_SAMPLE_RATE;
    SDL_AudioFormat format = AUDIO_F32SYS;
};

// Drivers that cannot name their default device's format (ALSA, the dummy driver) still open a
// default device; these stand in for what they leave unknown.
constexpr int FALLBACK_RATE = 48000;
constexpr int FALLBACK_CHANNELS = 2;

Result<CaptureConfig> default_input_config()
{
    std::lock_guard lock(g_sdl_mutex);
    if (!ensure_sdl_audio())
        return make_error("No input device available");
    if (SDL_GetNumAudioDevices(1) == 0)
        return make_error("No input device available");

    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0) {
        std::string error = sdl_error_text();
        if (SDL_GetNumAudioDevices(1) <= 0 || SDL_GetAudioDeviceSpec(0, 1, &spec) != 0)
            return make_error("No input config: " + error);
        if (spec.freq <= 0)
            spec.freq = FALLBACK_RATE;
        if (spec.channels == 0)
            spec.channels = FALLBACK_CHANNELS;
    }
    SDL_free(name);
    if (spec.freq <= 0 || spec.channels == 0)
        return make_error("No input config: the device reported no sample rate or channel count");

    CaptureConfig config;
    config.channels = spec.channels;
    config.sample_rate = static_cast<std::uint32_t>(spec.freq);
    config.format = spec.format;
    return config;
}

// What each device callback carries: the recorder's buffer and level cells, the limits, and the
// space each chunk is down-mixed into, made once before the stream starts.
struct InputCallbackState {
    std::shared_ptr<Guarded<std::vector<float>>> sample_buffer;
    std::shared_ptr<Guarded<float>> input_level;
    std::size_t channels = 1;
    std::uint64_t max_samples = 0;
    std::vector<float> mono;
};

// The device hands over audio in blocks of this length, and closing it drops the block being
// filled: a stop loses up to one block of the recording's end. SDL's own default on Linux is
// 64 to 85 ms (1024 or 4096 frames); 10 ms keeps the loss below what a listener notices.
constexpr std::uint32_t BLOCKS_PER_SECOND = 100;

Uint16 block_frames(std::uint32_t sample_rate)
{
    return static_cast<Uint16>(std::clamp<std::uint32_t>(sample_rate / BLOCKS_PER_SECOND, 1, 4096));
}

// SDL calls these on its own audio thread. They down-mix into the state's own space and append
// within the capacity reserved when the recording started, so they neither allocate nor throw.
void input_callback_i16(void* userdata, Uint8* stream, int length) noexcept
{
    auto& state = *static_cast<InputCallbackState*>(userdata);
    std::span<const std::int16_t> samples(reinterpret_cast<const std::int16_t*>(stream),
                                          static_cast<std::size_t>(length) / sizeof(std::int16_t));
    process_input_chunk(samples, state.channels, state.mono, *state.sample_buffer, *state.input_level,
                        state.max_samples);
}

void input_callback_f32(void* userdata, Uint8* stream, int length) noexcept
{
    auto& state = *static_cast<InputCallbackState*>(userdata);
    std::span<const float> samples(reinterpret_cast<const float*>(stream),
                                   static_cast<std::size_t>(length) / sizeof(float));
    process_input_chunk(samples, state.channels, state.mono, *state.sample_buffer, *state.input_level,
                        state.max_samples);
}

// SDL has no error callback: the capture thread notices a device that stopped on its own.
void stream_error(const std::string& text)
{
    std::fprintf(stderr, "Audio stream error: %s\n", text.c_str());
    std::fflush(stderr);
}

std::optional<std::string> capture_thread_main(const CaptureConfig& config, InputCallbackState& callback_state,
                                               const std::atomic<bool>& stop_requested)
{
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(config.sample_rate);
    wanted.channels = static_cast<Uint8>(config.channels);
    wanted.samples = block_frames(config.sample_rate);
    wanted.userdata = &callback_state;
    // SDL hands the callback exactly `samples` frames, since no change to the request is allowed.
    callback_state.mono.assign(wanted.samples, 0.0f);
    // The whole recording's room is taken before the stream starts, so the callback never grows
    // the buffer. Pages that no sample reaches are never touched: a short recording costs little.
    callback_state.sample_buffer->with_lock(
        [&](std::vector<float>& samples) { samples.reserve(static_cast<std::size_t>(callback_state.max_samples)); });
    if (config.format == AUDIO_S16SYS) {
        wanted.format = AUDIO_S16SYS;
        wanted.callback = input_callback_i16;
    } else {
        // Float for every other format: SDL converts whatever the device delivers.
        wanted.format = AUDIO_F32SYS;
        wanted.callback = input_callback_f32;
    }

    SDL_AudioDeviceID device = 0;
    {
        std::lock_guard lock(g_sdl_mutex);
        SDL_AudioSpec obtained{};
        device = SDL_OpenAudioDevice(nullptr, 1, &wanted, &obtained, 0);
        if (device == 0)
            return "Failed to build stream: " + sdl_error_text();
        SDL_PauseAudioDevice(device, 0);
        if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
            std::string error = "Failed to start stream: " + sdl_error_text();
            SDL_CloseAudioDevice(device);
            return error;
        }
    }

    bool reported_stop = false;
    while (!stop_requested.load()) {
        if (!reported_stop && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) {
            reported_stop = true;
            stream_error("the input device stopped delivering audio (disconnected or the sound server went away)");
        }
        std::this_thread::sleep_for(10ms);
    }

    // Once SDL_CloseAudioDevice returns, no callback runs any more and the buffer is ours alone.
    std::lock_guard lock(g_sdl_mutex);
    SDL_CloseAudioDevice(device);
    return std::nullopt;
}

void capture_thread(std::unique_ptr<BackgroundWork> work, CaptureConfig config, InputCallbackState callback_state,
                    std::shared_ptr<std::atomic<bool>> stop_requested,
                    std::shared_ptr<std::atomic<bool>> capture_running)
{
    std::optional<std::string> error;
    try {
        error = capture_thread_main(config, callback_state, *stop_requested);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unexpected failure";
    }
    if (error) {
        std::fprintf(stderr, "Audio capture thread error: %s\n", error->c_str());
        std::fflush(stderr);
    }
    capture_running->store(false);
    (void)work;
}

}

Result<std::shared_ptr<Recorder>> recorder_start(std::uint32_t max_seconds)
{
    auto recorder = std::make_shared<Recorder>();
    auto config = default_input_config();
    if (!config)
        return make_error(config.error());

    recorder->device_sample_rate->set(config.value().sample_rate);
    InputCallbackState callback_state{
        recorder->sample_buffer,
        recorder->input_level,
        std::max<std::size_t>(config.value().channels, 1),
        static_cast<std::uint64_t>(max_seconds) * static_cast<std::uint64_t>(config.value().sample_rate),
        {},
    };

    // The work token is taken here, before the thread exists, so the harness cannot find the
    // process idle between this call and the thread's first instruction.
    auto work = std::make_unique<BackgroundWork>();
    try {
        std::thread(capture_thread, std::move(work), config.value(), std::move(callback_state),
                    recorder->stop_requested, recorder->capture_running)
            .detach();
    } catch (const std::system_error& error) {
        // Out of threads: nothing was opened, so the recording simply does not start.
        return make_error(std::string("Failed to start the capture thread: ") + error.what());
    }
    return recorder;
}

std::vector<std::int16_t> recorder_stop(Recorder& recorder)
{
    recorder.stop_requested->store(true);
    while (recorder.capture_running->load())
        std::this_thread::sleep_for(2ms);

    return recorder.sample_buffer->with_lock([&](std::vector<float>& samples) {
        return convert_recording(samples, recorder.device_sample_rate->get());
    });
}

float recorder_level(Recorder& recorder) { return recorder.input_level->get(); }

bool recorder_capture_running(Recorder& recorder) { return recorder.capture_running->load(); }

std::vector<std::int16_t> convert_recording(const std::vector<float>& samples, std::uint32_t rate)
{
    if (rate == TARGET_SAMPLE_RATE)
        return f32_to_i16(samples);
    return resample_to_i16(samples, rate);
}

}
