// The WebKit module: each web-view window is a GTK window holding one WebKitWebView. All windows
// share one web context, whose data and cache live in the applet's folders, and one settings
// object, so that a preference set through one window holds for all. GTK runs on the process's
// one main loop.
//
// The page bridge: every frame gets window.Quillet, whose runHandler sends a synchronous request
// to the private scheme "quillet-bridge". Only the web process waits for it; the runtime answers
// it on its main loop like any other event. A web-process extension would need a channel of its
// own into the runtime through the web process's sandbox; the scheme needs none.
//
// Who asks: the engine's Origin header of the request is the frame's origin, which no page can
// set. A frame without an origin states "null" (and sends no Referer) whatever it is: a file page,
// a page made from text, and any data: or sandboxed frame or frame served with a sandboxing
// Content-Security-Policy, also one that a frame of another site made. So the main frame's bridge
// asks under a key of the window's own as the host, which no other frame's script can read, and
// the window keeps the documents its inner frames loaded: a frame of another site is seen before
// anything it makes can ask.
//
// Requests for the runtime's own URLs (images, links, location changes) carry no such header, nor
// a Referer, and the engine tells the runtime nothing else about the frame that made them: the
// window keeps the documents its inner frames loaded, and the runtime judges the page by all of
// them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo-pdf.h>
#include <libsoup/soup.h>
#include <stdio.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/WebKitModule.h"

// Last: Xlib's macros clash with names above.
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace {

using quillet::platform::PageCaller;
using quillet::platform::PageFileFormat;
using quillet::platform::PageSaving;
using quillet::platform::PageValue;
using quillet::platform::Point;
using quillet::platform::Rect;
using quillet::platform::WebPreference;
using quillet::platform::WebViews;
using quillet::platform::WebViewStorage;
using quillet::platform::WebViewWindow;
using quillet::platform::WebViewWindowEvents;
namespace Style = quillet::platform::WindowStyle;
namespace Level = quillet::platform::WindowLevel;

constexpr const char* kBridgeScheme = "quillet-bridge";
// The window of a web view, while it lives.
constexpr const char* kWindowKey = "quillet-window";

// Defined in every frame before the page's own scripts run, the main frame's (main) asking at
// its own address. The handler name travels in the path, the value as JSON in the body (none
// when the page gave none), the result as JSON back.
constexpr const char* kBridgeScript = R"js(((address, main) => {
  if ((window === window.top) !== main) return;
  const runHandler = function (name, value) {
    const request = new XMLHttpRequest();
    request.open("POST", address + encodeURIComponent(String(name)), false);
    request.setRequestHeader("Content-Type", "text/plain;charset=UTF-8");
    try {
      request.send(arguments.length > 1 ? JSON.stringify(value) : undefined);
    } catch (e) {
      return undefined;
    }
    return request.status === 200 && request.responseText ? JSON.parse(request.responseText) : undefined;
  };
  Object.defineProperty(window, "Quillet", {value: Object.freeze({runHandler}), enumerable: false});
}))js";

// Shows a document and its same-origin frames as the CSS media type medium ("" as their own):
// the type of each media query in their style sheets becomes "all" when it is medium, and one
// that matches nothing when it is another. The engine has no setting for it. The text the page
// wrote stays beside each query's owner, so the medium can change again. Style sheets of another
// origin cannot be read and keep their rules (their <link media> still changes). later: again
// once the page's late style sheets have loaded.
constexpr const char* kMediaScript = R"js(((medium, later) => {
  const key = Symbol.for("quillet.media");
  const rewrite = (text) => text.split(",").map((query) =>
    query.replace(/^(\s*(?:only\s+|not\s+)?)([a-z][a-z0-9_-]*)(?![a-z0-9_(-])/i, (whole, head, type) => {
      const t = type.toLowerCase();
      return head + (t === "all" || t === medium ? "all" : "unrendered-medium");
    })).join(",");
  const visit = (doc) => {
    const view = doc.defaultView;
    if (!view[key]) Object.defineProperty(view, key, {value: new WeakMap()});
    const given = view[key];
    const update = (owner, read, write) => {
      try {
        if (!given.has(owner)) given.set(owner, read());
        const text = medium ? rewrite(given.get(owner)) : given.get(owner);
        if (read() !== text) write(text);
      } catch (e) {}
    };
    for (const node of doc.querySelectorAll("link[media], style[media]"))
      update(node, () => node.getAttribute("media"), (text) => node.setAttribute("media", text));
    const visitSheet = (sheet) => {
      let rules = null;
      try { rules = sheet.cssRules; } catch (e) {}
      for (const rule of rules || []) {
        if (rule.media) update(rule, () => rule.media.mediaText, (text) => { rule.media.mediaText = text; });
        if (rule.styleSheet) visitSheet(rule.styleSheet);
        if (rule.cssRules) visitSheet(rule);
      }
    };
    for (const sheet of doc.styleSheets) visitSheet(sheet);
    for (const frame of doc.querySelectorAll("iframe, frame"))
      try { if (frame.contentDocument) visit(frame.contentDocument); } catch (e) {}
  };
  visit(document);
  if (later) addEventListener("load", () => visit(document));
}))js";

