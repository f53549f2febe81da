/* The floor the window benchmark measures the application against: a GTK 4 window of the same
 * size holding a WebKitGTK web view with its default settings, showing a small static page. It
 * prints the wall-clock time (seconds since the epoch) at which the page finished loading, so that
 * the benchmark can set it against the process's start.
 *
 * Built by bench/window_bench.py itself: cc bare_window.c $(pkg-config --cflags --libs gtk4
 * webkitgtk-6.0).
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit/webkit.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{background:#0a0c0e;color:#d9dfe5;font:13px sans-serif;margin:0;padding:24px}"
    "</style></head><body><h1>A static page</h1><p>Nothing on this page moves.</p></body></html>";

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    printf("loaded %.6f\n", g_get_real_time() / 1e6);
    fflush(stdout);
}

static void on_activate(GtkApplication *app, gpointer data) {
    (void)data;
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    GtkWidget *view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_window_present(GTK_WINDOW(window));
}

int main(void) {
    GtkApplication *app = gtk_application_new("io.quelmar.bare", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    char *argv0[] = {"bare", NULL};
    int status = g_application_run(G_APPLICATION(app), 1, argv0);
    g_object_unref(app);
    return status;
}
