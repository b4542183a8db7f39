#include "host/desktop/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"
#include "host/codec.hpp"
#include "host/context.hpp"
#include "host/dialog_filter.hpp"
#include "host/events.hpp"
#include "host/http/auth.hpp"
#include "host/http/server.hpp"
#include "host/url.hpp"

namespace tavik::host::desktop {

namespace {

// A pasted picture larger than this is refused rather than copied through the page.
constexpr gint MaxClipboardImage = 32 << 20;

// One answer that a worker thread waits for while the main loop produces it.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::string>> answer;

  void resolve(Result<std::string> r) {
    {
      std::lock_guard lock(mu);
      if (answer) return;
      answer = std::move(r);
    }
    cv.notify_all();
  }
  Result<std::string> wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answer.has_value(); });
    return *answer;
  }
};

// Runs `fn` on the main loop (from any thread); dropped when the loop never runs again.
void postToMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Window;

class DesktopServices : public HostServices {
 public:
  explicit DesktopServices(Window* w) : w_(w) {}
  void quit() override;
  Result<std::string> dialog(DialogKind kind, const DialogOptions& options) override;
  bool desktopWindow() const override { return true; }
  bool nativeDialogs() const override { return true; }
  void present() override;

 private:
  Window* w_;
};

struct Window {
  Options* options = nullptr;
  Context ctx = Context::background();
  std::string origin;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<EventHub> hub;

  // Answers that workers wait for; all are released with an error when the loop ends.
  std::mutex pendingMu;
  std::set<std::shared_ptr<Pending>> pending;
  bool loopGone = false;

  // Desktop smoke test: where the page's ready report and the close attempts go.
  std::string smokeReport;
  int closeAttempts = 0;
  int keptOpen = 0;
  int readyPolls = 0;
  int signalsSeen = 0;
  std::string lastReport;

  // Reloads after the web process stopped, to give up on a page that keeps crashing.
  std::vector<gint64> restarts;

  // Runs `start` on the main loop and waits for the answer it gives through `done`.
  Result<std::string> onMain(std::function<void(std::shared_ptr<Pending>)> start) {
    auto p = std::make_shared<Pending>();
    {
      std::lock_guard lock(pendingMu);
      if (loopGone) return fail("the window is closed");
      pending.insert(p);
    }
    postToMain([this, p, start = std::move(start)] { start(p); });
    auto r = p->wait();
    std::lock_guard lock(pendingMu);
    pending.erase(p);
    return r;
  }

  void releasePending() {
    std::set<std::shared_ptr<Pending>> all;
    {
      std::lock_guard lock(pendingMu);
      loopGone = true;
      all = pending;
    }
    for (auto& p : all) p->resolve(fail("the window is closed"));
  }
};

void DesktopServices::quit() {
  Window* w = w_;
  // gtk_window_close goes through delete-event, so the before-close hook runs first.
  postToMain([w] {
    if (w->window) gtk_window_close(GTK_WINDOW(w->window));
  });
}

void DesktopServices::present() {
  Window* w = w_;
  postToMain([w] {
    if (w->window) gtk_window_present(GTK_WINDOW(w->window));
  });
}

