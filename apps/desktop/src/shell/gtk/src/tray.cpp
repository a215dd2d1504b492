// The tray icon with its menu, and global shortcuts.
#include <keybinder.h>

#include <algorithm>
#include <filesystem>

#include "lorva/private_dirs.hpp"
#include "shell_impl.hpp"

namespace lorva::shell {

// --- tray ---------------------------------------------------------------------------------------

namespace {

// The window icon as a PNG the indicator can load; as a template, white with
// the icon's alpha.
Result<std::filesystem::path> write_tray_icon(const Icon& icon, bool as_template, const std::filesystem::path& dir) {
    if (icon.rgba.empty()) return fail("no window icon");
    // A copy, so that whitening a template leaves the caller's icon as it was. It must also
    // outlive the pixbuf, which only points at these bytes.
    std::vector<uint8_t> pixels = icon.rgba;
    // Four bytes a pixel: the colour bytes at i to i + 2 turn white and the alpha at i + 3 stays.
    // The bound skips an incomplete last pixel.
    if (as_template)
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0xff;
    // The rows are packed, so the stride is width * 4: 128 bytes for a width of 32. The pixel data
    // must hold height such rows.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    if (auto made = create_private_dirs(dir); !made) {
        g_object_unref(pixbuf);
        return fail(made.error());
    }
    auto file = dir / "lorva-tray.png";
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        // The message is copied before g_error_free releases it.
        std::string text = error ? error->message : "cannot save the tray icon";
        if (error) g_error_free(error);
        return fail(text);
    }
    return file;
}

// What a clicked entry needs to report itself. Each signal connection owns one; `impl` is borrowed
// and must outlive the menu item.
struct MenuActivation {
    GtkShell::Impl* impl;
    std::string id;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<MenuActivation*>(data);
    auto* impl = activation->impl;
    // Setting a check mark from code also emits "activate", so set_menu_checked raises
    // marking_menu to have that emission dropped here.
    if (impl->marking_menu || !impl->on_menu) return;
    // The copy keeps the callable alive while it runs, even if impl->on_menu is assigned
    // meanwhile.
    auto handler = impl->on_menu;
    handler(activation->id);
}

}  // namespace

// Builds everything in one job on the main thread. Capturing locals by reference works because
// call_on_main waits for the job to finish.
Status GtkShell::create_tray(const TrayDescription& description, std::function<void(const std::string& id)> on_menu) {
    Status outcome;
    bool ran = impl_->call_on_main([&] {
        auto* impl = impl_.get();
        // There is one tray at most: a second call fails whatever its id. An icon failure below
        // leaves the indicator null, so a later call can try again.
        if (impl->indicator) {
            outcome = fail("tray " + description.id + " exists already");
            return;
        }
        std::filesystem::path dir = impl->options.data_dir ? *impl->options.data_dir
                                                           : std::filesystem::path(g_get_user_runtime_dir()) / "lorva";
        auto icon = write_tray_icon(impl->context.default_window_icon, description.icon_as_template, dir);
        if (!icon) {
            outcome = fail("tray icon: " + icon.error());
            return;
        }
        // Without a tray host the indicator falls back to a status icon, whose
        // look-up of this folder in the icon theme's search path reads past
        // the end of that list when the folder is not in it yet.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon->parent_path().c_str());
        // The indicator takes an icon name and a folder, hence the stem "lorva-tray" without its
        // extension.
        impl->indicator = app_indicator_new_with_path(description.id.c_str(), icon->stem().c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      icon->parent_path().c_str());
        app_indicator_set_title(impl->indicator, description.tooltip.c_str());
        impl->menu = gtk_menu_new();
        for (const auto& entry : description.menu) {
            GtkWidget* item = nullptr;
            switch (entry.kind) {
                case MenuKind::Separator:
                    item = gtk_separator_menu_item_new();
                    break;
                case MenuKind::Check:
                    item = gtk_check_menu_item_new_with_label(entry.title.c_str());
                    // The first mark is set before the handler is connected, so it cannot be taken
                    // for a click.
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                    break;
                case MenuKind::Item:
                    item = gtk_menu_item_new_with_label(entry.title.c_str());
                    break;
            }
            gtk_widget_set_sensitive(item, entry.enabled);
            // Separators get no handler and no map entry, so looking one up by id later fails.
            if (entry.kind != MenuKind::Separator) {
                auto* activation = new MenuActivation{impl, entry.id};
                // GLib runs the lambda when the connection goes away, which frees the activation
                // together with its item.
                g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_activate), activation,
                                      [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); },
                                      GConnectFlags{});
                // With duplicate ids the later item takes the map entry; both still report the
                // same id when clicked.
                impl->menu_items[entry.id] = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
        }
        gtk_widget_show_all(impl->menu);
        app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
        app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
        impl->on_menu = std::move(on_menu);
        // The id is set last and under the mutex, so has_tray turns true only once the indicator
        // is ready.
        std::lock_guard lock(impl->mutex);
        impl->tray_id = description.id;
    });
    // A job that did not run leaves `outcome` at its default, so this test has to come first.
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

