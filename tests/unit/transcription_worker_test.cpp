// The transcription worker's paths with the engine and delivery replaced, over a fake desktop.
#include "pipeline/transcription_worker.h"
#include "state/history.h"
#include "support/fake_app.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

// One worker run over a fake desktop, a fresh configuration folder and recorded engine calls.
struct WorkerRun {
    // The worker writes perf.log, app.log and history.json into this fresh folder, and the tests
    // read them back from here, so no run sees another run's files.
    TempConfigDir config;
    FakeApp fake;
    // Each fake service appends one line here as it is called, such as "find tiny.en" or "deliver
    // Hello there world", so a test can check which stages ran and in what order.
    std::vector<std::string> calls;
    std::string text = "Hello there world";
    // When one of these is set, the matching fake returns make_error with that exact message, so
    // one test can fail one stage of the pipeline.
    std::optional<std::string> load_error, transcribe_error, deliver_error;

    WorkerRun()
    {
        // Primes the state as a finished recording would leave it: transcribing on, 8000 silent
        // samples waiting and 2.5 seconds recorded. The success test expects "transcribe 8000 en"
        // and a history duration of 2.5 from these values.
        fake.state.is_transcribing.set(true);
        fake.state.pending_audio.set(std::vector<std::int16_t>(8000, 0));
        fake.state.recording_duration.set(2.5);
    }

    TranscriptionServices services()
    {
        TranscriptionServices s;
        // The model "small" is reported as not found, to drive the missing-model error. Any other
        // name maps to a path, so "tiny.en" becomes "/models/ggml-tiny.en.bin".
        s.find_model_file = [this](std::string_view model,
                                   const std::optional<std::filesystem::path>&) -> std::optional<std::string> {
            calls.push_back("find " + std::string(model));
            if (model == "small")
                return std::nullopt;
            return "/models/ggml-" + std::string(model) + ".bin";
        };
        s.ensure_model_loaded = [this](EngineState&, const std::string& path) -> Status {
            calls.push_back("load " + path);
            if (load_error)
                return make_error(*load_error);
            return Status::success();
        };
        s.transcribe_samples = [this](EngineState&, const std::vector<std::int16_t>& samples,
                                      const std::string& language) -> Result<std::string> {
            calls.push_back("transcribe " + std::to_string(samples.size()) + " " + language);
            if (transcribe_error)
                return make_error(*transcribe_error);
            return text;
        };
        // The "(cpu)" in the model load and transcribe perf lines comes from this name.
        s.backend_name = [](EngineState&) { return std::string("cpu"); };
        // The returned message becomes the idle status message after a successful delivery.
        s.deliver_text = [this](App&, const std::string& delivered, OutputMode, bool) -> Result<std::string> {
            calls.push_back("deliver " + delivered);
            if (deliver_error)
                return make_error(*deliver_error);
            return std::string("Transcription pasted.");
        };
        return s;
    }

    // The services are built fresh on each run, so changes to text or the error fields made after
    // construction still take effect.
    void run() { transcription_worker(fake.app, services()); }

    std::vector<std::string> perf_lines()
    {
        std::vector<std::string> lines;
        // Drops everything up to and including the first "] " on each line, leaving text that
        // starts at "[perf]".
        std::istringstream in(read_file(config.path() / "perf.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }

    std::vector<std::string> event_names()
    {
        std::vector<std::string> names;
        for (const auto& event : fake.shell.events())
            names.push_back(event.name);
        return names;
    }

    // Uses the newest app-status payload, which is the final state the worker reported.
    std::string last_status() { return fake.shell.events_named("app-status").back().payload; }
};

// The line with every run of digits replaced by "N".
std::string perf_shape(const std::string& line)
{
    // Collapses each run of digits to a single N, so lines whose timings vary can be compared
    // exactly. For example, "[perf] inject: 12ms" becomes "[perf] inject: Nms".
    std::string shape;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            if (shape.empty() || shape.back() != 'N')
                shape += 'N';
            // Skips the rest of the digit run, so "8000" yields one N and not four.
            while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])))
                ++i;
        } else {
            shape += line[i];
        }
    }
    return shape;
}

}

