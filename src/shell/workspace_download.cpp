#include "shell/workspace_download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/save_failed_event.hpp"
#include "core/save_file.hpp"
#include "shell/message_window.hpp"

namespace quelmar::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFailure = "Could not save the workspace";
constexpr const char* kSavingKey = "quelmar-saving";

// One download on its way to its file. WebKit writes it into a pipe that this process reads, and
// the file is written here: left to itself, WebKit deletes an earlier file before it writes the
// new one in its place, and reports a write that failed as a cancelled load, without the
// system's reason.
struct Saving {
    explicit Saving(PageEmission& page) : emission(page) {}

    PageEmission& emission;
    fs::path target;
    // A folder of this user's alone that names the pipe for WebKit to open.
    fs::path pipe_folder;
    int pipe = -1;
    std::string bytes;
    bool drained = false;
    bool finished = false;
    bool failed = false;
    bool told = false;

    fs::path pipe_name() const { return pipe_folder / "download"; }

    void close_pipe() {
        if (pipe >= 0) ::close(pipe);
        pipe = -1;
    }

    ~Saving() {
        close_pipe();
        if (!pipe_folder.empty()) {
            std::error_code ignored;
            fs::remove_all(pipe_folder, ignored);
        }
    }
};

Saving& saving_of(WebKitDownload* download) {
    return *static_cast<Saving*>(g_object_get_data(G_OBJECT(download), kSavingKey));
}

void tell(WebKitDownload* download, Saving& saving, const std::string& detail) {
    saving.told = true;
    fmt::print(stderr, "could not save the workspace: {}\n", detail);
    saving.emission.emit_on_page_thread(save_failed_event(detail));
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkRoot* root = view ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
    show_failure(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, kFailure, detail);
}

void write_when_whole(WebKitDownload* download, Saving& saving) {
    if (saving.failed || !saving.drained || !saving.finished) return;
    if (auto error = replace_file(saving.target, saving.bytes)) tell(download, saving, *error);
}

std::optional<std::string> open_pipe(Saving& saving) {
    std::string folder = (fs::path(g_get_tmp_dir()) / "quelmar-save-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return file_error_text(folder, errno);
    saving.pipe_folder = folder;
    if (::mkfifo(saving.pipe_name().c_str(), 0600) != 0) {
        return file_error_text(saving.pipe_name(), errno);
    }
    // Open before WebKit's end, and without waiting for it, so that neither open waits.
    saving.pipe = ::open(saving.pipe_name().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (saving.pipe < 0) return file_error_text(saving.pipe_name(), errno);
    return std::nullopt;
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
    auto& saving = *static_cast<Saving*>(data);
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const fs::path folder = downloads ? downloads : g_get_home_dir();
    saving.target = folder / fs::path(suggested ? suggested : "").filename();
    auto error = make_folder(folder);
    if (!error) error = open_pipe(saving);
    if (error) {
        tell(download, saving, *error);
        webkit_download_cancel(download);
    } else {
        webkit_download_set_destination(download, saving.pipe_name().c_str());
    }
    return TRUE;
}

gboolean on_pipe_ready(int fd, GIOCondition, gpointer data) {
    auto* download = WEBKIT_DOWNLOAD(data);
    Saving& saving = saving_of(download);
    char chunk[65536];
    while (const ssize_t n = ::read(fd, chunk, sizeof chunk)) {
        if (n > 0) {
            saving.bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (errno == EAGAIN) {
            return G_SOURCE_CONTINUE;
        } else if (errno != EINTR) {
            saving.failed = true;
            tell(download, saving, file_error_text(saving.pipe_name(), errno));
            // With nobody reading, WebKit's end must not wait for room in the pipe.
            saving.close_pipe();
            return G_SOURCE_REMOVE;
        }
    }
    saving.drained = true;
    write_when_whole(download, saving);
    return G_SOURCE_REMOVE;
}

void on_created_destination(WebKitDownload* download, const char*, gpointer data) {
    auto& saving = *static_cast<Saving*>(data);
    // WebKit has opened its end by now; read before that, the pipe would end at once.
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, saving.pipe,
                       static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_pipe_ready,
                       g_object_ref(download), g_object_unref);
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& saving = *static_cast<Saving*>(data);
    saving.failed = true;
    if (saving.told) return;
    tell(download, saving,
         saving.target.empty() ? std::string(error->message)
                               : fmt::format("{}: {}", saving.target.string(), error->message));
}

void on_finished(WebKitDownload* download, gpointer data) {
    auto& saving = *static_cast<Saving*>(data);
    saving.finished = true;
    write_when_whole(download, saving);
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer emission) {
    auto* saving = new Saving(*static_cast<PageEmission*>(emission));
    // The download owns it: the pipe's reader keeps the download until the pipe has ended.
    g_object_set_data_full(G_OBJECT(download), kSavingKey, saving,
                           [](gpointer p) { delete static_cast<Saving*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), saving);
    g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), saving);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), saving);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), saving);
}

}  // namespace

void save_workspace_downloads(WebKitWebView* view, PageEmission& emission) {
    g_signal_connect(webkit_web_view_get_network_session(view), "download-started",
                     G_CALLBACK(on_download_started), &emission);
}

}  // namespace quelmar::shell