// text as a JavaScript string literal, byte by byte: a media type is letters, digits, "-" and
// "_", and anything else, escaped, names none.
std::string javaScriptString(const std::string& text) {
  std::string literal = "\"";
  for (const unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '-' || c == '_') {
      literal += char(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      literal += escaped;
    }
  }
  return literal + "\"";
}

void addUserScript(WebKitUserContentManager* content, const std::string& source, WebKitUserScriptInjectionTime when,
                   WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The bridge in every frame: the main frame's under the window's key.
void addBridgeScripts(WebKitUserContentManager* content, const std::string& key) {
  const std::string define = std::string(kBridgeScript) + "(\"" + kBridgeScheme + "://";
  const auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  addUserScript(content, define + key + "/\", true);", start, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  addUserScript(content, define + "call/\", false);", start);
}

template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* p) const { release(p); }
};
using GText = std::unique_ptr<char, Releaser<g_free>>;
using Surface = std::unique_ptr<cairo_surface_t, Releaser<cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Releaser<cairo_destroy>>;
using Pixbuf = std::unique_ptr<GdkPixbuf, Releaser<g_object_unref>>;
using ContentManager = std::unique_ptr<WebKitUserContentManager, Releaser<g_object_unref>>;

class WebKitWindow final : public WebViewWindow {
public:
  WebKitWindow(WebKitWebContext* context, WebKitSettings* settings, std::function<Point()> origin,
               const std::string& name, WebViewWindowEvents events)
      : origin_(std::move(origin)), events_(std::move(events)) {
    // The window's own scripts: the bridge for every page, and its media type once set.
    addBridgeScripts(content_.get(), bridgeKey_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    // An alpha channel from the start, so that a page can later be made transparent; it takes
    // effect where a compositor or the root window shows through.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
      g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content_.get(), nullptr));
    g_object_set_data(G_OBJECT(view_), kWindowKey, this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(onMapChanged), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(onMapChanged), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    WebKitFindController* find = webkit_web_view_get_find_controller(view_);
    g_signal_connect(find, "found-text", G_CALLBACK(onFound), this);
    g_signal_connect(find, "failed-to-find-text", G_CALLBACK(onNotFound), this);
    gtk_window_move(GTK_WINDOW(window_), -15000, -15000);
    g_signal_connect_swapped(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(onCompositedChanged), this);
  }

  ~WebKitWindow() override {
    // Evaluations still running end without an answer.
    g_cancellable_cancel(evaluations_);
    g_object_unref(evaluations_);
    g_object_set_data(G_OBJECT(view_), kWindowKey, nullptr);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }

