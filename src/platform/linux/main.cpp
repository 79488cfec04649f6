// The desktop program's entry point: the configuration, the shared state and the shell, then the
// shell's event loop.

#include "config/asset_table.h"
#include "config/shell_config.h"
#include "main/commands.h"
#include "main/program_exit.h"
#include "main/startup.h"
#include "platform/linux/desktop_program.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace tamberlyn;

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

// The shell context is built on a thread of its own with an 8 MiB stack (building it is deep work
// that the main thread's stack is not sized for), joined at once.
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
        exit_fatally(std::string(CONTEXT_THREAD_FAILED) + std::strerror(error));
    pthread_setname_np(thread, "shell-context");
    pthread_join(thread, nullptr);

    if (!job.result)
        exit_fatally(std::string(CONTEXT_BUILD_FAILED) + "no result");
    if (!job.result->ok())
        exit_fatally(std::string(CONTEXT_BUILD_FAILED) + job.result->error());
    return std::move(job.result->value());
}

}

// The program takes no command-line arguments; argv is never read.
int main()
{
    set_up_process();
    // The configuration folder and the settings (or the defaults), with the hotkey text that the
    // setup hook registers.
    AppSettings settings;
    CoreStartup core = load_core_settings(settings);

    linux_desktop::ProgramBuilder builder;
    builder.register_autostart().register_global_hotkeys();
    // The GPU probe and the shared state, which goes to the shell as managed state.
    create_core_state(core, std::move(settings));
    builder.manage(std::move(core.state));
    builder.invoke_handler(tamberlyn::invoke_handler).setup([hotkey = core.hotkey](App& app) {
        return setup_app(app, hotkey);
    });
    ShellContext context = build_context_on_own_thread();
    // The event loop runs here; when it ends, worker threads (the foreground tracker, a recording,
    // a transcription) may still use the state and the services, so no destructor runs after it.
    end_process(builder.run(std::move(context)));
}