GtkFileChooserAction chooserAction(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenDirectory: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::SaveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::OpenFile: break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

Result<std::string> DesktopServices::dialog(DialogKind kind, const DialogOptions& o) {
  Window* w = w_;
  return w->onMain([w, kind, o](std::shared_ptr<Pending> p) {
    if (!w->window) {
      p->resolve(fail("the window is closed"));
      return;
    }
    const char* accept = kind == DialogKind::SaveFile ? "_Save" : (kind == DialogKind::OpenDirectory ? "_Select" : "_Open");
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(o.title.c_str(), GTK_WINDOW(w->window), chooserAction(kind), accept, "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    if (!o.defaultDirectory.empty()) gtk_file_chooser_set_current_folder(fc, o.defaultDirectory.c_str());
    if (kind == DialogKind::SaveFile) {
      if (!o.defaultFilename.empty()) gtk_file_chooser_set_current_name(fc, o.defaultFilename.c_str());
      // Replacing an existing file is confirmed, never silent.
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    }
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.displayName.c_str());
      for (const auto& glob : caseInsensitiveGlobs(f.pattern)) gtk_file_filter_add_pattern(filter, glob.c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* holder = new std::shared_ptr<Pending>(std::move(p));
    g_signal_connect_data(
        d, "response",
        G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
          auto& pend = *static_cast<std::shared_ptr<Pending>*>(data);
          std::string chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
              chosen = name;
              g_free(name);
            }
          }
          pend->resolve(std::move(chosen));
          g_object_unref(dlg);
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
}

// Services the page calls on the host directly: the clipboard and the system browser.
class PageServices {
 public:
  explicit PageServices(Window* w) : w_(w) {}

  Result<std::string> ClipboardGetText() {
    return w_->onMain([](std::shared_ptr<Pending> p) {
      auto* holder = new std::shared_ptr<Pending>(std::move(p));
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            auto* h = static_cast<std::shared_ptr<Pending>*>(data);
            (*h)->resolve(std::string(text ? text : ""));
            delete h;
          },
          holder);
    });
  }

  // The web view's paste event never carries a picture from the GTK clipboard, so the
  // page asks here: the clipboard's PNG as base64, "" when it holds none.
  Result<std::string> ClipboardGetImage() {
    return w_->onMain([](std::shared_ptr<Pending> p) {
      auto* holder = new std::shared_ptr<Pending>(std::move(p));
      gtk_clipboard_request_contents(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string("image/png"),
          [](GtkClipboard*, GtkSelectionData* sel, gpointer data) {
            auto* h = static_cast<std::shared_ptr<Pending>*>(data);
            gint n = sel ? gtk_selection_data_get_length(sel) : -1;
            if (n > MaxClipboardImage) {
              (*h)->resolve(fail("the picture on the clipboard is larger than 32 MiB"));
            } else if (n <= 0) {
              (*h)->resolve(std::string());
            } else {
              gchar* b64 = g_base64_encode(gtk_selection_data_get_data(sel), static_cast<gsize>(n));
              (*h)->resolve(std::string(b64));
              g_free(b64);
            }
            delete h;
          },
          holder);
    });
  }

  Status ClipboardSetText(std::string text) {
    auto r = w_->onMain([text = std::move(text)](std::shared_ptr<Pending> p) {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
      gtk_clipboard_store(cb);
      p->resolve(std::string());
    });
    if (!r) return fail(std::move(r).error());
    return {};
  }

  Status BrowserOpenURL(std::string url) {
    if (!isOpenableURL(url)) return fail("only http, https and mailto addresses can be opened");
    return launch(std::move(url));
  }

  // Opens one of the page's own addresses in the system browser, signed in there by a
  // one-time code: for what the web view cannot do itself (meetings need WebRTC).
  Status OpenInBrowser(std::string path) {
    if (!server) return fail("the page server is not running");
    TRY_ASSIGN(std::string url, server->handoffURL(path));
    return launch(std::move(url));
  }

  http::Server* server = nullptr;

 private:
  Status launch(std::string url) {
    auto r = w_->onMain([url = std::move(url)](std::shared_ptr<Pending> p) {
      GError* err = nullptr;
      // GIO starts the handler itself, without a shell between.
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string msg = std::string("cannot open the address: ") + (err ? err->message : "unknown error");
        if (err) g_error_free(err);
        p->resolve(fail(std::move(msg)));
        return;
      }
      p->resolve(std::string());
    });
    if (!r) return fail(std::move(r).error());
    return {};
  }

  Window* w_;
};

