#include "core/engine/LuaSourceReader.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace quillet {
namespace {

enum class TokenKind { Name, String, Number, Symbol, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // a name, a symbol, or a string's decoded text
  int line = 0;
  ScriptValue literal;  // a string's or a number's value
};

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void appendUtf8(std::string& out, uint32_t code) {
  // Lua writes escapes up to 2^31 in the old six-byte form; larger ones are cut to that range.
  code &= 0x7FFFFFFFu;
  if (code < 0x80) {
    out += char(code);
    return;
  }
  char bytes[6];
  int count = 0;
  uint32_t firstLimit = 0x3F;  // what still fits in the first byte
  do {
    bytes[count++] = char(0x80 | (code & 0x3F));
    code >>= 6;
    firstLimit >>= 1;
  } while (code > firstLimit);
  out += char((~firstLimit << 1) | code);
  while (count > 0) out += bytes[--count];
}

// Lua's tokens, from the text of a chunk.
class Lexer {
public:
  explicit Lexer(std::string_view source) : s_(source) {}

  std::vector<Token> tokens() {
    std::vector<Token> out;
    for (;;) {
      Token token = next();
      const bool end = token.kind == TokenKind::End;
      out.push_back(std::move(token));
      if (end) return out;
    }
  }

private:
  char at(size_t offset = 0) const { return i_ + offset < s_.size() ? s_[i_ + offset] : '\0'; }
  bool more() const { return i_ < s_.size(); }
  void advance() {
    if (s_[i_] == '\n') ++line_;
    ++i_;
  }

  // At "[": the level of a long bracket "[==[" (its "=" count), or -1 when it is none.
  int longBracketLevel() const {
    size_t j = i_ + 1;
    while (j < s_.size() && s_[j] == '=') ++j;
    return j < s_.size() && s_[j] == '[' ? int(j - i_ - 1) : -1;
  }

  // At the opening bracket; an unclosed one runs to the end of the text.
  std::string longBracket(int level) {
    for (int k = 0; k < level + 2; ++k) advance();
    if (at() == '\r') advance();
    if (at() == '\n') advance();
    std::string text;
    while (more()) {
      if (at() == ']') {
        size_t j = i_ + 1;
        while (j < s_.size() && s_[j] == '=') ++j;
        if (j < s_.size() && s_[j] == ']' && int(j - i_ - 1) == level) {
          while (i_ <= j) advance();
          return text;
        }
      }
      text += at();
      advance();
    }
    return text;
  }

