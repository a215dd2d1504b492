// A window that offers the files named on its command line as a drag
// source (text/uri-list), for checks that drop files on the program the
// way a file manager would. Kept above other windows so that a pointer
// pressed on it finds it. Once shown it prints "at X Y WIDTH HEIGHT" (its
// client area on the screen) on stdout; after each drag it prints
// "dragged". Ends on SIGTERM or when stdin closes.
// Usage: lorva_drag_source FILE…
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
    std::vector<gchar*> list;
    for (auto& uri : uris) list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(selection, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("dragged\n");
    std::fflush(stdout);
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    std::printf("at %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(widget),
                gtk_widget_get_allocated_height(widget));
    std::fflush(stdout);
    return FALSE;
}

gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer) {
    gchar buffer[256];
    gsize got = 0;
    GIOStatus status = g_io_channel_read_chars(in, buffer, sizeof buffer, &got, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lorva_drag_source FILE...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
        if (!uri) {
            std::fprintf(stderr, "lorva_drag_source: %s\n", error->message);
            g_error_free(error);
            return 2;
        }
        uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "lorva-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(in, nullptr, nullptr);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(in);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