bool allowedInView(std::string_view uri, std::string_view origin) {
  if (sameOrigin(uri, origin)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // Object URLs the page made itself.
  std::string blob = "blob:" + std::string(origin);
  return uri.size() > blob.size() && sameOrigin(uri.substr(5), origin);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* w = static_cast<Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowedInView(target, w->origin)) return FALSE;
  // Another origin never loads in the view: a remote page there could call the backend.
  // A link the user clicked opens in the system browser instead.
  bool userClick = webkit_navigation_action_is_user_gesture(action) ||
                   webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (userClick && isOpenableURL(target) && !sameOrigin(target, w->origin)) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
      logLine(std::string("desktop: cannot open a link: ") + (err ? err->message : "unknown error"));
      if (err) g_error_free(err);
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Downloads: the page's exports (pictures, documents, share packages) arrive as downloads
// of addresses it made itself. Each asks where to save with the native save dialog; a
// failure the page cannot see is sent to it as "desktop:download-failed" with the file
// name and the reason. A cancelled dialog cancels the download quietly.

void emitDownloadFailed(Window* w, const std::string& name, const std::string& reason) {
  if (!w->hub) return;
  json::Ordered payload = json::Ordered::array();
  payload.push_back(name);
  payload.push_back(reason);
  w->hub->emit("desktop:download-failed", json::dump(payload));
}

// The last element of the destination (a file: URI), or of the suggested name.
std::string downloadName(WebKitDownload* d) {
  std::string name;
  if (const char* dest = webkit_download_get_destination(d)) {
    if (char* path = g_filename_from_uri(dest, nullptr, nullptr)) {
      char* base = g_path_get_basename(path);
      name = base;
      g_free(base);
      g_free(path);
    }
  }
  return name;
}

void onDownloadFailed(WebKitDownload* d, GError* error, gpointer data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  std::string reason = error && error->message ? error->message : "unknown error";
  logLine("desktop: download failed: " + reason);
  emitDownloadFailed(static_cast<Window*>(data), downloadName(d), reason);
}

struct DestinationRequest {
  Window* w;
  WebKitDownload* download;  // referenced while the dialog is open
};

gboolean onDecideDestination(WebKitDownload* d, gchar* suggested, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->window) {
    webkit_download_cancel(d);
    return TRUE;
  }
  // The suggested name comes from the page: keep only its last element.
  std::string name = "download";
  if (suggested && *suggested) {
    char* base = g_path_get_basename(suggested);
    if (base && *base && std::string_view(base) != "." && std::string_view(base) != "/") name = base;
    g_free(base);
  }
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new("Save file", GTK_WINDOW(w->window),
                                                          GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) gtk_file_chooser_set_current_folder(fc, dir);
  gtk_file_chooser_set_current_name(fc, name.c_str());
  // Replacing an existing file is confirmed in the dialog, so the download may then do it.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  auto* req = new DestinationRequest{w, WEBKIT_DOWNLOAD(g_object_ref(d))};
  g_signal_connect_data(
      dlg, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
        auto* r = static_cast<DestinationRequest*>(p);
        char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
        GError* err = nullptr;
        char* uri = path ? g_filename_to_uri(path, nullptr, &err) : nullptr;
        if (uri) {
          webkit_download_set_allow_overwrite(r->download, TRUE);
          webkit_download_set_destination(r->download, uri);
        } else {
          if (err) emitDownloadFailed(r->w, path ? path : "", err->message);
          webkit_download_cancel(r->download);
        }
        if (err) g_error_free(err);
        g_free(uri);
        g_free(path);
        g_object_unref(dialog);
      }),
      req,
      [](gpointer p, GClosure*) {
        auto* r = static_cast<DestinationRequest*>(p);
        g_object_unref(r->download);
        delete r;
      },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  // Answered later: the download waits until its destination is set or it is cancelled.
  return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Only the window's own view downloads; anything else (none expected) is refused.
  if (!w->view || webkit_download_get_web_view(d) != w->view) {
    webkit_download_cancel(d);
    return;
  }
  g_signal_connect(d, "decide-destination", G_CALLBACK(onDecideDestination), w);
  g_signal_connect(d, "failed", G_CALLBACK(onDownloadFailed), w);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  ++w->closeAttempts;
  bool keep = w->options->hooks.beforeClose && w->options->hooks.beforeClose(w->ctx);
  if (keep) ++w->keptOpen;
  return keep ? TRUE : FALSE;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->window = nullptr;
  w->view = nullptr;
  gtk_main_quit();
}