  void setStyleMask(uint64_t mask) override {
    rootFrame_.reset();
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_decorated(w, (mask & (Style::kTitled | Style::kHud)) != 0);
    gtk_window_set_deletable(w, (mask & Style::kClosable) != 0);
    const bool resizable = (mask & Style::kResizable) != 0;
    gtk_window_set_resizable(w, resizable);
    // A window the user cannot resize takes its page's size request as its size.
    if (resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
    // The type hint is read when the window is mapped.
    const GdkWindowTypeHint hint =
        mask & (Style::kUtility | Style::kHud) ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL;
    if (!gtk_widget_get_mapped(window_)) gtk_window_set_type_hint(w, hint);
  }
  void setLevel(int level) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), level > Level::kNormal);
    gtk_window_set_keep_below(GTK_WINDOW(window_), level < Level::kNormal);
  }
  // The desktop's window manager draws the shadow of decorated windows; nothing to change here.
  void setHasShadow(bool) override {}
  void setAlpha(double alpha) override { gtk_widget_set_opacity(window_, alpha); }
  void setOpaque(bool opaque) override {
    opaque_ = opaque;
    gtk_widget_queue_draw(window_);
  }
  void setDrawsBackground(bool draws) override {
    const GdkRGBA colour = draws ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &colour);
    clear_ = !draws;
    reshape();
  }
  void setIgnoresMouseEvents(bool ignores) override {
    if (ignores) {
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_input_shape_combine_region(window_, nothing);
      cairo_region_destroy(nothing);
    } else {
      gtk_widget_input_shape_combine_region(window_, nullptr);
    }
  }
  // The X desktop has no notion of an applet being hidden or deactivated as a whole.
  void setHidesOnDeactivate(bool) override {}
  void setCanHide(bool) override {}
  void setAllowsScrolling(bool) override {}
  // A click into an inactive X window both activates it and reaches it already.
  void setAcceptsFirstMouse(bool) override {}
  void setTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }
  // _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER: written when the window is mapped, asked of the
  // window manager while it is.
  void setShownInTaskbar(bool shown) override {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), !shown);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), !shown);
  }

  // Asking the X server where a shown window is takes several round trips, and the applet's own
  // record asks for every window's frame on every handler call: the frame in root coordinates is
  // kept until the window is configured, shown, hidden or changed here.
  Rect frame() override {
    if (!rootFrame_) {
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
      rootFrame_ = Rect{double(x), double(y), double(width), height + titleBarHeight()};
    }
    const Point origin = origin_();
    return {rootFrame_->x - origin.x, rootFrame_->y - origin.y, rootFrame_->width, rootFrame_->height};
  }
  void setFrame(const Rect& frame) override {
    rootFrame_.reset();
    const Point origin = origin_();
    const double titleBar = titleBarHeight();
    gtk_window_move(GTK_WINDOW(window_), int(frame.x + origin.x), int(frame.y + origin.y));
    const int width = std::max(1, int(frame.width)), height = std::max(1, int(frame.height - titleBar));
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
  double titleBarHeight() override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gtk_window_get_decorated(GTK_WINDOW(window_))) return 0;
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdk, &outer);
    return std::max(0, outer.height - gdk_window_get_height(gdk));
  }

  void loadURL(const std::string& url) override {
    closingPage_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
  }
  // An empty page replaces it, unasked and unreported: the page's scripts end with its document.
  void closePage() override {
    webkit_web_view_stop_loading(view_);
    closingPage_ = true;
    webkit_web_view_load_uri(view_, "about:blank");
  }
  void loadHTML(const std::string& html, const std::string& baseURL) override {
    closingPage_ = false;
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
  }

  void evaluateJavaScript(const std::string& script, std::function<void(JavaScriptOutcome)> done) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, evaluations_,
                                        onEvaluated, new Evaluation{std::move(done)});
  }

  void orderFront() override {
    rootFrame_.reset();
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
  }
  void orderOut() override {
    rootFrame_.reset();
    gtk_widget_hide(window_);
  }
  void makeKeyAndOrderFront() override {
    rootFrame_.reset();
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    gtk_window_present(GTK_WINDOW(window_));
  }
  bool isVisible() override { return gtk_widget_get_visible(window_); }
  bool isKey() override { return gtk_window_is_active(GTK_WINDOW(window_)); }

  void findText(const std::string& text, bool forward, bool caseSensitive, bool wrap,
                std::function<void(bool)> done) override {
    // The page answers every search in turn, also one started before an earlier one has its answer.
    findDone_.push_back(std::move(done));
    guint32 options = WEBKIT_FIND_OPTIONS_NONE;
    if (!forward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
    if (!caseSensitive) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    if (wrap) options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    webkit_find_controller_search(webkit_web_view_get_find_controller(view_), text.c_str(), options, 1);
  }

  void savePage(const PageSaving& saving, std::function<void(bool)> done) override {
    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view_), saving.printBackgrounds);
    // Written beside the file and renamed over it once complete.
    auto job = new SaveJob{saving, saving.path + ".part", std::move(done)};
    if (saving.printsWholePage()) {
      GtkPrintSettings* settings = gtk_print_settings_new();
      gtk_print_settings_set_printer(settings, "Print to File");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      GText uri(g_filename_to_uri(job->partPath.c_str(), nullptr, nullptr));
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri.get() : "");
      WebKitPrintOperation* print = webkit_print_operation_new(view_);
      webkit_print_operation_set_print_settings(print, settings);
      g_object_unref(settings);
      g_signal_connect(print, "failed", G_CALLBACK(onPrintFailed), job);
      g_signal_connect(print, "finished", G_CALLBACK(onPrinted), job);
      webkit_print_operation_print(print);
      return;
    }
    const auto options = saving.printBackgrounds ? WEBKIT_SNAPSHOT_OPTIONS_NONE : WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND;
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, options, evaluations_, onSnapshot, job);
  }

  void setMediaType(const std::string& medium) override {
    const std::string call = std::string(kMediaScript) + "(" + javaScriptString(medium);
    webkit_user_content_manager_remove_all_scripts(content_.get());
    addBridgeScripts(content_.get(), bridgeKey_);
    if (!medium.empty()) addUserScript(content_.get(), call + ", true);", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    // The page shown now changes at once: before anything the runtime asks of it afterwards
    // (a print, a picture), which the engine serves in order.
    const std::string now = call + ", false);";
    webkit_web_view_evaluate_javascript(view_, now.c_str(), gssize(now.size()), nullptr, nullptr, evaluations_, nullptr, nullptr);
  }

  // The address of the page shown in the main frame.
  std::string pageURL() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "about:blank";
  }
  // Whoever asks for a URL of the runtime's schemes, or navigates to one: the engine says neither
  // which frame asked nor from which page (such requests carry no Referer), so the caller is the
  // page with all its frames.
  PageCaller pageCaller() const { return {pageURL(), {}, frameURLs_}; }
  // Whether a request to the bridge comes from the main frame: only its bridge has the key.
  bool fromMainFrame(WebKitURISchemeRequest* request) const {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    const bool main = host && bridgeKey_ == host;
    g_uri_unref(uri);
    return main;
  }
  // The window's events, copied: the runtime may delete the window in answer to one.
  WebViewWindowEvents events() const { return events_; }

