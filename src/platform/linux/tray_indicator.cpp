#include "platform/linux/tray_indicator.h"

#include "base/atomic_file.h"
#include "platform/linux/main_thread.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

namespace tamberlyn::linux_desktop {

namespace {

constexpr const char* ITEM_ID_KEY = "tamberlyn-menu-id";

// One file per user, whatever the number of starts or of copies running: the process ends without
// cleaning up, and a file per process would pile up where nothing clears it (the cache folder
// stands in for the runtime folder when XDG_RUNTIME_DIR is unset). Another copy may be showing the
// file while it is rewritten, so it is replaced whole, never truncated first.
Result<std::filesystem::path> write_icon_file(const IconImage& icon)
{
    if (!icon.rgba || icon.width <= 0 || icon.height <= 0)
        return make_error("the default window icon is missing");
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "tamberlyn";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return make_error("cannot create " + folder.string());
    std::filesystem::path file = folder / "tray-icon.png";

    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        std::string message = "cannot write the tray icon: " + std::string(error ? error->message : "unknown error");
        g_clear_error(&error);
        return make_error(message);
    }
    const std::string_view bytes(png, png_size);
    // Usually the file of an earlier start is already there: start-up leaves it alone rather than
    // sync a copy of the same bytes to disk on the main thread. The file is ours alone: a write
    // replaces a link in its place rather than writing through it.
    Status written = read_whole_file(file) == std::optional<std::string>(bytes)
        ? Status::success()
        : write_file_atomically(file, bytes, AtLink::replace_link);
    g_free(png);
    if (!written)
        return make_error("cannot write the tray icon " + file.string() + ": " + written.error());
    return file;
}

}

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(std::string_view identifier,
                                                             const std::vector<TrayMenuEntry>& menu,
                                                             const IconImage& icon, std::string_view tooltip,
                                                             std::function<void(std::string_view id)> on_menu)
{
    Result<std::filesystem::path> icon_file = write_icon_file(icon);
    if (!icon_file)
        return Error{icon_file.error()};

    std::unique_ptr<TrayIndicator> tray(new TrayIndicator());
    tray->m_icon_file = icon_file.value();
    tray->m_on_menu = std::move(on_menu);

    GtkWidget* gtk_menu = gtk_menu_new();
    g_object_ref_sink(gtk_menu);
    tray->m_menu = gtk_menu;
    for (const TrayMenuEntry& entry : menu) {
        GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new()
                                           : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!item)
            return make_error("cannot create the tray menu item " + entry.id);
        if (!entry.id.empty()) {
            g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
    }
    gtk_widget_show_all(gtk_menu);

    const std::string id(identifier);
    AppIndicator* indicator = app_indicator_new(id.c_str(), tray->m_icon_file.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator)
        return make_error("cannot create the tray icon");
    tray->m_indicator = indicator;
    app_indicator_set_icon_theme_path(indicator, tray->m_icon_file.parent_path().c_str());
    // StatusNotifierItem hosts show the title as the icon's tooltip.
    app_indicator_set_title(indicator, std::string(tooltip).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(gtk_menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIndicator::~TrayIndicator()
{
    if (m_menu) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(m_menu));
        for (GList* it = items; it; it = it->next)
            g_signal_handlers_disconnect_by_data(it->data, this);
        g_list_free(items);
    }
    if (m_indicator)
        g_object_unref(m_indicator);
    if (m_menu)
        g_object_unref(m_menu);
    // The icon file stays: another running copy may be showing it.
}

void TrayIndicator::on_activate(void* item, void* self)
{
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
    auto* tray = static_cast<TrayIndicator*>(self);
    if (id && tray->m_on_menu)
        run_guarded([&] { tray->m_on_menu(id); }, "tray menu handler");
}

}
