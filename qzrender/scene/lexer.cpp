/*
 * Turns scene text into tokens one at a time. next skips blanks and # comments, records where the
 * token's first character sits, then dispatches on that character to punctuation, readString,
 * readNumber or readWord. Every step goes through advance, which keeps the line and column that
 * here() reports, so errors thrown through fail point at the token's start (or, for a bad escape,
 * at the escape). Strings, words and numbers have length caps, so an oversized token ends in a
 * SceneError.
 */
#include "lexer.h"

#include <cstdio>

namespace qzscene {
namespace {

bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordPart(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string showCharacter(char c) {
  // Widening through unsigned char keeps bytes above 0x7F positive, so the hex shown is two digits
  // and not a sign-extended value.
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII is shown quoted, as 'x'; anything else is shown as hex, so a tab reads 0x09.
  if (byte >= 0x20 && byte < 0x7F)
    return std::string("'") + c + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

} // namespace

std::string Token::describe() const {
  switch (kind) {
  case Kind::End:
    return "end of file";
  case Kind::String:
    // A 100-character string shows its first 40 characters followed by "...", which keeps messages
    // short.
    return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
  case Kind::Directive:
    return "$" + text;
  case Kind::Word:
    return "\"" + text + "\"";
  default:
    return text;
  }
}

Lexer::Lexer(std::string text, std::shared_ptr<const std::string> file, int firstLine, bool commandLine)
    : text_(std::move(text)), file_(std::move(file)), line_(firstLine), commandLine_(commandLine) {}

Location Lexer::here() const { return Location{file_, line_, column_, commandLine_}; }

void Lexer::fail(const Location &at, const std::string &message) const { throw SceneError(at, message); }

void Lexer::advance() {
  // Callers advance only while at_ is inside the text. A newline moves to column 1 of the next
  // line; any other character moves one column right.
  if (text_[at_] == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  ++at_;
}

void Lexer::skipSpaceAndComments() {
  while (!atEnd()) {
    const char c = peek();
    // A comment stops before its newline, and the next pass of the loop consumes that newline as
    // whitespace.
    if (c == '#') {
      while (!atEnd() && peek() != '\n')
        advance();
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      advance();
    } else {
      return;
    }
  }
}

Token Lexer::next() {
  skipSpaceAndComments();
  // Taken after skipping, so the location is the token's first character, which every later error
  // about the token names.
  const Location at = here();
  if (atEnd())
    return Token{Token::Kind::End, "", false, at};
  const char c = peek();
  auto punctuation = [&](Token::Kind kind) {
    advance();
    return Token{kind, std::string(1, c), false, at};
  };
  switch (c) {
  case '(':
    return punctuation(Token::Kind::OpenParen);
  case ')':
    return punctuation(Token::Kind::CloseParen);
  case ',':
    return punctuation(Token::Kind::Comma);
  case '=':
    return punctuation(Token::Kind::Equals);
  case '{':
    return punctuation(Token::Kind::OpenBrace);
  case '}':
    return punctuation(Token::Kind::CloseBrace);
  case '"':
    return readString(at);
  case '$':
    advance();
    if (!isWordStart(peek()))
      fail(at, "expected a directive name after '$'");
    return readWord(Token::Kind::Directive, at);
  default:
    break;
  }
  // A sign or '.' starts a number only when a digit follows, directly or after one '.'. So "-5",
  // "+.5" and ".5" are numbers, while "-x" or a lone "." fall through to the unexpected-character
  // error.
  if (isDigit(c) || ((c == '-' || c == '+' || c == '.') && (isDigit(peek(1)) || (peek(1) == '.' && isDigit(peek(2))))))
    return readNumber(at);
  if (isWordStart(c))
    return readWord(Token::Kind::Word, at);
  fail(at, "unexpected character " + showCharacter(c));
}

Token Lexer::readString(const Location &at) {
  advance(); // opening quote
  std::string value;
  while (true) {
    // A string must close on the line where it opens; a newline or the end of the text fails at
    // the opening quote.
    if (atEnd() || peek() == '\n')
      fail(at, "string is not closed on its line");
    const char c = peek();
    advance();
    if (c == '"')
      break;
    if (c == '\\') {
      // peek yields '\0' at the end of the text, so a backslash as the last character is refused
      // like any other unknown escape.
      const char escaped = peek();
      if (escaped != '"' && escaped != '\\')
        fail(here(), "unknown escape sequence in a string (only \\\" and \\\\ are known)");
      advance();
      value += escaped;
    } else {
      value += c;
    }
    // Checked after each appended character, so the error comes as soon as the value passes
    // kMaxStringLength.
    if (value.size() > kMaxStringLength)
      fail(at, "string is longer than " + std::to_string(kMaxStringLength) + " characters");
  }
  return Token{Token::Kind::String, std::move(value), false, at};
}

// [+-] digits [. digits] [(e|E) [+-] digits], or [+-] . digits [...]
Token Lexer::readNumber(const Location &at) {
  const size_t start = at_;
  bool integer = true;
  if (peek() == '-' || peek() == '+')
    advance();
  while (isDigit(peek()))
    advance();
  // A '.' with no digits after it is accepted, so "5." reads as a non-integer number.
  if (peek() == '.') {
    integer = false;
    advance();
    while (isDigit(peek()))
      advance();
  }
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    advance();
    if (peek() == '-' || peek() == '+')
      advance();
    if (!isDigit(peek()))
      fail(at, "number has an exponent without digits");
    while (isDigit(peek()))
      advance();
  }
  // A number running straight into a letter, digit or another '.', such as "3abc" or "1.2.3", is
  // refused instead of being split into two tokens.
  if (isWordPart(peek()) || peek() == '.')
    fail(at, "malformed number");
  if (at_ - start > 64)
    fail(at, "number is longer than 64 characters");
  return Token{Token::Kind::Number, text_.substr(start, at_ - start), integer, at};
}

Token Lexer::readWord(Token::Kind kind, const Location &at) {
  const size_t start = at_;
  while (isWordPart(peek())) {
    advance();
    // Checked after each character, so a word fails as soon as it grows past kMaxWordLength.
    if (at_ - start > kMaxWordLength)
      fail(at, "word is longer than " + std::to_string(kMaxWordLength) + " characters");
  }
  return Token{kind, text_.substr(start, at_ - start), false, at};
}

} // namespace qzscene