private:
  struct Evaluation {
    std::function<void(JavaScriptOutcome)> done;
  };
  static void onEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      JavaScriptOutcome failed{std::nullopt, std::string(error->message ? error->message : "")};
      g_error_free(error);
      // Cancelled: the window is gone, and with it whoever waited.
      if (!cancelled) evaluation->done(std::move(failed));
      return;
    }
    JavaScriptOutcome outcome;
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      char* s = jsc_value_to_string(value);
      if (s) outcome.value = s;
      g_free(s);
    }
    g_object_unref(value);
    evaluation->done(std::move(outcome));
  }
  // Without a compositor the X server shows the clear pixels of a window as black: a window that
  // draws no background is cut to the shape of what its page draws instead, as the page is after
  // each load and each change of size. With a compositor the clear pixels blend by themselves.
  void reshape() {
    if (!clear_ || gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
      setShape(nullptr);
      return;
    }
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 evaluations_, onShapeSnapshot, this);
  }
  static void onShapeSnapshot(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    Surface page(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
    // Cancelled with the window, or nothing to show: the shape stays.
    if (!page) {
      g_error_free(error);
      return;
    }
    auto* window = static_cast<WebKitWindow*>(self);
    if (!window->clear_) return;
    cairo_region_t* drawn = gdk_cairo_region_create_from_surface(page.get());
    window->setShape(drawn);
    cairo_region_destroy(drawn);
  }
  // The window's shape on the X server, none: the whole window. Set on the X window itself: GTK
  // told of a shape stops drawing the page into it.
  void setShape(const cairo_region_t* shape) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    if (!shape) {
      XShapeCombineMask(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, 0, ShapeSet);
      return;
    }
    std::vector<XRectangle> rectangles(size_t(cairo_region_num_rectangles(shape)));
    for (size_t i = 0; i < rectangles.size(); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(shape, int(i), &r);
      rectangles[i] = {short(r.x), short(r.y), static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)};
    }
    XShapeCombineRectangles(display, GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rectangles.data(), int(rectangles.size()),
                            ShapeSet, Unsorted);
  }
  static void onCompositedChanged(gpointer self) { static_cast<WebKitWindow*>(self)->reshape(); }
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new page in the main frame: the frames of the last one are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebKitWindow*>(self)->frameURLs_.clear();
    if (event != WEBKIT_LOAD_FINISHED) return;
    // While a page is being closed nothing finishes for the script: neither the load it cut short
    // nor the empty page, whose end ends the closing.
    if (auto* window = static_cast<WebKitWindow*>(self); window->closingPage_) {
      const char* shown = webkit_web_view_get_uri(window->view_);
      if (shown && g_str_equal(shown, "about:blank")) window->closingPage_ = false;
      return;
    }
    static_cast<WebKitWindow*>(self)->reshape();
    // A copy: the runtime may delete the window in answer.
    auto finished = static_cast<WebKitWindow*>(self)->events_.didFinishLoad;
    if (finished) finished();
  }
  struct SaveJob {
    PageSaving saving;
    std::string partPath;
    std::function<void(bool)> done;
    bool failed = false;
    // Renames the written file into place and answers.
    void finish(bool written) {
      if (written) written = rename(partPath.c_str(), saving.path.c_str()) == 0;
      if (!written) remove(partPath.c_str());
      done(written);
      delete this;
    }
  };
  static void onPrintFailed(WebKitPrintOperation*, GError*, gpointer data) { static_cast<SaveJob*>(data)->failed = true; }
  static void onPrinted(WebKitPrintOperation* print, gpointer data) {
    auto* job = static_cast<SaveJob*>(data);
    g_signal_handlers_disconnect_by_data(print, job);
    g_object_unref(print);
    job->finish(!job->failed);
  }
  static void onSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<SaveJob*>(data);
    GError* error = nullptr;
    cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!page) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      // Cancelled: the window is gone, and with it whoever waited.
      if (cancelled) {
        delete job;
        return;
      }
      job->finish(false);
      return;
    }
    job->finish(writeRegion(page, job->saving, job->partPath));
    cairo_surface_destroy(page);
  }
  static bool writeRegion(cairo_surface_t* page, const PageSaving& saving, const std::string& path) {
    const Rect r = saving.regionOf(cairo_image_surface_get_width(page), cairo_image_surface_get_height(page));
    // The rectangle as asked, in whole pixels, also where it leaves the page: what lies outside
    // the page is clear.
    const int width = int(r.width), height = int(r.height);
    if (width <= 0 || height <= 0) return false;
    const bool pdf = saving.format == PageFileFormat::Pdf;
    Surface drawn(pdf ? cairo_pdf_surface_create(path.c_str(), width, height)
                      : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
      Cairo cr(cairo_create(drawn.get()));
      cairo_set_source_surface(cr.get(), page, -int(r.x), -int(r.y));
      cairo_paint(cr.get());
    }
    // A PDF surface writes its file when finished.
    if (pdf) cairo_surface_finish(drawn.get());
    if (cairo_surface_status(drawn.get()) != CAIRO_STATUS_SUCCESS) return false;
    if (pdf) return true;
    Pixbuf pixels(gdk_pixbuf_get_from_surface(drawn.get(), 0, 0, width, height));
    if (!pixels) return false;
    const char* type = saving.format == PageFileFormat::Png ? "png" : saving.format == PageFileFormat::Jpeg ? "jpeg" : "tiff";
    return gdk_pixbuf_save(pixels.get(), path.c_str(), type, nullptr, nullptr);
  }
  static void finishSearch(gpointer self, bool found) {
    auto& waiting = static_cast<WebKitWindow*>(self)->findDone_;
    if (waiting.empty()) return;
    auto done = std::move(waiting.front());
    waiting.pop_front();
    if (done) done(found);
  }
  static void onFound(WebKitFindController*, guint, gpointer self) { finishSearch(self, true); }
  static void onNotFound(WebKitFindController*, gpointer self) { finishSearch(self, false); }
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The document of an inner frame arrives before anything in it can ask for the runtime's URLs.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        window->frameURLs_.emplace_back(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto decide = window->events_.decideNavigation;
    if (!uri || !decide) return FALSE;
    if (window->closingPage_ && g_str_equal(uri, "about:blank")) return FALSE;
    g_object_ref(decision);
    const bool allowed = decide(uri, window->pageCaller());
    // Refused: answered at once, so that nothing in the engine waits for it.
    if (!allowed) webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
    return !allowed;
  }
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    // Non-opaque windows start clear, so that only what the page draws covers the desktop.
    auto* window = static_cast<WebKitWindow*>(self);
    cairo_save(cr);
    if (window->opaque_)
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
    else
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }
  static gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer self) {
    // Closing hides the window; it stays the applet's, and may be shown again.
    auto* window = static_cast<WebKitWindow*>(self);
    window->rootFrame_.reset();
    gtk_widget_hide(widget);
    if (window->events_.willClose) window->events_.willClose();
    return TRUE;
  }
  static gboolean onMapChanged(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebKitWindow*>(self)->rootFrame_.reset();
    return FALSE;
  }
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    window->rootFrame_.reset();
    const bool moved = event->x != window->lastX_ || event->y != window->lastY_;
    const bool resized = event->width != window->lastWidth_ || event->height != window->lastHeight_;
    window->lastX_ = event->x, window->lastY_ = event->y;
    window->lastWidth_ = event->width, window->lastHeight_ = event->height;
    if (resized) window->reshape();
    // Copies: the runtime may delete the window in answer.
    WebViewWindowEvents events = window->events_;
    if (moved && events.didMove) events.didMove();
    if (resized && events.didResize) events.didResize();
    return FALSE;
  }

  std::function<Point()> origin_;
  WebViewWindowEvents events_;
  ContentManager content_{webkit_user_content_manager_new()};
  // The host of the main frame's bridge requests: a different one for every window and run.
  const std::string bridgeKey_ = GText(g_uuid_string_random()).get();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by the window
  GCancellable* evaluations_ = g_cancellable_new();
  std::deque<std::function<void(bool)>> findDone_;  // searches waiting for their answers, oldest first
  bool opaque_ = true;
  bool clear_ = false;  // draws no background
  bool closingPage_ = false;  // the empty page of closePage is loading
  std::optional<Rect> rootFrame_;  // none: ask the X server
  // The documents loaded into the inner frames of the page shown, in the order they came.
  std::vector<std::string> frameURLs_;
  int lastX_ = -15000, lastY_ = -15000, lastWidth_ = 0, lastHeight_ = 0;
};

