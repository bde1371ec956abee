/*
 * Builds GNTP request texts and carries each one over its own localhost connection, from
 * asynchronous connect through write to line-by-line reading. Until a registration has been
 * answered with -OK, a notification is sent from the answer callback of a registration made for
 * it; after that it goes out directly. Each exchange lives on the heap, passes itself as user data
 * from one GIO callback to the next and deletes itself at the end. The client's lifetime token is
 * tested before an answer or click is passed on, so one arriving after the client's destruction is
 * dropped.
 */
#include "banners/GntpClient.h"

#include <gio/gio.h>

#include <cstdlib>

#include <fmt/format.h>

#include "library/GlibPtr.h"

namespace quillet {

namespace {

constexpr guint kTimeoutSeconds = 5;

// A header value on one line: CR LF and CR would end the header (or the request) early.
std::string headerValue(std::string_view text) {
  // Both "a\r\nb" and "a\rb" come out as "a\nb": the CR of a pair is dropped because its LF
  // follows, and a lone CR is replaced by LF.
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') value += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n') value += '\n';
  }
  return value;
}

void header(std::string& request, std::string_view name, std::string_view value) {
  request += fmt::format("{}: {}\r\n", name, headerValue(value));
}

// One request on a connection of its own: connect, write, read the answer block and, when asked
// for, the callback block that follows it. Owns itself; gone when the exchange ends.
struct Exchange {
  // Expires with the client that started the exchange; the functions below may hold a bare pointer
  // to that client, so they run only after this is checked.
  std::weak_ptr<int> alive;
  // Kept as a member because the asynchronous write reads from this buffer until onWritten runs.
  std::string request;
  // refused: nothing listens; otherwise ok says whether the listener answered -OK.
  std::function<void(bool refused, bool ok)> answered;
  // The callback's result ("CLICKED", "CLOSED", ...); empty: close after the answer.
  std::function<void(const std::string& result)> callback;

  GObjectPtr<GSocketClient> client{g_socket_client_new()};
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GDataInputStream> in;
  std::vector<std::string> block;
  // Set by the first block read; from then on finish() reports nothing, so answered runs at most
  // once.
  bool gotAnswer = false;

  void start(uint16_t port) {
    g_socket_client_set_timeout(client.get(), kTimeoutSeconds);
    g_socket_client_connect_to_host_async(client.get(), "localhost", port, nullptr, &Exchange::onConnected, this);
  }
  // Deletes the object, so a caller must return at once and touch no member afterwards.
  void finish(bool refused) {
    if (!gotAnswer && !alive.expired()) answered(refused, false);
    delete this;
  }
  static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    GError* raw = nullptr;
    self->connection.reset(g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &raw));
    GErrorPtr error(raw);
    // Every connect failure, a timeout included, counts as refused; failures after this point are
    // reported as not refused and not ok.
    if (!self->connection) return self->finish(true);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(self->connection.get()));
    g_output_stream_write_all_async(out, self->request.data(), self->request.size(), G_PRIORITY_DEFAULT, nullptr,
                                    &Exchange::onWritten, self);
  }
  static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    GError* raw = nullptr;
    const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &raw);
    GErrorPtr error(raw);
    if (!written) return self->finish(false);
    self->in.reset(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(self->connection.get()))));
    // Accepts LF, CR or CR LF, so finding the empty line that ends a block does not depend on the
    // listener's line ending.
    g_data_input_stream_set_newline_type(self->in.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
    self->readLine();
  }
  void readLine() {
    g_data_input_stream_read_line_async(in.get(), G_PRIORITY_DEFAULT, nullptr, &Exchange::onLine, this);
  }
  static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    GError* raw = nullptr;
    GlibPtr<char> line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, &raw));
    GErrorPtr error(raw);
    if (!line) return self->finish(false);  // closed, timed out or failed
    if (*line.get()) {
      self->block.emplace_back(line.get());
      return self->readLine();
    }
    // Blank lines ahead of a block are skipped; takeBlock() relies on this when it reads the first
    // line.
    if (self->block.empty()) return self->readLine();
    if (!self->takeBlock()) return self->finish(false);
    self->readLine();
  }
  // An answer or callback block; whether to go on reading.
  bool takeBlock() {
    auto lines = std::move(block);
    block.clear();
    const std::string& status = lines.front();
    if (!gotAnswer) {
      gotAnswer = true;
      const bool ok = status.starts_with("GNTP/1.0 -OK");
      if (!alive.expired()) answered(false, ok);
      // A registration passes no callback, so its exchange ends here; returning false makes onLine
      // call finish().
      if (!ok || !callback) return false;
      // The click may come much later: from now on only the peer's closing ends the wait.
      g_socket_set_timeout(g_socket_connection_get_socket(connection.get()), 0);
      return true;
    }
    // After the answer, a block of another kind is passed over and reading goes on.
    if (!status.starts_with("GNTP/1.0 -CALLBACK")) return true;
    for (const auto& l : lines)
      if (l.starts_with("Notification-Callback-Result:")) {
        // "Notification-Callback-Result: CLICKED" yields "CLICKED": the text after the first
        // colon, without leading spaces.
        std::string result = l.substr(l.find(':') + 1);
        result.erase(0, result.find_first_not_of(' '));
        if (!alive.expired()) callback(result);
      }
    return false;
  }
};

