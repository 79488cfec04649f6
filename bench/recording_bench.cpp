// What a recording costs the machine while it runs: the capture thread's 10 ms stop poll, the
// level thread's 80 ms tick and the audio library's callback, measured as the process's CPU time
// over a few seconds of recording from SDL's dummy driver (silence at 48 kHz stereo).
//   ./build/bench/recording_bench [seconds]
#include "audio/sdl_audio_input.h"
#include "base/background_work.h"
#include "pipeline/recording.h"
#include "support/fake_app.h"
#include "support/temp_config.h"

#include <sys/resource.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace tamberlyn;

namespace {

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of each of the process's threads, by thread id, with the thread's name.
std::map<std::string, std::pair<std::string, double>> thread_cpu()
{
    std::map<std::string, std::pair<std::string, double>> threads;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stod(field);
            if (i == 15)
                stime = std::stod(field);
        }
        threads[task.path().filename().string()] = {text.substr(open + 1, close - open - 1), (utime + stime) / ticks};
    }
    return threads;
}

}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::TempConfigDir config;
    testing::FakeApp fake;
    // The real capture path: SDL's device callback rather than the tests' fake device.
    const auto sdl_input = make_sdl_audio_input();
    App app{fake.state, fake.shell,      fake.hotkeys,         fake.autostart, fake.clipboard,
            fake.keys,  fake.foreground, fake.system_settings, *sdl_input};

    // The first start pays for starting SDL's audio subsystem; measure a later one.
    if (!start_recording(app).ok() || !stop_recording(app).ok())
        return 1;
    BackgroundWork::wait_until_idle();

    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    if (auto started = start_recording(app); !started) {
        std::fprintf(stderr, "recording_bench: %s\n", started.error().c_str());
        return 1;
    }
    const auto threads_before = thread_cpu();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = cpu_seconds() - cpu_before;
    const auto threads_after = thread_cpu();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // Short of the worker's model lookup, stopping is the resampling of the whole recording.
    fake.state.is_transcribing.set(true);
    (void)stop_recording(app);
    fake.state.is_transcribing.set(false);

    std::printf("recording for %.1f s: %.1f ms of CPU time, %.3f %% of one core (target < 0.5 %% with the tracker)\n",
                wall, cpu * 1000, 100.0 * cpu / wall);
    std::printf("audio-level events: %zu\n", fake.shell.events_named("audio-level").size());
    // Clock-tick resolution (10 ms): a thread that used less shows 0.
    for (const auto& [id, thread] : threads_after) {
        const auto before = threads_before.find(id);
        const double used = thread.second - (before == threads_before.end() ? 0.0 : before->second.second);
        std::printf("  thread %s (%s): %.0f ms\n", id.c_str(), thread.first.c_str(), used * 1000);
    }
    return 0;
}
