#include "platform/linux/desktop_services.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tamberlyn::linux_desktop {

namespace {

using namespace std::chrono_literals;

// A read waits for the selection owner's answer inside a nested main loop; a main thread that
// has not run the hand-over after this long is stuck, and the caller is better off told so.
constexpr auto MAIN_THREAD_WAIT = 10s;

const char* const NO_TEXT = "The clipboard contents were not available in the requested format or the clipboard is empty.";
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

Result<std::string> read_on_main_thread()
{
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text)
        return make_error(NO_TEXT);
    std::string copy(text);
    g_free(text);
    return copy;
}

// The CLIPBOARD selection through GTK, which may only be touched on the main thread: calls from
// other threads are handed over and waited for.
class GtkTextClipboard final : public Clipboard {
public:
    explicit GtkTextClipboard(Shell& shell) : m_shell(shell), m_main_thread(std::this_thread::get_id()) {}

    Result<std::string> read_text() override { return on_main_thread<Result<std::string>>(read_on_main_thread); }

    Status write_text(std::string_view text) override
    {
        return on_main_thread<Status>([copy = std::string(text)] { return write_on_main_thread(copy); });
    }

private:
    template <class T, class Work>
    T on_main_thread(Work work)
    {
        if (std::this_thread::get_id() == m_main_thread || g_main_context_is_owner(g_main_context_default()))
            return work();
        // Shared, so a closure that runs after the caller gave up still has a promise to fill.
        auto promise = std::make_shared<std::promise<T>>();
        auto answer = promise->get_future();
        if (!m_shell.run_on_main_thread([promise, work] { promise->set_value(work()); }))
            return make_error("The native clipboard is not accessible because the program's main loop has ended.");
        if (answer.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready)
            return make_error("The native clipboard is not accessible: the main thread did not answer in time.");
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // The loop dropped the closure unrun while shutting down.
            return make_error("The native clipboard is not accessible because the program's main loop has ended.");
        }
    }

    Shell& m_shell;
    std::thread::id m_main_thread;
};

}

std::unique_ptr<Clipboard> make_gtk_clipboard(Shell& shell) { return std::make_unique<GtkTextClipboard>(shell); }

}
