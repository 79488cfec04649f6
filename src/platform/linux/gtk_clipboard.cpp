#include "platform/linux/desktop_services.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tamberlyn::linux_desktop {

namespace {

using namespace std::chrono_literals;

// A main thread that has not run a hand-over after this long is stuck, and the caller is better
// off told so.
constexpr auto MAIN_THREAD_WAIT = 10s;
// How long a read waits for the clipboard's owner. An owner that has not answered by then is hung
// or busy; the caller goes on without the text rather than keep the user waiting.
constexpr auto READ_WAIT = 500ms;

const char* const NO_TEXT =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
const char* const NOT_ANSWERED = "The native clipboard is not accessible: its owner did not answer in time.";
const char* const LOOP_ENDED = "The native clipboard is not accessible because the program's main loop has ended.";
const char* const NOT_PLACED = "Unknown error while interacting with the clipboard: Could not place the specified text "
                               "to the clipboard";

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer text)
{
    gtk_selection_data_set_text(selection, static_cast<const gchar*>(text), -1);
}

void forget_text(GtkClipboard*, gpointer text) { g_free(text); }

Status write_on_main_thread(const std::string& text)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // What gtk_clipboard_set_text does, except that a refused selection ownership is seen.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    gchar* owned = g_strndup(text.data(), text.size());
    const gboolean placed = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide_text,
                                                        forget_text, owned);
    gtk_target_table_free(targets, count);
    if (!placed) {
        g_free(owned);
        return make_error(NOT_PLACED);
    }
    // A clipboard manager may then keep the text after the program has ended.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return Status::success();
}

using TextAnswer = std::shared_ptr<std::promise<Result<std::string>>>;

void receive_text(GtkClipboard*, const gchar* text, gpointer data)
{
    std::unique_ptr<TextAnswer> answer(static_cast<TextAnswer*>(data));
    (*answer)->set_value(text ? Result<std::string>(std::string(text)) : make_error(NO_TEXT));
}

// Asks the owner for the text without waiting for it: GTK calls back on the main thread when the
// owner answers or refuses, or when GTK itself gives up on it, long after a reader has stopped
// waiting. The answer is shared so the late call still has somewhere to go.
void request_on_main_thread(TextAnswer answer)
{
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), receive_text,
                               new TextAnswer(std::move(answer)));
}

// On the main thread the answer can only arrive through the main loop, so it runs here until the
// answer or the deadline, whichever comes first.
void run_main_loop_until(const std::future<Result<std::string>>& answer, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    GSource* wake = g_timeout_source_new(static_cast<guint>(std::max<long long>(left.count(), 0)));
    g_source_set_callback(
        wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    while (answer.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
}

// The CLIPBOARD selection through GTK, which may only be touched on the main thread: calls from
// other threads are handed over and waited for.
class GtkTextClipboard final : public Clipboard {
public:
    explicit GtkTextClipboard(Shell& shell)
        : m_shell(shell)
        , m_main_thread(std::this_thread::get_id())
    {
    }

    Result<std::string> read_text() override
    {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        auto text = answer->get_future();
        const auto deadline = std::chrono::steady_clock::now() + READ_WAIT;
        if (on_main_thread_now()) {
            request_on_main_thread(answer);
            run_main_loop_until(text, deadline);
        } else if (!m_shell.run_on_main_thread([answer] { request_on_main_thread(answer); })) {
            return make_error(LOOP_ENDED);
        }
        // `answer` is still held here, so an unfilled promise times out rather than breaks.
        if (text.wait_until(deadline) != std::future_status::ready)
            return make_error(NOT_ANSWERED);
        return text.get();
    }

    Status write_text(std::string_view text) override
    {
        if (on_main_thread_now())
            return write_on_main_thread(std::string(text));
        // Shared, so a closure that runs after the caller gave up still has a promise to fill.
        auto promise = std::make_shared<std::promise<Status>>();
        auto answer = promise->get_future();
        if (!m_shell.run_on_main_thread(
                [promise, copy = std::string(text)] { promise->set_value(write_on_main_thread(copy)); }))
            return make_error(LOOP_ENDED);
        if (answer.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready)
            return make_error("The native clipboard is not accessible: the main thread did not answer in time.");
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // The loop dropped the closure unrun while shutting down.
            return make_error(LOOP_ENDED);
        }
    }

private:
    bool on_main_thread_now() const
    {
        return std::this_thread::get_id() == m_main_thread || g_main_context_is_owner(g_main_context_default());
    }

    Shell& m_shell;
    std::thread::id m_main_thread;
};

}

std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell) { return std::make_unique<GtkTextClipboard>(shell); }

}
