// The speech engine against the real whisper.cpp: loading, reuse, backends, transcription, and
// model files that whisper.cpp's own loader would crash or abort on.
#include "base/gpu_probe.h"
#include "base/text.h"
#include "support/temp_config.h"
#include "whisper/engine.h"
#include "whisper/model_file_check.h"
#include "whisper/whisper_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

using namespace tamberlyn;
using namespace tamberlyn::testing;
namespace fs = std::filesystem;

// ggml's Vulkan device registry and mesa's software Vulkan driver keep allocations for the life of
// the process; LeakSanitizer reads these suppressions from the test program itself.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions()
{
    // One suppression per line in LeakSanitizer's leak:pattern form, separated by newlines.
    return "leak:ggml_backend_vk_reg_get_device\nleak:libvulkan_lvp\n";
}

namespace {

// The shared folder holds the test model, the fixtures and the tool that writes fixed models.
const fs::path SHARED = TAMBERLYN_SHARED_DIR;
const fs::path TEST_MODEL = SHARED / "fixtures" / "for-tests-ggml-tiny.en.bin";
const char* const LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The GPU path runs on mesa's software Vulkan device, the same on every machine, named for ggml as
// a user would name it: ggml picks no CPU-type device by itself. Set before ggml first lists its
// devices; a driver or device chosen in the environment is left alone.
const bool LAVAPIPE_NAMED = [] {
    // Nothing is set when the driver file is missing or a driver is already chosen; the result
    // only changes the GPU test's skip message.
    if (!fs::exists(LAVAPIPE) || std::getenv("VK_ICD_FILENAMES") || std::getenv("VK_DRIVER_FILES"))
        return false;
    // The last argument 0 keeps any value already present.
    setenv("VK_ICD_FILENAMES", LAVAPIPE, 0);
    setenv("VK_DRIVER_FILES", LAVAPIPE, 0);
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 0);
    return true;
}();

bool on_ci()
{
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts, so CI=1 is treated as a developer's run.
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Without the shared fixtures a developer's run skips these tests; a CI run (CI=true) fails them, so
// a missing fixture folder cannot pass there unnoticed.
#define REQUIRE_FIXTURES()                                                                                             \
    if (!fs::exists(TEST_MODEL)) {                                                                                     \
        if (on_ci())                                                                                                   \
            GTEST_FAIL() << "shared test fixtures not found at " << SHARED << " (CI=true)";                            \
        else                                                                                                           \
            GTEST_SKIP() << "shared test fixtures not found at " << SHARED;                                            \
    }

// One second is 16000 zero samples, so silence(0.5) is 8000 of them.
std::vector<std::int16_t> silence(double seconds) { return std::vector<std::int16_t>(std::size_t(16000 * seconds), 0); }

fs::path fixed_model(const fs::path& folder, const std::string& sentence)
{
    // Writes ggml-fixed.bin into folder with the tool; the paths and sentence go inside single
    // quotes for the shell.
    const auto out = folder / "ggml-fixed.bin";
    // A tool that hangs fails the command after a generous while instead of holding the test.
    const std::string command = "timeout 120 python3 '" + (SHARED / "tools" / "fixed-model.py").string() + "' '"
        + out.string() + "' '" + sentence + "' > /dev/null";
    // Any non-zero status, including timeout's own when the limit is hit, gives an empty path,
    // which callers assert against.
    if (std::system(command.c_str()) != 0)
        return {};
    return out;
}

std::string load_message(const std::string& path)
{
    // A fresh CPU engine, so the failure is judged with no earlier model in the cache.
    EngineState engine(false);
    auto loaded = ensure_model_loaded(engine, path);
    EXPECT_FALSE(loaded.ok());
    // A failed load must leave no cached model behind.
    EXPECT_FALSE(engine.model_cache.get().has_value());
    return loaded.error();
}

}

