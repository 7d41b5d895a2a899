/*
 * Reads a shader declaration in two passes: tokenize splits the text into words, quoted names and
 * the punctuation ( ) , and Reader then walks those tokens with a single cursor. parse consumes,
 * in order, `declare shader`, the result type (with struct members when it is "struct"), the
 * quoted name and the parameter list, then version, apply and gui clauses until `end declare`. Any
 * text after that is an error. readShaderDeclaration adds the file path to every
 * std::runtime_error the two passes raise.
 */
#include "shader_declaration.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qztest {

namespace {

struct Token {
  std::string text;
  // Marks a token that came from "…", so that name() accepts it and expect() never matches it
  // against a keyword.
  bool quoted = false;
};

// Words, "quoted names" and the punctuation ( ) , as tokens of their own;
// '#' comments run to the end of the line.
std::vector<Token> tokenize(std::istream &in) {
  std::vector<Token> tokens;
  for (std::string line; std::getline(in, line);) {
    for (size_t i = 0; i < line.size();) {
      const char c = line[i];
      if (c == '#')
        break;
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '(' || c == ')' || c == ',') {
        tokens.push_back({std::string(1, c)});
        ++i;
      } else if (c == '"') {
        // The closing quote must be on the same line, because tokenizing works one line at a time.
        const size_t end = line.find('"', i + 1);
        if (end == std::string::npos)
          throw std::runtime_error("unterminated name");
        tokens.push_back({line.substr(i + 1, end - i - 1), true});
        i = end + 1;
      } else {
        size_t end = i;
        // A bare word stops at whitespace or at any of ( ) , " #, so `color(x` yields the tokens
        // color, ( and x.
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) &&
               std::string("(),\"#").find(line[end]) == std::string::npos)
          ++end;
        tokens.push_back({line.substr(i, end - i)});
        i = end;
      }
    }
  }
  return tokens;
}

class Reader {
public:
  explicit Reader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  const Token &peek() const {
    if (at_ >= tokens_.size())
      throw std::runtime_error("unexpected end");
    return tokens_[at_];
  }
  Token next() {
    Token token = peek();
    ++at_;
    return token;
  }
  void expect(const std::string &word) {
    const Token token = next();
    if (token.quoted || token.text != word)
      throw std::runtime_error("expected " + word + ", found " + token.text);
  }
  std::string name() {
    const Token token = next();
    if (!token.quoted)
      throw std::runtime_error("expected a quoted name, found " + token.text);
    return token.text;
  }
  // The whole token must read as a number: "1.5" passes, but "1.5x" fails because the stream has
  // not reached eof.
  bool nextIsNumber() const {
    if (at_ >= tokens_.size() || tokens_[at_].quoted)
      return false;
    std::istringstream in(tokens_[at_].text);
    double value;
    return static_cast<bool>(in >> value) && in.eof();
  }
  double number() {
    if (!nextIsNumber())
      throw std::runtime_error("expected a number, found " + peek().text);
    return std::stod(next().text);
  }
  bool done() const { return at_ == tokens_.size(); }

private:
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

// A front end's hints, which this reader has no use for: to the closing brace.
void skipGui(Reader &in) {
  in.name();
  in.expect("{");
  // Only an unquoted } ends the block, so a quoted name "}" inside it is skipped like any other
  // token.
  while (in.peek().quoted || in.peek().text != "}")
    in.next();
  in.next();
}

ShaderDeclaration parse(Reader &in) {
  ShaderDeclaration shader;
  in.expect("declare");
  in.expect("shader");
  shader.resultType = in.next().text;
  if (shader.resultType == "struct") {
    in.expect("{");
    // The quoted test keeps a member named "}" from ending the struct early.
    while (in.peek().quoted || in.peek().text != "}") {
      if (!shader.members.empty())
        in.expect(",");
      const std::string type = in.next().text;
      shader.members.emplace_back(type, in.name());
    }
    in.next();
  }
  shader.name = in.name();
  in.expect("(");
  while (in.peek().text != ")") {
    if (!shader.parameters.empty())
      in.expect(",");
    DeclaredParameter parameter;
    parameter.type = in.next().text;
    parameter.name = in.name();
    if (in.peek().text == "default") {
      in.next();
      // Defaults are the run of numbers that follows, which stops at the next , or ): `default 1 0
      // 0` gives {1, 0, 0}.
      while (in.nextIsNumber())
        parameter.defaults.push_back(in.number());
    }
    shader.parameters.push_back(parameter);
  }
  in.expect(")");
  // Clause keywords are read until "end", and "declare" must follow it.
  for (std::string word = in.next().text; word != "end"; word = in.next().text) {
    // A fractional version is truncated by the cast, so 2.9 becomes 2.
    if (word == "version")
      shader.version = static_cast<int>(in.number());
    else if (word == "apply")
      shader.apply.push_back(in.next().text);
    else if (word == "gui")
      skipGui(in);
    else
      throw std::runtime_error("unexpected " + word);
  }
  in.expect("declare");
  if (!in.done())
    throw std::runtime_error("text after end declare");
  return shader;
}

} // namespace

ShaderDeclaration readShaderDeclaration(const std::string &path) {
  std::ifstream file(path);
  if (!file)
    throw std::runtime_error("cannot open " + path);
  try {
    Reader reader(tokenize(file));
    return parse(reader);
  } catch (const std::runtime_error &error) {
    throw std::runtime_error(path + ": " + error.what());
  }
}

} // namespace qztest
