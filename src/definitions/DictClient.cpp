#include "definitions/DictClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>

namespace quillet {

namespace {

// The longest command line the protocol allows, its CR LF included.
constexpr size_t kMaxCommandLine = 1024;

int statusCode(std::string_view line) {
  if (line.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

}  // namespace

std::string dictQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  }
  return quoted + '"';
}

uint16_t DictSession::portFromEnvironment() {
  const char* text = std::getenv("QUILLET_DICT_PORT");
  const long port = text ? std::strtol(text, nullptr, 10) : 0;
  return port > 0 && port < 65536 ? uint16_t(port) : kDictPort;
}

DictSession::DictSession(uint16_t port, double timeoutSeconds)
    : client_(g_socket_client_new()), deadline_(g_get_monotonic_time() + gint64(timeoutSeconds * 1e6)) {
  // Every connect, read and write gives up after the step's time limit.
  g_socket_client_set_timeout(client_.get(), std::max(1u, guint(std::ceil(timeoutSeconds))));
  connection_.reset(g_socket_client_connect_to_host(client_.get(), "localhost", port, nullptr, nullptr));
  if (!connection_) return;
  in_.reset(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()))));
  g_data_input_stream_set_newline_type(in_.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
  broken_ = false;
  if (readStatus() != 220) broken_ = true;  // 220: the greeting; anything else: not a DICT server
}

DictSession::~DictSession() {
  if (!broken_ && send("QUIT")) readStatus();
}

bool DictSession::send(const std::string& line) {
  if (broken_) return false;
  const std::string request = line + "\r\n";
  if (request.size() > kMaxCommandLine) return false;  // refused here; the session goes on
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
  if (!g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr)) broken_ = true;
  return !broken_;
}

std::optional<std::string> DictSession::readLine() {
  if (broken_) return std::nullopt;
  if (g_get_monotonic_time() > deadline_) {
    broken_ = true;
    return std::nullopt;
  }
  // dictd writes an answer's status line and its text separately; with our acknowledgement
  // delayed, its Nagle wait would hold the text back some 40 ms. Acknowledge at once instead.
  const int quickAck = 1;
  setsockopt(g_socket_get_fd(g_socket_connection_get_socket(connection_.get())), IPPROTO_TCP, TCP_QUICKACK, &quickAck,
             sizeof quickAck);
  GlibPtr<char> line(g_data_input_stream_read_line(in_.get(), nullptr, nullptr, nullptr));
  if (!line) {
    broken_ = true;
    return std::nullopt;
  }
  return std::string(line.get());
}

int DictSession::readStatus(std::string* text) {
  // 1xx answers may be preceded by nothing else; a line that has no code ends the session.
  const auto line = readLine();
  const int code = line ? statusCode(*line) : 0;
  if (code == 0) broken_ = true;
  if (text && line) *text = *line;
  return code;
}

std::optional<std::vector<std::string>> DictSession::readText() {
  std::vector<std::string> lines;
  for (;;) {
    auto line = readLine();
    if (!line) return std::nullopt;
    if (*line == ".") return lines;
    if (line->starts_with("..")) line->erase(0, 1);
    lines.push_back(std::move(*line));
  }
}

std::optional<std::vector<DictDatabase>> DictSession::databases() {
  if (!send("SHOW DB")) return std::nullopt;
  const int code = readStatus();
  if (code == 554) return std::vector<DictDatabase>{};  // no databases present
  if (code != 110) return std::nullopt;
  const auto lines = readText();
  if (!lines || readStatus() != 250) return std::nullopt;
  std::vector<DictDatabase> found;
  for (const auto& line : *lines) {
    // name "description"
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string full = line.substr(space + 1);
    full.erase(0, full.find_first_not_of(' '));
    if (full.size() >= 2 && full.front() == '"' && full.back() == '"') full = full.substr(1, full.size() - 2);
    found.push_back({line.substr(0, space), std::move(full)});
  }
  return found;
}

bool DictSession::knows(std::string_view term) {
  if (!send("MATCH * exact " + dictQuoted(term))) return false;
  const int code = readStatus();
  if (code != 152) return false;  // 552: no match; anything else: not known either
  return readText() && readStatus() == 250;
}

std::optional<std::string> DictSession::define(std::string_view term, std::string_view database) {
  if (!send("DEFINE " + dictQuoted(database) + " " + dictQuoted(term))) return std::nullopt;
  if (readStatus() != 150) return std::nullopt;  // 552: no match, 550: no such database
  std::string definitions;
  for (;;) {
    const int code = readStatus();
    if (code == 250) break;
    if (code != 151) return std::nullopt;
    const auto lines = readText();
    if (!lines) return std::nullopt;
    if (!definitions.empty()) definitions += "\n\n";
    for (size_t i = 0; i < lines->size(); ++i) definitions += (i ? "\n" : "") + (*lines)[i];
  }
  if (definitions.empty()) return std::nullopt;
  return definitions;
}

}  // namespace quillet
