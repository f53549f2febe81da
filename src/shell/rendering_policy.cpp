#include "shell/rendering_policy.hpp"

#include <dlfcn.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar::shell {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;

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

}  // namespace quelmar::shell