// SIGINT/SIGTERM: the first is a close attempt (the page may save and confirm); a
// second one closes the window without asking.
gboolean onSignal(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->window) return G_SOURCE_CONTINUE;
  if (++w->signalsSeen == 1) {
    gtk_window_close(GTK_WINDOW(w->window));
  } else {
    gtk_widget_destroy(w->window);
  }
  return G_SOURCE_CONTINUE;
}

GtkWidget* buildMenuBar(const Menu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  std::function<void(GtkWidget*, const MenuItem&)> add = [&](GtkWidget* shell, const MenuItem& item) {
    GtkWidget* w = nullptr;
    switch (item.type) {
      case MenuItem::Type::Separator: w = gtk_separator_menu_item_new(); break;
      case MenuItem::Type::Submenu: {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        for (const auto& c : item.children) add(sub, c);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
      case MenuItem::Type::Text: {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        if (item.onClick) {
          auto* cb = new std::function<void()>(item.onClick);
          g_signal_connect_data(
              w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) { (*static_cast<std::function<void()>*>(d))(); }),
              cb, [](gpointer d, GClosure*) { delete static_cast<std::function<void()>*>(d); }, GConnectFlags(0));
        }
        break;
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  };
  for (const auto& item : menu.items) add(bar, item);
  return bar;
}

void writeSmokeLine(const std::string& file, const std::string& line) {
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// Test mode: polls the page and writes what it shows whenever that changes: the first
// line once it reports ready, then its tabs, its messages and reloads as they happen.
gboolean pollReady(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->view) return G_SOURCE_REMOVE;
  if (w->lastReport.empty() && ++w->readyPolls > 600) {
    writeSmokeLine(w->smokeReport, "{\"ready\":false}");
    return G_SOURCE_REMOVE;
  }
  static const char* script =
      "(() => { const r = document.documentElement.dataset.ready;"
      " if (!r) return '';"
      " const s = window.__tavikState || {};"
      " const at = (n) => { const m = performance.getEntriesByName('tavik:' + n)[0];"
      "   return m ? performance.timeOrigin + m.startTime : undefined; };"
      " const nav = performance.getEntriesByType('navigation')[0];"
      " const timing = {origin: performance.timeOrigin, html: nav ? performance.timeOrigin + nav.responseEnd : undefined,"
      "   script: at('script'), bindings: at('bindings'), node: at('settled'), ready: at('ready')};"
      " return JSON.stringify({ready: r === '1', capabilities: s.capabilities, vaultRoot: s.vaultRoot,"
      " tree: s.tree, tabs: s.tabs, active: s.active, title: document.title, timing,"
      " pageStart: performance.timeOrigin,"
      " messages: Array.from(document.querySelectorAll('.n-message__content'), (e) => e.textContent),"
      // What a test driving the window with real input needs to aim at and to check.
      " origin: {x: screenX + outerWidth - innerWidth, y: screenY + outerHeight - innerHeight},"
      " nodes: Array.from(document.querySelectorAll('.smm-node'), (e) => { const b = e.getBoundingClientRect();"
      "   return {text: e.textContent, x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width),"
      "   h: Math.round(b.height), active: e.classList.contains('active')}; }),"
      // Open, and holding the keyboard: only then do typed keys reach the text.
      " editing: !!(document.activeElement && document.activeElement.closest('.ql-editor')),"
      " canvas: (() => { const c = document.querySelector('[data-testid=\"map-editor-canvas\"]');"
      "   if (!c) return null; const b = c.getBoundingClientRect(); return {x: Math.round(b.x), y: Math.round(b.y)}; })(),"
      " zoom: (document.querySelector('[data-testid=\"zoom-percent\"]') || {}).textContent,"
      " nodeMenu: !!document.querySelector('[data-testid=\"node-menu\"]'),"
      " focused: (() => { const e = document.activeElement && document.activeElement.closest('[data-testid]');"
      "   return e ? e.dataset.testid : undefined; })(),"
      " dialogs: Array.from(document.querySelectorAll('.n-modal'), (e) => e.textContent.slice(0, 200))}); })()";
  webkit_web_view_evaluate_javascript(
      w->view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer d) {
        auto* win = static_cast<Window*>(d);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (err) {
          g_error_free(err);
          return;
        }
        if (v && jsc_value_is_string(v)) {
          char* s = jsc_value_to_string(v);
          if (s && *s && win->lastReport != s) {
            writeSmokeLine(win->smokeReport, s);
            win->lastReport = s;
          }
          g_free(s);
        }
        if (v) g_object_unref(v);
      },
      w);
  return G_SOURCE_CONTINUE;
}

