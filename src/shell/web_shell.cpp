/*
 * Builds the app's one WebKit window on a GTK application and runs its event loop. run_shell
 * checks for a display and packs the config, emission, setup step and handler into a Shell on its
 * own stack. It then connects on_activate, which builds the web context, the view, the bridge and
 * the window once, and then runs the setup step. on_decide_policy keeps the view on the app's own
 * addresses. With automation on, on_automation_started hands that same view to each automation
 * session. The Shell and the bridge it owns last until g_application_run has returned.
 */
#include "shell/web_shell.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/page_scheme.hpp"
#include "shell/rendering_policy.hpp"
#include "shell/workspace_download.hpp"

namespace quelmar::shell {

namespace {

// State that run_shell shares with on_activate through the signal's user data. config and emission
// refer to the caller's objects and are valid only while run_shell runs. bridge stays null until
// the first activation and marks that the window has been built.
struct Shell {
    const ShellConfig& config;
    PageEmission& emission;
    SetupStep setup;
    CommandHandler handler;
    std::unique_ptr<Bridge> bridge;
};

// A link with a download attribute hands the page's own blob to a download; every other address
// outside the app is refused, in the window and as a new window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Returning FALSE leaves responses to WebKit's own handling, so only navigations and
    // new-window requests are decided below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without a URI becomes an empty address, which is_app_uri rejects, so it ends up
    // ignored.
    const std::string_view address = uri ? uri : "";
    // Only a navigation in this window may load an app address. A new-window action to the same
    // address fails this test and falls through to ignore.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(address)) {
        webkit_policy_decision_use(decision);
    } else if (address.starts_with("blob:") && is_app_uri(address.substr(5))) {
        webkit_policy_decision_download(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit the decision was taken here, so its default policy does not run as well.
    return TRUE;
}

// Each automation session gets the existing view instead of a new one, so WebDriver drives the one
// window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quelmar");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

void on_activate(GtkApplication* app, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // A later activate finds the bridge already set and builds nothing more, so setup too runs
    // only on the first activation.
    if (shell->bridge) return;
    const ShellConfig& config = shell->config;

    WebKitWebContext* context = webkit_web_context_get_default();
    register_page_scheme(context);
    // Automation must be allowed before a view controlled by it is made.
    if (config.automation) webkit_web_context_set_automation_allowed(context, TRUE);
    // Whether automation controls the view is given at construction, after automation has been
    // allowed on the context.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "is-controlled-by-automation",
                                              config.automation ? TRUE : FALSE, nullptr));
    if (config.automation) {
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    }
    if (gl_runs_on_cpu(gdk_display_get_default())) draw_without_gl(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Download handling is attached before the bridge and before the first load, so no download
    // from the page can start without it.
    save_workspace_downloads(view, shell->emission);
    shell->bridge = std::make_unique<Bridge>(view, shell->handler, shell->emission);

    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_widget_set_size_request(window, config.min_width, config.min_height);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    // window.close() from the page, or a WebDriver session ending, closes the one window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_destroy), window);
    // The page is loaded only after the policy, download and close handlers are connected.
    webkit_web_view_load_uri(view, kPageUri);
    gtk_window_present(GTK_WINDOW(window));

    shell->setup();
}

}  // namespace

std::optional<std::string> run_shell(const ShellConfig& config, PageEmission& emission,
                                     SetupStep setup, CommandHandler handler) {
    // The error text tells a display variable that is set but cannot be opened apart from having
    // no display variable set at all.
    if (!gtk_init_check()) {
        const char* display = g_getenv("DISPLAY");
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        return display || wayland ? std::string("cannot open the display")
                                  : std::string(
                                        "no display (neither DISPLAY nor WAYLAND_DISPLAY "
                                        "is set)");
    }
    // &shell is handed to the activate handler; it stays valid because g_application_run returns
    // before this frame ends.
    Shell shell{config, emission, std::move(setup), std::move(handler), nullptr};
    // Every process owns its own connection table, so a second start must not hand its window
    // over to a first one through the session bus.
    GtkApplication* app =
        gtk_application_new(config.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
    std::optional<std::string> failure;
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        // A failed registration without a GError still yields a text, so failure is never empty
        // here.
        failure = error ? error->message : "the application could not be registered";
        if (error) g_error_free(error);
    } else {
        // Only a program name is passed, so GApplication sees no options or files to handle and
        // emits activate.
        char* argv0[] = {const_cast<char*>("quelmar"), nullptr};
        if (g_application_run(G_APPLICATION(app), 1, argv0) != 0) {
            failure = "the event loop ended with a failure";
        }
    }
    g_object_unref(app);
    return failure;
}

}  // namespace quelmar::shell
