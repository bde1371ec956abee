// The baseline of the web-view benchmarks: a bare WebKitGTK program with nothing of the runtime in
// it. It shows the HTML given as its argument in a 300 x 200 GtkWindow holding a WebKitWebView and
// answers lines on standard input:
//   open       another window with the same page, in the same process (the first one is opened at
//              start-up); "loaded <n>" is written when the page of window n finished loading
//   close      destroys the last window opened by "open"
//   js <code>  evaluates the code in the first window's page; "result <text>" is written
//   counters   "counters <sleeps> <ticks>": how many times the main thread has slept so far, and
//              the process's processor time in clock ticks
// Pages may call the scheme "bench-echo": a request is answered with its own body, the way the
// runtime's bridge answers a handler that gives back the value it got.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace {

struct Bench {
  WebKitWebContext* context = nullptr;
  std::string html;
  std::vector<GtkWidget*> windows;
  int opened = 0;
};

void say(const std::string& line) {
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer number) {
  if (event == WEBKIT_LOAD_FINISHED) say("loaded " + std::to_string(GPOINTER_TO_INT(number)));
}

WebKitWebView* viewOf(GtkWidget* window) { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))); }

void openWindow(Bench& bench) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  GtkWidget* view = webkit_web_view_new_with_context(bench.context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), GINT_TO_POINTER(++bench.opened));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), bench.html.c_str(), nullptr);
  gtk_widget_show_all(window);
  bench.windows.push_back(window);
}

void onEvaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    say(std::string("result error ") + error->message);
    g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  say(std::string("result ") + (text ? text : ""));
  g_free(text);
  g_object_unref(value);
}

void onEcho(WebKitURISchemeRequest* request, gpointer) {
  std::string body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[16384];
    gsize got = 0;
    while (g_input_stream_read_all(stream, buffer, sizeof buffer, &got, nullptr, nullptr) && got > 0) {
      body.append(buffer, got);
      if (got < sizeof buffer) break;
    }
    g_object_unref(stream);
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* answer = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(answer, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(answer);
  g_bytes_unref(bytes);
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  gchar* text = nullptr;
  if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(text);
  g_free(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (line == "open") {
    openWindow(bench);
  } else if (line == "close" && bench.windows.size() > 1) {
    gtk_widget_destroy(bench.windows.back());
    bench.windows.pop_back();
  } else if (line == "counters") {
    long sleeps = -1, user = 0, system = 0;
    char text[256];
    if (FILE* status = fopen("/proc/thread-self/status", "r")) {
      while (fgets(text, sizeof text, status))
        if (sscanf(text, "voluntary_ctxt_switches: %ld", &sleeps) == 1) break;
      fclose(status);
    }
    if (FILE* stat = fopen("/proc/self/stat", "r")) {
      // After the command name, which ends at the last ")": utime and stime are the 12th and 13th.
      char whole[1024] = {};
      const size_t got = fread(whole, 1, sizeof whole - 1, stat);
      fclose(stat);
      whole[got] = 0;
      if (const char* rest = strrchr(whole, ')'))
        sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system);
    }
    say("counters " + std::to_string(sleeps) + " " + std::to_string(user + system));
  } else if (line.starts_with("js ")) {
    const std::string code = line.substr(3);
    webkit_web_view_evaluate_javascript(viewOf(bench.windows.front()), code.c_str(), gssize(code.size()), nullptr,
                                        nullptr, nullptr, onEvaluated, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(&argc, &argv)) return 2;
  Bench bench;
  bench.html = argv[1];
  bench.context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(bench.context, "bench-echo", onEcho, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(bench.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench-echo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench-echo");
  openWindow(bench);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), onInput, &bench);
  gtk_main();
  g_io_channel_unref(input);
  for (GtkWidget* window : bench.windows) gtk_widget_destroy(window);
  g_object_unref(bench.context);
  return 0;
}