TEST(TranscriptionWorker, SuccessDeliversLogsFivePerfLinesAndAppendsHistory)
{
    WorkerRun w;
    w.run();
    // After success, the transcribing flag is cleared and the pending audio has been used up.
    EXPECT_FALSE(w.fake.state.is_transcribing.get());
    EXPECT_FALSE(w.fake.state.pending_audio.get().has_value());
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{"find tiny.en", "load /models/ggml-tiny.en.bin", "transcribe 8000 en",
                                        "deliver Hello there world"}));

    const auto perf = w.perf_lines();
    ASSERT_EQ(perf.size(), 5u);
    // Only the first line is checked word for word, because its number is the fixed sample count.
    // The other lines hold timings and are checked by shape.
    EXPECT_EQ(perf[0].rfind("[perf] 8000 samples acquired in ", 0), 0u);
    const std::vector<std::string> shapes{"[perf] N samples acquired in Nms", "[perf] model load (cpu): Nms",
                                          "[perf] transcribe (cpu): Nms", "[perf] inject: Nms",
                                          "[perf] total pipeline: Nms"};
    for (std::size_t i = 0; i < shapes.size(); ++i)
        EXPECT_EQ(perf_shape(perf[i]), shapes[i]);

    EXPECT_EQ(w.event_names(),
              (std::vector<std::string>{"transcription-progress", "transcription-result", "app-status"}));
    // The first event is the progress notice, sent before any engine work.
    EXPECT_EQ(w.fake.shell.events().front().payload, R"({"status":"transcribing"})");
    const auto result = w.fake.shell.events_named("transcription-result").front().payload;
    EXPECT_EQ(result.rfind(R"({"text":"Hello there world","timestamp":)", 0), 0u) << result;
    EXPECT_NE(result.find(R"(,"duration":)"), std::string::npos) << result;
    EXPECT_NE(w.last_status().find(R"("state":"idle","message":"Transcription pasted.")"), std::string::npos);

    const auto history = load_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Hello there world");
    // "Hello there world" has three words. The recording duration of 2.5 comes from the
    // constructor, and the timestamp must be a present-day Unix time in seconds.
    EXPECT_EQ(history[0].wordCount, 3u);
    EXPECT_EQ(history[0].recordingDuration, 2.5);
    EXPECT_GT(history[0].timestamp, 1.7e9);
}

TEST(TranscriptionWorker, HistoryKeepsTheNewestFiveHundred)
{
    WorkerRun w;
    std::vector<HistoryEntry> old;
    // Saves 700 entries, numbered 0 to 699. With the new entry there are 701, so keeping the
    // newest 500 drops the oldest 201 and leaves "entry 201" first.
    for (int i = 0; i < 700; ++i)
        old.push_back(HistoryEntry{"entry " + std::to_string(i), double(i), 1.0, 1.0, 2});
    ASSERT_TRUE(save_history(old).ok());
    w.run();
    const auto history = load_history();
    ASSERT_EQ(history.size(), 500u);
    EXPECT_EQ(history.front().text, "entry 201");
    EXPECT_EQ(history.back().text, "Hello there world");
}

TEST(TranscriptionWorker, EmptyTextIsNoSpeechWithoutDeliveryOrHistory)
{
    WorkerRun w;
    // An empty transcript ends the run before delivery. There is no inject perf line, no deliver
    // call and no history write, but a result with empty text is still sent.
    w.text = "";
    w.run();
    std::vector<std::string> shapes;
    for (const auto& line : w.perf_lines())
        shapes.push_back(perf_shape(line));
    EXPECT_EQ(shapes,
              (std::vector<std::string>{"[perf] N samples acquired in Nms", "[perf] model load (cpu): Nms",
                                        "[perf] transcribe (cpu): Nms", "[perf] total pipeline: Nms"}));
    EXPECT_EQ(w.calls.size(), 3u);  // no delivery
    EXPECT_TRUE(load_history().empty());
    // The history file is never created, which is a stronger check than an empty load.
    EXPECT_FALSE(std::filesystem::exists(w.config.path() / "history.json"));
    EXPECT_EQ(w.fake.shell.events_named("transcription-result").size(), 1u);
    EXPECT_EQ(w.fake.shell.events_named("transcription-result").front().payload.rfind(R"({"text":"",)", 0), 0u);
    EXPECT_NE(w.last_status().find(R"("state":"idle","message":"No speech detected.")"), std::string::npos);
    EXPECT_FALSE(w.fake.state.is_transcribing.get());
}