TEST(SpeechEngine, TestModelLoadsOnTheCpuAndHearsNothingInSilence)
{
    REQUIRE_FIXTURES();
    EngineState engine(false);
    ASSERT_TRUE(ensure_model_loaded(engine, TEST_MODEL.string()).ok());
    // The false passed to EngineState keeps the load on the CPU, and use_gpu stays off.
    EXPECT_EQ(backend_name(engine), "cpu");
    EXPECT_FALSE(engine.use_gpu.get());

    // The tiny test model hears nothing in a second of zeros and gives the empty string.
    auto text = transcribe_samples(engine, silence(1.0), "en");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), "");

    // The same path text is reused without loading again.
    auto context = engine.model_cache.get()->whisper_context;
    ASSERT_TRUE(ensure_model_loaded(engine, TEST_MODEL.string()).ok());
    // Same context pointer: no new whisper context was made.
    EXPECT_EQ(engine.model_cache.get()->whisper_context, context);
}

TEST(SpeechEngine, FixedModelTranscribesItsSentenceEvenAfterTheFileIsGone)
{
    REQUIRE_FIXTURES();
    TempConfigDir dir;
    // The tool makes a model whose transcription, of silence here, is the sentence given.
    const auto model = fixed_model(dir.path(), "Hello world.");
    ASSERT_FALSE(model.empty());

    EngineState engine(false);
    ASSERT_TRUE(ensure_model_loaded(engine, model.string()).ok());
    // The second load succeeds without the file, because the same path text reuses the model
    // already in memory.
    fs::remove(model);
    ASSERT_TRUE(ensure_model_loaded(engine, model.string()).ok());
    // Both an explicit language and auto give the sentence.
    for (const char* language : {"en", "auto"}) {
        auto text = transcribe_samples(engine, silence(1.0), language);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(text.value(), "Hello world.");
    }
}

TEST(SpeechEngine, RunFailuresAndAMissingModelGiveTheirMessages)
{
    EngineState engine(false);
    // Transcribing before any load has its own message.
    EXPECT_EQ(transcribe_samples(engine, silence(0.5), "en").error(), "No model loaded. Download a model first.");
    // The message carries the path exactly as given.
    EXPECT_EQ(ensure_model_loaded(engine, "/nonexistent/ggml-tiny.en.bin").error(),
              "Model file not found: /nonexistent/ggml-tiny.en.bin");

    // The checks above need no fixtures; only the rest is skipped or failed without them.
    REQUIRE_FIXTURES();
    ASSERT_TRUE(ensure_model_loaded(engine, TEST_MODEL.string()).ok());
    // The message names the backend, cpu here, before whisper.cpp's own text.
    EXPECT_EQ(transcribe_samples(engine, {}, "en").error(),
              "Transcription failed on cpu backend: Input sample buffer was empty.");
    // Length 5 keeps the NUL and the two bytes after it inside the string; a C string would end at
    // the NUL, so the engine refuses it.
    EXPECT_EQ(transcribe_samples(engine, silence(0.5), std::string("en\0xx", 5)).error(),
              "Transcription failed on cpu backend: the language setting contains a NUL character.");
}

