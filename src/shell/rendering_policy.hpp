#pragma once
#include <gdk/gdk.h>
#include <webkit/webkit.h>

namespace quelmar::shell {

// Whether OpenGL on `display` runs on the CPU, or is missing: a virtual machine or a remote
// desktop without a GPU, Xvfb.
bool gl_runs_on_cpu(GdkDisplay* display);

// Draws `view` and the windows made from now on without OpenGL, for when it runs on the CPU.
// The web view's compositing layers would be rasterised and blended in software at every frame,
// which costs several cores and hundreds of megabytes for this page, while painting only what
// changed costs a fraction of that: the view never uses hardware acceleration. And GTK draws the
// window with cairo: its GL renderer would copy the view's picture into two more window-sized
// buffers and a texture at every frame, tens of megabytes that stay resident.
void draw_without_gl(WebKitWebView* view);

}  // namespace quelmar::shell