  // At the quote; an unfinished string ends at the end of its line.
  std::string shortString() {
    const char quote = at();
    advance();
    std::string text;
    while (more() && at() != quote && at() != '\n') {
      if (at() != '\\') {
        text += at();
        advance();
        continue;
      }
      advance();
      const char c = at();
      switch (c) {
        case 'a': text += '\a'; advance(); break;
        case 'b': text += '\b'; advance(); break;
        case 'f': text += '\f'; advance(); break;
        case 'n': text += '\n'; advance(); break;
        case 'r': text += '\r'; advance(); break;
        case 't': text += '\t'; advance(); break;
        case 'v': text += '\v'; advance(); break;
        case 'x': {
          advance();
          int value = 0;
          for (int k = 0; k < 2 && isHexDigit(at()); ++k, advance()) value = value * 16 + hexValue(at());
          text += char(value);
          break;
        }
        case 'z':
          advance();
          while (more() && (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r' || at() == '\f' || at() == '\v'))
            advance();
          break;
        case 'u': {
          advance();
          if (at() == '{') advance();
          uint64_t code = 0;
          while (isHexDigit(at())) {
            if (code <= 0x7FFFFFFF) code = code * 16 + uint64_t(hexValue(at()));
            advance();
          }
          if (at() == '}') advance();
          appendUtf8(text, uint32_t(code > 0x7FFFFFFF ? 0x7FFFFFFF : code));
          break;
        }
        default:
          if (isDigit(c)) {
            int value = 0;
            for (int k = 0; k < 3 && isDigit(at()); ++k, advance()) value = value * 10 + (at() - '0');
            text += char(value & 0xFF);
          } else if (more()) {
            text += c;  // "\\", "\"", "\'" and an escaped line break
            advance();
          }
      }
    }
    if (more() && at() == quote) advance();
    return text;
  }

  ScriptValue number() {
    const size_t start = i_;
    const bool hex = at() == '0' && (at(1) == 'x' || at(1) == 'X');
    if (hex) i_ += 2;
    bool real = false;
    for (;;) {
      const char c = at();
      const bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
      if (exponent) {
        real = true;
        ++i_;
        if (at() == '+' || at() == '-') ++i_;
      } else if (c == '.') {
        real = true;
        ++i_;
      } else if (isNameChar(c)) {
        ++i_;
      } else {
        break;
      }
    }
    const std::string spelling(s_.substr(start, i_ - start));
    if (!real) {
      errno = 0;
      char* end = nullptr;
      if (hex) {
        // Hexadecimal integers wrap around, as Lua reads them.
        const unsigned long long value = std::strtoull(spelling.c_str() + 2, &end, 16);
        return ScriptValue::fittingInteger(int64_t(value));
      }
      const long long value = std::strtoll(spelling.c_str(), &end, 10);
      if (errno != ERANGE) return ScriptValue::fittingInteger(value);
    }
    return ScriptValue::real(std::strtod(spelling.c_str(), nullptr));
  }

  Token next() {
    for (;;) {
      while (more() && (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r' || at() == '\f' || at() == '\v'))
        advance();
      if (!(at() == '-' && at(1) == '-')) break;
      advance();
      advance();
      if (at() == '[' && longBracketLevel() >= 0) {
        longBracket(longBracketLevel());
      } else {
        while (more() && at() != '\n') advance();
      }
    }
    Token token;
    token.line = line_;
    if (!more()) return token;
    const char c = at();
    if (isNameStart(c)) {
      token.kind = TokenKind::Name;
      while (isNameChar(at())) token.text += s_[i_++];
    } else if (isDigit(c) || (c == '.' && isDigit(at(1)))) {
      token.kind = TokenKind::Number;
      token.literal = number();
    } else if (c == '"' || c == '\'') {
      token.kind = TokenKind::String;
      token.text = shortString();
      token.literal = ScriptValue(token.text);
    } else if (c == '[' && longBracketLevel() >= 0) {
      token.kind = TokenKind::String;
      token.text = longBracket(longBracketLevel());
      token.literal = ScriptValue(token.text);
    } else {
      token.kind = TokenKind::Symbol;
      for (std::string_view symbol : {"...", "..", "==", "~=", "<=", ">=", "<<", ">>", "//", "::"})
        if (s_.substr(i_, symbol.size()) == symbol) token.text = symbol;
      if (token.text.empty()) token.text = c;
      i_ += token.text.size();
    }
    return token;
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
};

// Reads constructors and command calls wherever they stand; everything else is passed over.
class Reader {
public:
  explicit Reader(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  SourceReading read() {
    while (!atEnd()) step(0);
    return std::move(out_);
  }

private:
  using Stops = std::initializer_list<std::string_view>;

  const Token& peek(size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
  bool atEnd() const { return peek().kind == TokenKind::End; }
  bool isSymbol(const Token& token, std::string_view symbol) const {
    return token.kind == TokenKind::Symbol && token.text == symbol;
  }
  bool isName(const Token& token, std::string_view name) const { return token.kind == TokenKind::Name && token.text == name; }
  bool atStop(Stops stops) const {
    for (auto stop : stops)
      if (isSymbol(peek(), stop)) return true;
    return atEnd();
  }

  // One token, or the whole constructor or call that starts at it.
  void step(int depth) {
    const Token& token = peek();
    if (isName(token, "return") && isSymbol(peek(1), "{")) {
      ++p_;
      readConstructor(depth, true);
    } else if (isSymbol(token, "{")) {
      readConstructor(depth, false);
    } else if (isName(token, "quillet") && isSymbol(peek(1), ".") && peek(2).kind == TokenKind::Name) {
      readCall(depth);
    } else {
      if (token.kind == TokenKind::String) out_.texts.insert(token.text);
      ++p_;
    }
  }

  // An expression up to one of stops at its own level: its value when it is a literal, else the
  // missing value.
  ScriptValue readExpression(int depth, Stops stops) {
    const Token& first = peek();
    const bool literalToken = first.kind == TokenKind::String || first.kind == TokenKind::Number;
    const bool boolean = isName(first, "true") || isName(first, "false");
    if (literalToken || boolean) {
      ScriptValue value = boolean ? ScriptValue(first.text == "true") : first.literal;
      if (first.kind == TokenKind::String) out_.texts.insert(first.text);
      ++p_;
      if (atStop(stops)) return value;
    } else if (isSymbol(first, "-") && peek(1).kind == TokenKind::Number) {
      const ScriptValue& number = peek(1).literal;
      p_ += 2;
      if (atStop(stops)) {
        // Wrapping around, as Lua's integers do.
        if (number.kind() == ScriptValue::Kind::Integer)
          return ScriptValue::fittingInteger(int64_t(0 - uint64_t(number.integerValue().value)));
        return ScriptValue::real(-number.realValue().value);
      }
    } else if (isSymbol(first, "{")) {
      ScriptValue value = readConstructor(depth, false);
      if (atStop(stops)) return value;
    }
    int nesting = 0;
    while (!atEnd()) {
      if (nesting == 0 && atStop(stops)) break;
      const Token& token = peek();
      if (isSymbol(token, "(") || isSymbol(token, "[")) {
        ++nesting;
        ++p_;
      } else if (isSymbol(token, ")") || isSymbol(token, "]") || isSymbol(token, "}")) {
        // A closer of an outer level ends the expression; the caller takes it.
        if (nesting == 0) break;
        --nesting;
        ++p_;
      } else {
        step(depth);
      }
    }
    return ScriptValue::missing();
  }

  // At "{": records the constructor and answers its literal value.
  ScriptValue readConstructor(int depth, bool returned) {
    const int line = peek().line;
    ++p_;
    if (depth >= kMaxConstructorNesting) {
      for (int open = 1; open > 0 && !atEnd(); ++p_)
        open += isSymbol(peek(), "{") ? 1 : isSymbol(peek(), "}") ? -1 : 0;
      return ScriptValue::missing();
    }
    const size_t index = out_.constructors.size();
    out_.constructors.push_back({line, returned, {}});
    std::vector<ConstructorField> fields;
    ScriptList items;
    const Stops kFieldEnd = {",", ";", "}"};
    while (!atEnd() && !isSymbol(peek(), "}")) {
      const size_t fieldStart = p_;
      if (peek().kind == TokenKind::Name && isSymbol(peek(1), "=")) {
        ConstructorField field{peek().text, peek().line, ScriptValue::missing()};
        p_ += 2;
        field.value = readExpression(depth + 1, kFieldEnd);
        fields.push_back(std::move(field));
      } else if (isSymbol(peek(), "[")) {
        const int keyLine = peek().line;
        ++p_;
        const ScriptValue key = readExpression(depth + 1, {"]"});
        if (isSymbol(peek(), "]")) ++p_;
        if (isSymbol(peek(), "=")) ++p_;
        ScriptValue value = readExpression(depth + 1, kFieldEnd);
        if (key.isText()) fields.push_back({key.text(), keyLine, std::move(value)});
      } else {
        items.push_back(readExpression(depth + 1, kFieldEnd));
      }
      if (isSymbol(peek(), ",") || isSymbol(peek(), ";")) ++p_;
      // A stray closer inside the braces: passed over, so that the reading always moves on.
      if (p_ == fieldStart) ++p_;
    }
    if (isSymbol(peek(), "}")) ++p_;
    ScriptValue value;
    if (fields.empty()) {
      value = ScriptValue(std::move(items));
    } else {
      ScriptRecord record;
      for (const auto& field : fields) record.insert_or_assign(field.key, field.value);
      value = ScriptValue(std::move(record));
    }
    out_.constructors[index].fields = std::move(fields);
    return value;
  }

  // At "quillet" "." Name.
  void readCall(int depth) {
    CommandCall call{peek(2).text, peek().line, 0};
    p_ += 3;
    if (isSymbol(peek(), "(")) {
      ++p_;
      while (!atEnd() && !isSymbol(peek(), ")")) {
        const size_t argumentStart = p_;
        readExpression(depth + 1, {",", ")"});
        ++call.arguments;
        if (isSymbol(peek(), ",")) ++p_;
        if (p_ == argumentStart) ++p_;
      }
      if (isSymbol(peek(), ")")) ++p_;
    } else if (isSymbol(peek(), "{")) {
      readConstructor(depth, false);
      call.arguments = 1;
    } else if (peek().kind == TokenKind::String) {
      out_.texts.insert(peek().text);
      ++p_;
      call.arguments = 1;
    } else {
      return;  // named, not called
    }
    out_.calls.push_back(std::move(call));
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  SourceReading out_;
};

}  // namespace

SourceReading readLuaSource(std::string_view source) { return Reader(Lexer(source).tokens()).read(); }

}  // namespace quillet