TEST(SpeechEngine, MalformedModelFilesFailToLoadWithoutHarmingTheProcess)
{
    REQUIRE_FIXTURES();
    TempConfigDir dir;
    const std::string original = read_file(TEST_MODEL);

    const auto write = [&](const std::string& name, const std::string& bytes) {
        write_file(dir.path() / name, bytes);
        return (dir.path() / name).string();
    };
    // Copies the test model and overwrites four bytes at offset with value in the machine's byte
    // order.
    const auto with_i32 = [&](std::size_t offset, std::int32_t value) {
        std::string bytes = original;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    // Fixed seed 7, so the garbage is the same bytes on every run.
    std::mt19937 random(7);
    std::string garbage(100000, '\0');
    for (auto& c : garbage)
        c = static_cast<char>(random());
    // A tensor header claiming five dimensions: whisper.cpp would write past its four-entry array.
    std::string five_dims = original;
    // Eight 32-bit values appended after the whole model, the first being the dimension count 5.
    for (std::int32_t v : {5, 4, 0, 1, 1, 1, 1, 1})
        five_dims.append(reinterpret_cast<const char*>(&v), sizeof v);
    // A folder named like a model file, to be refused as not regular.
    fs::create_directory(dir.path() / "ggml-folder.bin");

    const std::string prefix = "Failed to load model with cpu backend: Failed to create a new whisper context.";
    // detail is a fragment found anywhere in the message after the fixed prefix, not the whole
    // text.
    struct Case {
        std::string path;
        std::string detail;
    } cases[] = {
        {write("empty.bin", ""), "The file is empty."},
        {write("truncated.bin", original.substr(0, 1000)), "truncated"},
        {write("cut-vocabulary.bin", original.substr(0, original.size() / 2)), "truncated"},
        {write("garbage.bin", garbage), "no ggml magic number"},
        {write("bad-ftype.bin", with_i32(44, 5)), "unknown weight type 5"},
        {write("bad-vocab.bin", with_i32(4, 100)), "vocabulary size 100"},
        {write("zero-heads.bin", with_i32(16, 0)), "attention head counts"},
        {write("huge-layers.bin", with_i32(20, 1 << 30)), "layer counts"},
        {write("five-dims.bin", five_dims), "tensor with 5 dimensions"},
        {(dir.path() / "ggml-folder.bin").string(), "Not a regular file."},
    };
    for (const auto& c : cases) {
        const auto message = load_message(c.path);
        // rfind from 0 matches only at the start, so this checks the prefix.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_NE(message.find(c.detail), std::string::npos) << c.path << ": " << message;
    }
}

TEST(SpeechEngine, ModelCutInsideItsLastTensorIsRefused)
{
    REQUIRE_FIXTURES();
    TempConfigDir dir;
    const auto model = fixed_model(dir.path(), "Hello world.");
    ASSERT_FALSE(model.empty());
    // The untouched file passes the check, so the later refusal comes from the 16 bytes cut off
    // its end.
    EXPECT_TRUE(check_model_file(model.string()).ok());
    const std::string bytes = read_file(model);
    write_file(model, bytes.substr(0, bytes.size() - 16));
    EXPECT_NE(load_message(model.string()).find("truncated"), std::string::npos);
}

TEST(SpeechEngine, FailedLoadKeepsThePreviousModel)
{
    REQUIRE_FIXTURES();
    TempConfigDir dir;
    write_file(dir.path() / "bad.bin", "not a model");
    EngineState engine(false);
    ASSERT_TRUE(ensure_model_loaded(engine, TEST_MODEL.string()).ok());
    // The failed load leaves the earlier model cached and usable for transcription.
    EXPECT_FALSE(ensure_model_loaded(engine, (dir.path() / "bad.bin").string()).ok());
    EXPECT_EQ(engine.model_cache.get()->model_path, TEST_MODEL.string());
    EXPECT_TRUE(transcribe_samples(engine, silence(0.5), "en").ok());
}

TEST(SpeechEngine, GpuDeviceIsTriedFirstAndACorruptFileReportsTheCpuAttempt)
{
    REQUIRE_FIXTURES();
    // The skip message says whether lavapipe was named above.
    if (!gpu_device_present())
        GTEST_SKIP() << "no GPU device" << (LAVAPIPE_NAMED ? "" : " (mesa's lavapipe provides one)");
    // The small fixed model: the tiny test model takes minutes on a software Vulkan device.
    TempConfigDir dir;
    // The fixed model is used because the tiny test model is too slow on a software Vulkan device.
    const auto model = fixed_model(dir.path(), "On the GPU.");
    ASSERT_FALSE(model.empty());
    // true lets the engine try the GPU first.
    EngineState engine(true);
    ASSERT_TRUE(ensure_model_loaded(engine, model.string()).ok());
    EXPECT_EQ(backend_name(engine), "vulkan");
    EXPECT_TRUE(engine.model_cache.get()->on_gpu);
    EXPECT_TRUE(engine.use_gpu.get());
    auto text = transcribe_samples(engine, silence(1.0), "en");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), "On the GPU.");

    // A four-byte file that is not a model.
    write_file(dir.path() / "bad.bin", "GGML");
    // After the GPU attempt fails, the error reports the cpu attempt, while use_gpu stays on.
    EXPECT_EQ(ensure_model_loaded(engine, (dir.path() / "bad.bin").string())
                  .error()
                  .rfind("Failed to load model with cpu backend: ", 0),
              0u);
    EXPECT_TRUE(engine.use_gpu.get());
}