class WebKitWebViews final : public WebViews {
public:
  explicit WebKitWebViews(std::function<Point()> origin) : origin_(std::move(origin)), settings_(webkit_settings_new()) {}
  ~WebKitWebViews() override {
    if (context_) g_object_unref(context_);
    g_object_unref(settings_);
  }

  void useStorage(const WebViewStorage& storage) override { storage_ = storage; }
  std::unique_ptr<WebViewWindow> makeWindow(const std::string& name, WebViewWindowEvents events) override {
    return std::make_unique<WebKitWindow>(context(), settings_, origin_, name, std::move(events));
  }
  void setPreference(WebPreference preference, bool on) override {
    // Preferences WebKitGTK no longer has (plug-ins, Java, animation looping) are left alone.
    const char* property = nullptr;
    switch (preference) {
      case WebPreference::LoadsImagesAutomatically: property = "auto-load-images"; break;
      case WebPreference::PluginsEnabled: property = "enable-plugins"; break;
      case WebPreference::JavaEnabled: property = "enable-java"; break;
      case WebPreference::AllowsAnimatedImages:
      case WebPreference::AllowsAnimatedImageLooping: break;
    }
    if (property && g_object_class_find_property(G_OBJECT_GET_CLASS(settings_), property))
      g_object_set(settings_, property, gboolean(on), nullptr);
  }
  void clearCache() override {
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context());
    const auto caches = WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE);
    webkit_website_data_manager_clear(manager, caches, 0, nullptr, nullptr, nullptr);
  }