// The web process stopped (a crash, or the system ended it for its memory). The backend
// and everything it holds live on, so the page is loaded again; once started it takes the
// notice queued for it and tells the user. A page that keeps stopping is left alone.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->window || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  logLine(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "desktop: the page's web process ran out of memory"
                                                            : "desktop: the page's web process crashed");
  gint64 now = g_get_monotonic_time();
  std::erase_if(w->restarts, [now](gint64 t) { return now - t > 60 * G_USEC_PER_SEC; });
  if (w->restarts.size() >= 3) {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_CLOSE, "The window's page keeps stopping");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(d), "Your maps are kept as they were last saved. Close tavik and start it again.");
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
    return;
  }
  w->restarts.push_back(now);
  if (w->options->hooks.pageRestarted) w->options->hooks.pageRestarted(w->ctx);
  webkit_web_view_load_uri(view, (w->origin + "/").c_str());
}

// Memory and start-up knobs of the web view, each measured (bench/README.md).
void tuneWebView(WebKitWebView* view) {
  // The page comes from our own loopback server: a disk and memory cache of it only
  // costs memory and writes, and there is no other site to keep pages of.
  webkit_web_context_set_cache_model(webkit_web_view_get_context(view), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Composited GL layers cost the web process about 140 MB and delay every frame where
  // GL is drawn in software; the editor's drawing is SVG, painted on the processor anyway.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // One page that never navigates away: nothing to keep for going back.
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

// WebKit opens an EGL display in this process when the first view is made, and with it
// the GL driver (a software one without a GPU: about 30 MB), though the view never draws
// with GL here (tuneWebView). An empty list of EGL vendors for that moment keeps the
// driver out; the variable is put back as it was right after.
WebKitWebView* newWebViewWithoutGL(WebKitWebsitePolicies* policies) {
  const char* name = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const char* old = g_getenv(name);
  std::string kept = old ? old : "";
  g_setenv(name, "/nonexistent", TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
  tuneWebView(view);
  if (old) g_setenv(name, kept.c_str(), TRUE);
  else g_unsetenv(name);
  return view;
}

}  // namespace

Status run(Options& o) {
  // GTK probes the GL visuals of the display when it opens it, which loads and starts
  // the GL driver (a software one without a GPU): about 10 MB of this process and part
  // of its start-up, before the web view exists. No widget here draws with GL and the
  // view draws without it (see tuneWebView). A GDK_GL the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

  TRY_ASSIGN(std::string token, http::newToken());
  auto hub = std::make_shared<EventHub>();
  Window w;
  w.options = &o;
  w.hub = hub;
  auto services = std::make_shared<DesktopServices>(&w);
  w.ctx = withHost(Context::withCancel(Context::background()), hub, services);
  if (const char* report = std::getenv("TAVIK_DESKTOP_SMOKE_REPORT")) w.smokeReport = report;

  PageServices pageServices(&w);
  Registry hostCalls;
  declare(hostCalls, "ClipboardGetText", pageServices, &PageServices::ClipboardGetText);
  declare(hostCalls, "ClipboardGetImage", pageServices, &PageServices::ClipboardGetImage);
  declare(hostCalls, "ClipboardSetText", pageServices, &PageServices::ClipboardSetText);
  declare(hostCalls, "BrowserOpenURL", pageServices, &PageServices::BrowserOpenURL);
  declare(hostCalls, "OpenInBrowser", pageServices, &PageServices::OpenInBrowser);

  http::ServerConfig cfg;
  cfg.bindings = o.bindings;
  cfg.hostServices = &hostCalls;
  cfg.events = hub;
  FileHandler files = pageFiles(*o.files);
  cfg.files = o.middleware ? o.middleware(files) : files;
  cfg.token = token;
  // The same port from run to run keeps the page's origin, and so its local storage.
  // Test runs take any free port: the HTTP library binds with SO_REUSEPORT, so windows
  // of one user started side by side (tests bypass the one-window lock with their own
  // runtime folders) would share the port and answer each other's requests.
  cfg.preferredPort = w.smokeReport.empty() ? 27000 + static_cast<int>(getuid() % 1000) : 0;
  http::Server server(std::move(cfg));
  TRY_STATUS(server.bind());
  pageServices.server = &server;
  w.origin = server.origin();

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), o.width, o.height);
  GdkGeometry geo{};
  geo.min_width = o.minWidth;
  geo.min_height = o.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geo, GDK_HINT_MIN_SIZE);

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w.view = newWebViewWithoutGL(policies);
  g_object_unref(policies);
  // The web view knows only opaque or transparent; any alpha above zero is opaque.
  GdkRGBA bg{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0, o.background.a > 0 ? 1.0 : 0.0};
  webkit_web_view_set_background_color(w.view, &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(onCreate), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &w);
  g_signal_connect(webkit_web_view_get_context(w.view), "download-started", G_CALLBACK(onDownloadStarted), &w);
  if (!o.defaultContextMenu) {
    g_signal_connect(w.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                           WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (!o.menu.items.empty()) gtk_box_pack_start(GTK_BOX(box), buildMenuBar(o.menu), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(onDelete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(onDestroy), &w);

  // The view asks for the page now: WebKit starts its web and network processes, which
  // takes longer than opening the vault, while the start-up below runs. The request
  // waits in the listening socket until the server starts.
  webkit_web_view_load_uri(w.view, server.startURL().c_str());

  if (o.hooks.startup) {
    auto started = o.hooks.startup(w.ctx);
    if (!started) {
      // Never shown: drop the handlers first (destroy would quit a main loop not yet
      // running), then the window and its view with the load in progress.
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(w.view), &w);
      g_signal_handlers_disconnect_by_data(w.view, &w);
      g_signal_handlers_disconnect_by_data(w.window, &w);
      gtk_widget_destroy(w.window);
      w.window = nullptr;
      w.view = nullptr;
      server.stop();
      if (o.hooks.shutdown) o.hooks.shutdown(w.ctx);
      return started;
    }
  }
  server.start();
  gtk_widget_show_all(w.window);
  if (!w.smokeReport.empty()) {
    // The page's console goes to the test's log.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(w.view), TRUE);
    g_timeout_add(100, pollReady, &w);
  }

  guint sigint = g_unix_signal_add(SIGINT, onSignal, &w);
  guint sigterm = g_unix_signal_add(SIGTERM, onSignal, &w);

  gtk_main();

  g_source_remove(sigint);
  g_source_remove(sigterm);

  // The window is gone: release workers waiting for the main loop, end the streams,
  // let running calls finish, then shut the application down.
  w.releasePending();
  server.stop();
  w.ctx.cancel();
  if (o.hooks.shutdown) o.hooks.shutdown(w.ctx);
  if (!w.smokeReport.empty()) {
    writeSmokeLine(w.smokeReport, "{\"closeAttempts\":" + std::to_string(w.closeAttempts) +
                                      ",\"keptOpen\":" + std::to_string(w.keptOpen) + "}");
  }
  return {};
}

}  // namespace tavik::host::desktop
