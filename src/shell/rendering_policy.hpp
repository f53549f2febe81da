#pragma once
#include <gdk/gdk.h>

namespace quelmar::shell {

// Whether OpenGL on `display` runs on the CPU, or is missing: a virtual machine or a remote
// desktop without a GPU, Xvfb. There the web view's compositing layers would be rasterised and
// blended in software at every frame, which costs several cores and hundreds of megabytes for
// this page, while painting only what changed, straight into the window, costs a fraction of
// that: the web view is then told never to use hardware acceleration.
bool gl_runs_on_cpu(GdkDisplay* display);

}  // namespace quelmar::shell