bool GtkShell::has_tray(std::string_view id) {
    std::lock_guard lock(impl_->mutex);
    // The id is empty until a tray exists; without the first test an empty argument would match
    // then.
    return !impl_->tray_id.empty() && impl_->tray_id == id;
}

Status GtkShell::set_tray_title(std::string_view id, std::optional<std::string> title) {
    if (!has_tray(id)) return fail("no tray " + std::string(id));
    // Queued without waiting, so success means the tray exists, not that the label has changed
    // yet. No title sets an empty label.
    impl_->post([impl = impl_.get(), title = std::move(title)] {
        if (impl->indicator) app_indicator_set_label(impl->indicator, title ? title->c_str() : "", "");
    });
    return {};
}

Status GtkShell::set_menu_checked(std::string_view item, bool checked) {
    Status outcome;
    // The item map is read on the main thread only; the check waits there.
    bool ran = impl_->call_on_main([&] {
        auto it = impl_->menu_items.find(item);
        if (it == impl_->menu_items.end()) {
            outcome = fail("no menu item " + std::string(item));
            return;
        }
        // A plain item has no mark: the call succeeds and changes nothing.
        if (!GTK_IS_CHECK_MENU_ITEM(it->second)) return;
        // The signal is emitted inside the set call, so the flag needs to be up only around it.
        impl_->marking_menu = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
        impl_->marking_menu = false;
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

Status GtkShell::set_menu_enabled(std::string_view item, bool enabled) {
    Status outcome;
    bool ran = impl_->call_on_main([&] {
        auto it = impl_->menu_items.find(item);
        if (it == impl_->menu_items.end()) {
            outcome = fail("no menu item " + std::string(item));
            return;
        }
        // Works for plain and check items alike, and emits no "activate".
        gtk_widget_set_sensitive(it->second, enabled);
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

// --- shortcuts ------------------------------------------------------------------------------------

namespace {

void on_shortcut(const char* keystring, void* data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->on_shortcut) {
        auto handler = impl->on_shortcut;
        // The pressed argument is always true here; releases are not reported.
        handler(keystring, true);
    }
}

}  // namespace

// Binds all the accelerators or none. On success the new handler also serves shortcuts bound by
// earlier calls, since there is one handler for all.
Status GtkShell::register_shortcuts(std::vector<std::string> accelerators,
                                    std::function<void(const std::string& accelerator, bool pressed)> handler) {
    Status outcome;
    bool ran = impl_->call_on_main([&] {
        auto* impl = impl_.get();
        std::vector<std::string> bound;
        for (const auto& accelerator : accelerators) {
            // Compares the text with this call's bindings and with those of earlier calls.
            bool repeated = std::find(bound.begin(), bound.end(), accelerator) != bound.end() ||
                            std::find(impl->shortcuts.begin(), impl->shortcuts.end(), accelerator) !=
                                impl->shortcuts.end();
            if (repeated || !keybinder_bind(accelerator.c_str(), on_shortcut, impl)) {
                // Undoes only this call's bindings, as repeats never reach `bound`. Given A, B, A,
                // the third is a repeat, so A and B are unbound and the call fails.
                for (const auto& done : bound) keybinder_unbind_all(done.c_str());
                outcome = fail("cannot bind " + accelerator + (repeated ? ": already bound" : ""));
                return;
            }
            bound.push_back(accelerator);
        }
        // Reached only when every bind succeeded, so a failed call leaves the previous handler and
        // list in place.
        impl->on_shortcut = std::move(handler);
        impl->shortcuts.insert(impl->shortcuts.end(), bound.begin(), bound.end());
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

}  // namespace lorva::shell