private:
  WebKitWebContext* context() {
    if (context_) return context_;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", storage_.dataFolder.empty() ? nullptr : storage_.dataFolder.c_str(),
        "base-cache-directory", storage_.cacheFolder.empty() ? nullptr : storage_.cacheFolder.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure, so that pages served over HTTPS may use them too.
    for (const char* scheme : quillet::platform::kRuntimeSchemes) {
      webkit_web_context_register_uri_scheme(context_, scheme, onRuntimeScheme, nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context_, kBridgeScheme, onBridge, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBridgeScheme);
    return context_;
  }

  static WebKitWindow* windowOf(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    return view ? static_cast<WebKitWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
  }

  // A page's request for one of the runtime's URLs: told to the runtime, and never loaded.
  static void onRuntimeScheme(WebKitURISchemeRequest* request, gpointer) {
    g_object_ref(request);
    if (WebKitWindow* window = windowOf(request)) {
      auto events = window->events();
      if (events.runtimeSchemeRequest) events.runtimeSchemeRequest(webkit_uri_scheme_request_get_uri(request), window->pageCaller());
    }
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "taken over by the runtime");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }

  // The value of a bridge request, read up to the largest one passed on.
  static PageValue bodyOf(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return {};
    PageValue value;
    std::string text;
    char buffer[16384];
    gsize got = 0;
    while (g_input_stream_read_all(body, buffer, sizeof buffer, &got, nullptr, nullptr) && got > 0) {
      if (text.size() + got > quillet::platform::kMaxPageValueBytes) {
        value.tooLarge = true;
        break;
      }
      text.append(buffer, got);
      if (got < sizeof buffer) break;
    }
    g_object_unref(body);
    if (!value.tooLarge && !text.empty()) value.json = std::move(text);
    return value;
  }

  // window.Quillet.runHandler: the runtime calls the script and answers with the result.
  static void onBridge(WebKitURISchemeRequest* request, gpointer) {
    g_object_ref(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* originHeader = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string origin = originHeader ? originHeader : "";
    std::string answer;
    bool tooLarge = false;
    WebKitWindow* window = windowOf(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (window && path && method && g_str_equal(method, "POST")) {
      GText name(g_uri_unescape_string(path[0] == '/' ? path + 1 : path, nullptr));
      auto events = window->events();
      if (name && events.runHandler) {
        PageCaller caller = window->pageCaller();
        caller.frameOrigin = origin;
        caller.mainFrame = window->fromMainFrame(request);
        // The runtime reads the value only for a caller that may call.
        auto readValue = [&] {
          PageValue value = bodyOf(request);
          tooLarge = value.tooLarge;
          return value;
        };
        if (auto result = events.runHandler(name.get(), readValue, caller)) answer = *result;
      }
    }
    GBytes* bytes = g_bytes_new(answer.data(), answer.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.size()));
    webkit_uri_scheme_response_set_status(response, tooLarge ? SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE : 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* answerHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The answer is meant for the frame that asked, whatever its origin; whether it gets anything
    // was decided above.
    soup_message_headers_append(answerHeaders, "Access-Control-Allow-Origin", origin.empty() ? "*" : origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, answerHeaders);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
  }

  std::function<Point()> origin_;
  WebKitSettings* settings_;
  WebKitWebContext* context_ = nullptr;
  WebViewStorage storage_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) WebViews* quillet_webkit_make_web_views(std::function<Point()> origin) {
  static const bool started = gtk_init_check(nullptr, nullptr);
  if (!started) return nullptr;
  return new WebKitWebViews(std::move(origin));
}