void exchange(std::weak_ptr<int> alive, uint16_t port, std::string request,
              std::function<void(bool refused, bool ok)> answered,
              std::function<void(const std::string&)> callback = nullptr) {
  // No owner is kept here: finish() deletes the object on every path that ends the exchange.
  auto* e = new Exchange;
  e->alive = std::move(alive);
  e->request = std::move(request);
  e->answered = std::move(answered);
  e->callback = std::move(callback);
  e->start(port);
}

}  // namespace

// With two names the count header says 2 and two name blocks follow, each closed by an empty line;
// one more empty line ends the request.
std::string gntpRegisterRequest(const std::string& applicationName, const std::vector<std::string>& names) {
  std::string request = "GNTP/1.0 REGISTER NONE\r\n";
  header(request, "Application-Name", applicationName);
  header(request, "Notifications-Count", std::to_string(names.size()));
  request += "\r\n";
  for (const auto& name : names) {
    header(request, "Notification-Name", name);
    header(request, "Notification-Enabled", "True");
    request += "\r\n";
  }
  return request + "\r\n";
}

std::string gntpNotifyRequest(const std::string& applicationName, const GntpNotification& n,
                              const std::string& callbackContext) {
  std::string request = "GNTP/1.0 NOTIFY NONE\r\n";
  header(request, "Application-Name", applicationName);
  header(request, "Notification-Name", n.name);
  header(request, "Notification-Title", n.title);
  header(request, "Notification-Text", n.text);
  header(request, "Notification-Sticky", n.sticky ? "True" : "False");
  header(request, "Notification-Priority", "0");
  if (!n.coalescingId.empty()) header(request, "Notification-Coalescing-ID", n.coalescingId);
  if (!n.iconURL.empty()) header(request, "Notification-Icon", n.iconURL);
  header(request, "Notification-Callback-Context", callbackContext);
  header(request, "Notification-Callback-Context-Type", "string");
  return request + "\r\n";
}

uint16_t GntpClient::portFromEnvironment() {
  // Unset, non-numeric or out-of-range text gives the usual port: "70000" falls back to it, while
  // "8080" is taken.
  const char* text = std::getenv("QUILLET_GNTP_PORT");
  const long port = text ? std::strtol(text, nullptr, 10) : 0;
  return port > 0 && port < 65536 ? uint16_t(port) : kGntpPort;
}

GntpClient::GntpClient(std::string applicationName, uint16_t port)
    : applicationName_(std::move(applicationName)), port_(port) {}

void GntpClient::notify(const std::vector<std::string>& names, GntpNotification notification,
                        std::function<void()> declined, std::function<void()> clicked) {
  // Postings made before the first -OK arrives each send a registration of their own; once
  // registered, names is no longer used.
  if (registered_) return sendNotify(notification, std::move(declined), std::move(clicked));
  exchange(lifetime_, port_, gntpRegisterRequest(applicationName_, names),
           [this, notification = std::move(notification), declined = std::move(declined),
            clicked = std::move(clicked)](bool refused, bool ok) mutable {
             if (refused) return declined();
             // A later failed registration does not undo an earlier success. The notification is
             // sent even when the answer was not -OK; only a refused connection leads to declined.
             registered_ = registered_ || ok;
             sendNotify(notification, std::move(declined), std::move(clicked));
           });
}

void GntpClient::sendNotify(const GntpNotification& notification, std::function<void()> declined,
                            std::function<void()> clicked) {
  // Numbers the notifications of this client, "quillet-1", "quillet-2" and so on; a click is
  // matched by the connection it arrives on, not by this text.
  const std::string context = fmt::format("quillet-{}", nextContext_++);
  exchange(
      lifetime_, port_, gntpNotifyRequest(applicationName_, notification, context),
      [declined = std::move(declined)](bool refused, bool) {
        if (refused) declined();
      },
      [clicked = std::move(clicked)](const std::string& result) {
        // Results such as "CLOSED" also arrive here and are ignored.
        if (result.starts_with("CLICK")) clicked();
      });
}

}  // namespace quillet
