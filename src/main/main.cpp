// The desktop program's entry point: start-up in ten steps, then the shell's event loop.

#include "config/asset_table.h"
#include "config/shell_config.h"
#include "main/commands.h"
#include "main/startup.h"
#include "platform/linux/desktop_program.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace tamberlyn;

constexpr int FATAL_EXIT = 101;
constexpr std::size_t CONTEXT_THREAD_STACK = 8388608;

struct ContextJob {
    AssetTable assets;
    std::optional<Result<ShellContext>> result;
};

void* context_thread_main(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    shell_context_thread(job->result, job->assets);
    return nullptr;
}

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(FATAL_EXIT);
}

// Step 9: the shell context is built on a thread of its own with an 8 MiB stack, joined at once.
ShellContext build_context_on_own_thread()
{
    ContextJob job{embedded_assets(), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread{};
    if (error == 0)
        error = pthread_create(&thread, &attributes, context_thread_main, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    pthread_setname_np(thread, "shell-context");
    pthread_join(thread, nullptr);

    if (!job.result)
        fatal("the generated shell context failed during its creation: no result");
    if (!job.result->ok())
        fatal("the generated shell context failed during its creation: " + job.result->error());
    return std::move(job.result->value());
}

}

// The program takes no command-line arguments; argv is never read.
int main()
{
    // Steps 1-3: configuration folder, settings (or the defaults), the hotkey text bound to the
    // setup hook.
    AppSettings settings;
    CoreStartup core = load_core_settings(settings);

    // Step 4.
    desktop::ProgramBuilder builder;
    // Step 5.
    builder.register_autostart().register_global_hotkeys();
    // Steps 6 and 7: the GPU probe and the shared state, which goes to the shell as managed state.
    create_core_state(core, std::move(settings));
    builder.manage(std::move(core.state));
    // Step 8.
    builder.invoke_handler(tamberlyn::invoke_handler)
        .setup([hotkey = core.hotkey](App& app) { return setup_app(app, hotkey); });
    // Step 9.
    ShellContext context = build_context_on_own_thread();
    // Step 10.
    int code = builder.run(std::move(context));

    // Worker threads (the foreground tracker, a recording, a transcription) still use the state and
    // the services: end the process here without running destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
