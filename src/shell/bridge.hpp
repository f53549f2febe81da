#pragma once
#include <webkit/webkit.h>

#include "core/bridge_protocol.hpp"
#include "core/command_answer.hpp"
#include "core/emission_buffer.hpp"
#include "core/page_events.hpp"

namespace quelmar::shell {

// The shell's side of the page bridge for one web view: installs the page's bridge objects,
// answers its command calls through the command handler, runs the event facility and emits
// events into the page with back-pressure. Lives as long as the process.
class Bridge final : public PageEvents {
  public:
    Bridge(WebKitWebView* view, CommandHandler handler);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    boost::asio::awaitable<void> emit(std::string event, std::string payload_json) override;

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
    CommandHandler handler_;
    EmissionBuffer buffer_;
    // The rest belongs to the main thread.
    EventListeners listeners_;
    // A document that is still loading has no listener yet: its first events wait for it rather
    // than being lost, so the first values show as soon as the page listens.
    bool page_listening_ = false;
    bool flush_waits_for_page_ = false;
    guint listener_wait_ = 0;
    // Batches go out at most once per frame of the page, however fast events come.
    gint64 last_batch_us_ = 0;
    guint pacing_ = 0;
};

}  // namespace quelmar::shell
