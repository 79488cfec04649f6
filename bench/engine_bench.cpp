// The pipeline's own cost around the speech engine.
//
// 1. The worker's transcribe step (transcribe_samples, then backend_name) against whisper.cpp
//    called directly on the same context with the same parameters and the same audio (a new
//    state, one greedy whisper_full_with_state, the segment texts, the state freed). The ratio
//    of the medians should stay at or below 1.05.
// 2. A whole worker run on a 10 s recording with delivery replaced by a no-op: everything in the
//    "[perf] total pipeline" time except the transcribe step should stay under 50 ms, and the
//    second run's model load (a cache hit) at 0 or 1 ms.
//
//   ./build/bench/engine_bench [model.bin|""] [runs]
// The default model is whisper.cpp's tiny.en test model (real tiny dimensions, no weights) from
// the shared fixtures, on the CPU; set VK_ICD_FILENAMES to a missing file to hide Vulkan devices.
#include "pipeline/transcription_worker.h"
#include "state/history.h"
#include "support/fake_app.h"
#include "support/temp_config.h"
#include "whisper/engine.h"
#include "whisper/whisper_params.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tamberlyn;
using Clock = std::chrono::steady_clock;

namespace {

const std::filesystem::path SHARED = TAMBERLYN_SHARED_DIR;

// The PCM frames of a 16-bit WAV file (the data chunk, whatever precedes it).
std::vector<std::int16_t> read_wav(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto data = bytes.find("data");
    if (data == std::string::npos)
        return {};
    std::vector<std::int16_t> samples((bytes.size() - data - 8) / 2);
    std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
    return samples;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// whisper.cpp on its own, with the parameters the engine uses.
double direct_run(whisper_context* context, const std::vector<float>& audio)
{
    const auto start = Clock::now();
    whisper_state* state = whisper_init_state(context);
    const whisper_full_params params = engine_full_params("en");
    whisper_full_with_state(context, state, params, audio.data(), static_cast<int>(audio.size()));
    std::string text;
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
        text += whisper_full_get_segment_text_from_state(state, i);
    whisper_free_state(state);
    return seconds_since(start);
}

std::vector<std::string> perf_lines(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "perf.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

long perf_ms(const std::string& line) { return std::stol(line.substr(line.rfind(' ') + 1)); }

}

int main(int argc, char** argv)
{
    const std::string model = argc > 1 && *argv[1] ? argv[1]
                                                   : (SHARED / "fixtures" / "for-tests-ggml-tiny.en.bin").string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    auto samples = read_wav(SHARED / "fixtures" / "jfk.wav");
    if (samples.empty() || !std::filesystem::exists(model)) {
        std::fprintf(stderr, "engine_bench: needs %s and the shared jfk.wav\n", model.c_str());
        return 1;
    }
    samples.resize(std::min<std::size_t>(samples.size(), 10 * 16000));
    std::vector<float> audio;
    for (auto s : samples)
        audio.push_back(static_cast<float>(s) / 32767.0f);

    testing::TempConfigDir config;
    route_engine_logs_to_stderr();
    EngineState engine(true);
    if (auto loaded = ensure_model_loaded(engine, model); !loaded) {
        std::fprintf(stderr, "engine_bench: %s\n", loaded.error().c_str());
        return 1;
    }
    const auto backend = backend_name(engine);
    whisper_context* context = engine.model_cache.get()->whisper_context.get();

    // One of each first: the first run pays for allocations and, on Vulkan, pipeline creation.
    direct_run(context, audio);
    (void)transcribe_samples(engine, samples, "en");

    std::vector<double> direct, pipeline;
    for (int i = 0; i < runs; ++i) {
        direct.push_back(direct_run(context, audio));
        const auto start = Clock::now();
        auto text = transcribe_samples(engine, samples, "en");
        (void)backend_name(engine);
        pipeline.push_back(seconds_since(start));
        if (!text.ok()) {
            std::fprintf(stderr, "engine_bench: %s\n", text.error().c_str());
            return 1;
        }
    }
    std::printf("model %s on %s, %.1f s of audio, %d runs\n", model.c_str(), backend.c_str(),
                static_cast<double>(samples.size()) / 16000.0, runs);
    // On a busy machine the fastest run is the steadiest estimate of the work itself.
    const double fastest_direct = *std::min_element(direct.begin(), direct.end());
    const double fastest_pipeline = *std::min_element(pipeline.begin(), pipeline.end());
    std::printf("whisper.cpp directly: median %.1f ms, fastest %.1f ms\n", median(direct) * 1000,
                fastest_direct * 1000);
    std::printf("transcribe step:      median %.1f ms, fastest %.1f ms\n", median(pipeline) * 1000,
                fastest_pipeline * 1000);
    std::printf("ratio (target <= 1.05): medians %.3f, fastest %.3f\n", median(pipeline) / median(direct),
                fastest_pipeline / fastest_direct);

    // Whole worker runs over a fake desktop; the model file is found through the models folder.
    std::filesystem::create_directories(config.path() / "models");
    std::filesystem::create_symlink(std::filesystem::absolute(model), config.path() / "models" / "ggml-tiny.en.bin");
    testing::FakeApp fake(AppSettings{}, engine.use_gpu.get());
    auto services = TranscriptionServices::real();
    services.deliver_text = [](App&, const std::string&, OutputMode, bool) -> Result<std::string> {
        return std::string("Transcription pasted.");
    };
    for (int round = 0; round < 2; ++round) {
        fake.state.pending_audio.set(samples);
        fake.state.is_transcribing.set(true);
        transcription_worker(fake.app, services);
    }
    const auto lines = perf_lines(config.path());
    for (const auto& line : lines)
        std::printf("  %s\n", line.c_str());
    // The last run's lines: samples, model load, transcribe, inject?, total.
    long total = 0, transcribe = 0, second_load = -1;
    for (std::size_t i = lines.size() / 2; i < lines.size(); ++i) {
        if (lines[i].find("total pipeline") != std::string::npos)
            total = perf_ms(lines[i]);
        if (lines[i].find("transcribe (") != std::string::npos)
            transcribe = perf_ms(lines[i]);
        if (lines[i].find("model load") != std::string::npos)
            second_load = perf_ms(lines[i]);
    }
    std::printf("pipeline besides transcription (10 s recording, no delivery waits): %ld ms (target < 50)\n",
                total - transcribe);
    std::printf("second run's model load: %ld ms (target 0 or 1)\n", second_load);
    return 0;
}