TEST(GpuProbe, AVulkanDeviceOfCpuTypeCountsOnlyWhenGgmlWouldPickAnotherDevice)
{
    using enum VulkanDeviceType;
    // Each case lists device types in the order the Vulkan loader reports them; Cpu is lavapipe's
    // type.
    const struct {
        std::vector<VulkanDeviceType> loader_order;
        bool has_gpu;
    } cases[] = {
        {{}, false},
        {{Cpu}, false},  // mesa's lavapipe alone
        {{Cpu, Cpu}, false},
        {{IntegratedGpu, Cpu}, true},  // the loader's usual order
        {{DiscreteGpu, IntegratedGpu, Cpu}, true},
        {{Cpu, DiscreteGpu}, true},  // every discrete GPU wherever it stands
        {{Cpu, IntegratedGpu}, false},  // no discrete GPU: ggml takes the first device only
        {{VirtualGpu, Cpu}, true},
        {{Other}, true},
    };
    for (const auto& c : cases) {
        // Types print as their numeric values in the failure message.
        std::string order;
        for (auto type : c.loader_order)
            order += std::to_string(static_cast<int>(type)) + " ";
        EXPECT_EQ(default_vulkan_choice_has_gpu(c.loader_order), c.has_gpu) << "types " << order;
    }
}

TEST(SpeechEngine, WithoutAModelTheBackendNameFollowsTheGpuProbe)
{
    EngineState engine(false);
    // With no model loaded, the name comes from the probe alone.
    EXPECT_EQ(backend_name(engine), gpu_device_present() ? "vulkan" : "cpu");
}

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEnds)
{
    EXPECT_EQ(trim_unicode_whitespace(" \t\n Hello world. \r\v\f"), "Hello world.");
    // Non-ASCII white space is trimmed too, such as no-break space, ideographic space, narrow
    // no-break space and next line.
    EXPECT_EQ(trim_unicode_whitespace("\u00a0\u3000\u2003x y\u202f\u2029\u0085"), "x y");
    EXPECT_EQ(trim_unicode_whitespace("\u200bword"), "\u200bword");  // zero width space is not White_Space
    EXPECT_EQ(trim_unicode_whitespace("  "), "");
    // Trimming removes only white space, so a multi-byte letter next to it is kept whole.
    EXPECT_EQ(trim_unicode_whitespace("é "), "é");
}

TEST(EngineParameters, ContextAndRunParametersAreTheFixedOnes)
{
    for (bool gpu : {true, false}) {
        const auto context = engine_context_params(gpu);
        EXPECT_EQ(context.use_gpu, gpu);
        EXPECT_FALSE(context.flash_attn);
        EXPECT_EQ(context.gpu_device, 0);
        EXPECT_FALSE(context.dtw_token_timestamps);
        EXPECT_EQ(context.dtw_aheads_preset, WHISPER_AHEADS_NONE);
        EXPECT_EQ(context.dtw_n_top, -1);
        EXPECT_EQ(context.dtw_aheads.n_heads, 0u);
        EXPECT_EQ(context.dtw_aheads.heads, nullptr);
        EXPECT_EQ(context.dtw_mem_size, 134217728u);
    }

    // The language text is passed through exactly as given, capitals included.
    const auto run = engine_full_params("Auto");
    const auto defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(run.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(run.greedy.best_of, 1);
    EXPECT_STREQ(run.language, "Auto");
    // A null language stays null rather than becoming a default.
    EXPECT_EQ(engine_full_params(nullptr).language, nullptr);
    EXPECT_FALSE(run.translate);
    EXPECT_TRUE(run.no_context);
    EXPECT_TRUE(run.no_timestamps);
    EXPECT_TRUE(run.single_segment);
    EXPECT_FALSE(run.print_special || run.print_progress || run.print_realtime || run.print_timestamps);
    // Everything else stays whisper.cpp's greedy default.
    EXPECT_EQ(run.n_threads, defaults.n_threads);
    EXPECT_EQ(run.temperature, 0.0f);
    EXPECT_EQ(run.temperature_inc, defaults.temperature_inc);
    EXPECT_EQ(run.entropy_thold, defaults.entropy_thold);
    EXPECT_EQ(run.logprob_thold, defaults.logprob_thold);
    EXPECT_EQ(run.no_speech_thold, defaults.no_speech_thold);
    EXPECT_TRUE(run.suppress_blank);
    EXPECT_EQ(run.initial_prompt, nullptr);
    EXPECT_FALSE(run.detect_language);
}
