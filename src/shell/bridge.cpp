#include "shell/bridge.hpp"

#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace quelmar::shell {

namespace {

// The page draws what its events changed once per frame, so handing it events more often only
// costs both processes round trips and script runs that show nothing sooner.
constexpr gint64 kBatchIntervalUs = 16'000;
constexpr guint kGatherMs = 8;

// How long a new document's first events wait for its listener. A page that never listens must
// not hold the backend's senders for longer than this; its events are then dropped as usual.
constexpr guint kListenerWaitMs = 10'000;

// WebKit's objects belong to the main thread, while answers come from the runtime's threads.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

gboolean send_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_string(pending->context, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
    return G_SOURCE_REMOVE;
}

PendingReply* pending_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    return new PendingReply{
        webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, std::string envelope) {
    PendingReply* pending = pending_reply(reply, context);
    pending->envelope = std::move(envelope);
    send_reply(pending);
}

gboolean run_task(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer task) {
    delete static_cast<std::function<void()>*>(task);
}

}  // namespace

void run_on_main_thread(std::function<void()> task) {
    // g_main_context_invoke would run the task on the calling thread whenever it can acquire the
    // context, as it can once the main loop has ended; an idle source waits for the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
}

Bridge::Bridge(WebKitWebView* view, CommandHandler handler, PageEmission& emission)
    : view_(view),
      content_(WEBKIT_USER_CONTENT_MANAGER(
          g_object_ref(webkit_web_view_get_user_content_manager(view)))),
      handler_(std::move(handler)),
      emission_(emission),
      scripts_(g_cancellable_new()) {
    const std::string allow = std::string(kPageOrigin) + "/*";
    const char* const allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);

    g_signal_connect(content_, "script-message-with-reply-received::quelmar",
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "quelmar",
                                                                           nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // The window may close while events are still on their way; they are dropped then.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    wait_for_listener();
    emission_.serve([this] { start_flush(); });
}

Bridge::~Bridge() {
    emission_.close();
    g_cancellable_cancel(scripts_);
    g_object_unref(scripts_);
    for (guint source : {listener_wait_, gathering_, pacing_}) {
        if (source != 0) g_source_remove(source);
    }
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Bridge*>(self)->handle(value, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !is_app_uri(uri)) {
        reply_with(reply, context, error_envelope("commands are only served to the app's page"));
        return;
    }
    if (!jsc_value_is_string(value)) {
        reply_with(reply, context, error_envelope("malformed command message"));
        return;
    }
    char* text = jsc_value_to_string(value);
    auto parsed = parse_bridge_request(text);
    g_free(text);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        reply_with(reply, context, error_envelope(*error));
        return;
    }
    auto& request = std::get<BridgeRequest>(parsed);
    if (auto answer = handle_event_command(listeners_, request)) {
        reply_with(reply, context, answer_envelope(*answer));
        if (answer->ok && request.cmd == "event:listen") page_listens();
        return;
    }
    if (!request.args.is_object()) {
        reply_with(reply, context, error_envelope(args_not_object_error(request.cmd)));
        return;
    }
    // The references travel with the answer, which may come from any thread.
    PendingReply* pending = pending_reply(reply, context);
    AnswerSink sink = answer_once([pending](std::string envelope) {
        pending->envelope = std::move(envelope);
        // Ahead of the event batches waiting on the main thread: a reply is what a user waits for.
        g_idle_add_full(G_PRIORITY_HIGH, send_reply, pending, nullptr);
    });
    const std::string name = request.cmd;
    if (!handler_(name, std::move(request.args), sink)) sink({false, unknown_command_error(name)});
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document registers its own callbacks; those of the old one are gone.
    auto* bridge = static_cast<Bridge*>(self);
    bridge->listeners_.clear();
    bridge->wait_for_listener();
}

void Bridge::wait_for_listener() {
    page_listening_ = false;
    if (listener_wait_ != 0) g_source_remove(listener_wait_);
    listener_wait_ = g_timeout_add(
        kListenerWaitMs,
        [](gpointer self) -> gboolean {
            auto* bridge = static_cast<Bridge*>(self);
            bridge->listener_wait_ = 0;
            bridge->page_listens();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Bridge::page_listens() {
    if (listener_wait_ != 0) {
        g_source_remove(listener_wait_);
        listener_wait_ = 0;
    }
    page_listening_ = true;
    if (flush_waits_for_page_) {
        flush_waits_for_page_ = false;
        flush();
    }
}

void Bridge::start_flush() {
    if (gathering_ != 0) return;
    // The events of one exchange (the request, the answer, the poll's outcome) come within a
    // moment of each other; gathered into one batch they make one frame of the page, not three.
    gathering_ = g_timeout_add(
        kGatherMs,
        [](gpointer self) -> gboolean {
            auto* bridge = static_cast<Bridge*>(self);
            bridge->gathering_ = 0;
            bridge->flush();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Bridge::flush() {
    if (!page_listening_) {
        flush_waits_for_page_ = true;
        return;
    }
    if (pacing_ != 0) return;
    const gint64 wait_us = last_batch_us_ + kBatchIntervalUs - g_get_monotonic_time();
    if (wait_us > 0) {
        pacing_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
            [](gpointer self) -> gboolean {
                auto* bridge = static_cast<Bridge*>(self);
                bridge->pacing_ = 0;
                bridge->flush();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        return;
    }
    EmissionBuffer& buffer = emission_.buffer();
    const auto batch = buffer.take();
    if (batch.empty()) return;
    const std::string script = emission_script(listeners_, batch);
    if (script.empty() || view_ == nullptr) {
        if (buffer.batch_done()) start_flush();
        return;
    }
    last_batch_us_ = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, scripts_, on_script_done, this);
}

void Bridge::on_script_done(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    const bool bridge_gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    if (bridge_gone) return;
    auto* bridge = static_cast<Bridge*>(self);
    if (bridge->emission_.buffer().batch_done()) bridge->flush();
}

}  // namespace quelmar::shell
