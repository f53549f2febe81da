#include "shell/rendering_policy.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <malloc.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar::shell {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;

// A 4K window's frame (3840 x 2160 x 4 bytes) still comes from the heap below this; it is also
// the most glibc raises its own threshold to.
constexpr int kLargestHeapBlock = 32 << 20;
constexpr int kHeapSlack = 2 * kLargestHeapBlock;

// Mesa's CPU renderers, by the names they give as their renderer.
bool is_software_renderer(std::string_view renderer) {
    constexpr std::array<std::string_view, 3> kSoftware{"llvmpipe", "softpipe", "swrast"};
    for (const auto name : kSoftware) {
        if (renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

// The renderer of a GL context current on this thread, asked through the system's GL dispatch
// library, which reaches whichever GL the window system made current.
std::optional<std::string> current_renderer() {
    using GetString = const unsigned char* (*)(unsigned);
    for (const char* library : {"libOpenGL.so.0", "libGL.so.1"}) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) continue;
        auto get_string = reinterpret_cast<GetString>(dlsym(handle, "glGetString"));
        const unsigned char* renderer = get_string ? get_string(kGlRenderer) : nullptr;
        std::optional<std::string> name;
        if (renderer != nullptr) name = reinterpret_cast<const char*>(renderer);
        dlclose(handle);
        if (name) return name;
    }
    return std::nullopt;
}

}  // namespace

bool gl_runs_on_cpu(GdkDisplay* display) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (context != nullptr && !gdk_gl_context_realize(context, &error)) g_clear_object(&context);
    if (context == nullptr) {
        g_clear_error(&error);
        return true;
    }
    gdk_gl_context_make_current(context);
    const auto renderer = current_renderer();
    gdk_gl_context_clear_current();
    g_object_unref(context);
    return renderer && is_software_renderer(*renderer);
}

void draw_without_gl(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // GTK reads its renderer from the environment when a window is first shown; a choice the
    // user made there stands.
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    // Every frame drawn on the CPU allocates window-sized buffers and frees them. Served from the
    // heap and left there, they are the same pages from one frame to the next; mapped afresh, each
    // comes with a page fault for every 4 KiB, which in a virtual machine costs more than the
    // drawing. The calm release still trims them every few seconds.
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, kHeapSlack);
}

}  // namespace quelmar::shell
