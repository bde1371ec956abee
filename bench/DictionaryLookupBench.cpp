// Dictionary look-up against the dictd of the tests (two tiny dictionaries, a free port): a
// definition through DefinitionLookup (connection, greeting, DEFINE, QUIT) and a term range that
// asks the dictionary about multi-word candidates, against the baseline of a bare DICT round trip
// on a plain socket (connect, greeting, DEFINE, read to the end, QUIT), measured in the same run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "definitions/DefinitionLookup.h"
#include "support/TestDictServer.h"

namespace {

using namespace quillet;

testing::TestDictServer& server() {
  static testing::TestDictServer dictd;
  return dictd;
}

// Reads until the text holds a line starting with one of the final codes.
bool readUntil(int fd, std::string& text, std::string_view code) {
  char buffer[4096];
  while (text.find("\n" + std::string(code)) == std::string::npos && !text.starts_with(code)) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, size_t(n));
  }
  return true;
}

bool bareRoundTrip(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && readUntil(fd, text, "220");
  const std::string request = "DEFINE ! \"apple\"\r\nQUIT\r\n";
  ok = ok && write(fd, request.data(), request.size()) == ssize_t(request.size()) && readUntil(fd, text, "221");
  close(fd);
  return ok;
}

void BM_BareDictRoundTrip(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("dictd or dictfmt is not installed");
  for (auto _ : state)
    if (!bareRoundTrip(server().port())) return state.SkipWithError("the round trip failed");
}

void BM_DefinitionLookUp(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("dictd or dictfmt is not installed");
  DefinitionLookup lookup(nullptr, server().port());
  for (auto _ : state)
    if (!lookup.definition("apple", std::nullopt)) return state.SkipWithError("no definition");
}

void BM_DefinitionInNamedDictionary(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("dictd or dictfmt is not installed");
  DefinitionLookup lookup(nullptr, server().port());
  for (auto _ : state)
    if (!lookup.definition("apple", std::string("Other Words"))) return state.SkipWithError("no definition");
}

void BM_MultiWordTermRange(benchmark::State& state) {
  if (!server().running()) return state.SkipWithError("dictd or dictfmt is not installed");
  DefinitionLookup lookup(nullptr, server().port());
  for (auto _ : state)
    if (!lookup.termRange("we flew to New York last May", 12)) return state.SkipWithError("no term");
}

BENCHMARK(BM_BareDictRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DefinitionLookUp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DefinitionInNamedDictionary)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MultiWordTermRange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