TEST(TranscriptionWorker, EachFailureIsLoggedSentAndShownWithoutHistory)
{
    struct Case {
        std::function<void(WorkerRun&)> arrange;
        std::string message;
        // This is the number of perf lines logged before the failure. No audio logs 0, a missing
        // model or a failed load logs 1 (acquire only), a failed transcription logs 2, and a
        // failed delivery logs 3.
        std::size_t perf_lines;
    } cases[] = {
        {[](WorkerRun& f) { f.fake.state.pending_audio.set(std::nullopt); }, "No audio recorded.", 0},
        {[](WorkerRun& f) { f.fake.state.pending_audio.set(std::vector<std::int16_t>{}); }, "No audio recorded.", 0},
        {[](WorkerRun& f) {
             // The settings are copied, edited and stored back, since current_settings is only set
             // as a whole.
             auto settings = f.fake.state.current_settings.get();
             settings.model = "small";
             f.fake.state.current_settings.set(settings);
         },
         "Model 'small' not found. Download it from Settings > Models.", 1},
        {[](WorkerRun& f) { f.load_error = "Failed to load model with cpu backend: broken"; },
         "Failed to load model with cpu backend: broken", 1},
        {[](WorkerRun& f) { f.transcribe_error = "Transcription failed on cpu backend: Failed to run the encoder."; },
         "Transcription failed on cpu backend: Failed to run the encoder.", 2},
        {[](WorkerRun& f) { f.deliver_error = "Failed to set clipboard: gone"; }, "Failed to set clipboard: gone", 3},
    };
    for (auto& c : cases) {
        // A fresh run for each case keeps the state, events and files of one case out of the next.
        WorkerRun f;
        c.arrange(f);
        f.run();
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(f.fake.state.is_transcribing.get());
        EXPECT_EQ(f.perf_lines().size(), c.perf_lines);
        EXPECT_EQ(f.event_names(),
                  (std::vector<std::string>{"transcription-progress", "transcription-error", "app-status"}));
        // The error event carries the message as a JSON string, inside double quotes.
        EXPECT_EQ(f.fake.shell.events_named("transcription-error").front().payload, "\"" + c.message + "\"");
        EXPECT_NE(f.last_status().find(R"("state":"error","message":")" + c.message + "\""), std::string::npos);
        const auto app_log = read_file(f.config.path() / "app.log");
        // app.log lines have a prefix ending in "] ", and each message ends with a newline.
        EXPECT_NE(app_log.find("] Transcription error: " + c.message + "\n"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(f.config.path() / "history.json"));
    }
}

TEST(TranscriptionWorker, AnEngineThatThrowsStillEndsTheTranscribingState)
{
    WorkerRun w;
    auto services = w.services();
    // A service that throws instead of returning an error must still be caught. The worker reports
    // the exception text with the "unexpectedly" prefix and clears the transcribing flag.
    services.transcribe_samples = [](EngineState&, const std::vector<std::int16_t>&,
                                     const std::string&) -> Result<std::string> { throw std::runtime_error("boom"); };
    transcription_worker(w.fake.app, services);
    EXPECT_FALSE(w.fake.state.is_transcribing.get());
    EXPECT_EQ(w.fake.shell.events_named("transcription-error").front().payload,
              R"("Transcription failed unexpectedly: boom")");
}

TEST(TranscriptionWorker, TranscribeLineAndDurationMeasureTheEngineCall)
{
    WorkerRun w;
    auto services = w.services();
    services.transcribe_samples = [](EngineState&, const std::vector<std::int16_t>&,
                                     const std::string&) -> Result<std::string> {
        // The 150 ms sleep gives a lower bound that the transcribe timing must reach.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return std::string("Slow words.");
    };
    transcription_worker(w.fake.app, services);
    const auto perf = w.perf_lines();
    ASSERT_EQ(perf.size(), 5u);
    // The third perf line is the transcribe line. stoi reads the digits after ": " and stops at
    // "ms".
    const auto ms = std::stoi(perf[2].substr(perf[2].find(": ") + 2));
    EXPECT_GE(ms, 150);
    const auto history = load_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_GE(history[0].transcribeDuration, 0.15);
    // The history duration in seconds, truncated to milliseconds, must equal the logged figure.
    // For example, 0.1523 s gives 152, so both values come from one measurement.
    EXPECT_EQ(static_cast<long>(history[0].transcribeDuration * 1000), ms);
}

TEST(TranscriptionResult, SerializesTextTimestampAndDurationInOrder)
{
    // Inner quotes are escaped, the fractional timestamp keeps its ".25", and the keys appear in
    // the order text, timestamp, duration.
    EXPECT_EQ(transcription_result_serialize({"a \"b\"", 1700000000.25, 1.5}),
              R"({"text":"a \"b\"","timestamp":1700000000.25,"duration":1.5})");
}
