#include "audio/system_audio_input.h"

#include "audio/pulse_audio_input.h"
#include "audio/sdl_audio_input.h"
#include "audio/sound_server.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tamberlyn {

namespace {

constexpr int QUERY_TIMEOUT_MS = 1000;

// SDL_AUDIODRIVER names SDL drivers and none of them is SDL's PulseAudio driver, which SDL never
// runs for us (see audio/sdl_audio_input.h).
bool user_named_other_sdl_drivers()
{
    const char* named = std::getenv("SDL_AUDIODRIVER");
    return named && !driver_list_without(named, is_pulseaudio_driver).empty()
        && !driver_list_has(named, is_pulseaudio_driver);
}

class SystemAudioInput final : public AudioInput {
public:
    bool has_default_device() override
    {
        if (user_named_other_sdl_drivers()) {
            choose(*m_sdl);
            return m_sdl->has_default_device();
        }
        PulseSources sources = pulse_sources(QUERY_TIMEOUT_MS);
        if (sources.answered || sources.silent) {
            // A silent server may well have a microphone; the configuration's question says why
            // it cannot be used.
            const bool has_microphone = sources.has_microphone || sources.silent;
            choose(*m_pulse, std::move(sources));
            return has_microphone;
        }
        choose(*m_sdl);
        return m_sdl->has_default_device();
    }

    // The recorder asks for the configuration right after the device: the server's answer to that
    // question already holds it, so a recording's start asks the server once, not twice.
    Result<InputConfig> default_config() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_pulse_answer)
                return default_source_config(*std::exchange(m_pulse_answer, std::nullopt));
        }
        return chosen().default_config();
    }

    Result<std::unique_ptr<InputStream>> open_stream(const StreamRequest& request, StreamCallbacks callbacks) override
    {
        return chosen().open_stream(request, std::move(callbacks));
    }

private:
    void choose(AudioInput& input, std::optional<PulseSources> answer = std::nullopt)
    {
        std::lock_guard lock(m_mutex);
        m_chosen = &input;
        m_pulse_answer = std::move(answer);
    }

    // A caller that did not ask for a device first gets the choice made now.
    AudioInput& chosen()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_chosen)
                return *m_chosen;
        }
        (void)has_default_device();
        std::lock_guard lock(m_mutex);
        return *m_chosen;
    }

    const std::unique_ptr<AudioInput> m_pulse = make_pulse_audio_input();
    const std::unique_ptr<AudioInput> m_sdl = make_sdl_audio_input();
    std::mutex m_mutex;
    AudioInput* m_chosen = nullptr;
    // The sound server's answer to the last has_default_device, kept for the one default_config
    // that follows it.
    std::optional<PulseSources> m_pulse_answer;
};

}

std::unique_ptr<AudioInput> make_system_audio_input() { return std::make_unique<SystemAudioInput>(); }

}
