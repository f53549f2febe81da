#pragma once
#include <webkit/webkit.h>

#include <cstddef>
#include <functional>

#include "core/bridge_protocol.hpp"
#include "core/command_answer.hpp"
#include "core/emission_buffer.hpp"
#include "core/page_events.hpp"

namespace quelmar::shell {

// Queued and in-flight events together. A batch is one script run and one round trip to the web
// process; at this size a flood passes at frame pace while one run of the page's thread stays
// short.
inline constexpr std::size_t kEmissionCapacity = 1024;

// Runs `task` on the main thread by its main loop, from any thread; never at once on the calling
// thread, even when the main loop has ended and nobody owns its context.
void run_on_main_thread(std::function<void()> task);

// The shell's side of the page bridge for one web view: installs the page's bridge objects,
// answers its command calls through the command handler, runs the event facility and serves the
// emission to the page with back-pressure. The emission outlives it: once the bridge is gone,
// events are dropped and nothing reaches the bridge any more.
class Bridge final {
  public:
    Bridge(WebKitWebView* view, CommandHandler handler, PageEmission& emission);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_script_done(GObject* view, GAsyncResult* result, gpointer self);

    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    void start_flush();
    void flush();
    void wait_for_listener();
    void page_listens();

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    CommandHandler handler_;
    PageEmission& emission_;
    // Cancelled with the bridge, so that a batch still running in the page then finds it gone.
    GCancellable* scripts_;
    // The rest belongs to the main thread.
    EventListeners listeners_;
    // A document that is still loading has no listener yet: its first events wait for it rather
    // than being lost, so the first values show as soon as the page listens.
    bool page_listening_ = false;
    bool flush_waits_for_page_ = false;
    guint listener_wait_ = 0;
    guint gathering_ = 0;
    // Batches go out at most once per frame of the page, however fast events come.
    gint64 last_batch_us_ = 0;
    guint pacing_ = 0;
};

}  // namespace quelmar::shell
