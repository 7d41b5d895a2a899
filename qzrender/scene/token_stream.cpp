/*
 * Merges a scene file and its $include files into one token stream. sources_ is a stack of lexers
 * whose back is being read. read takes tokens from it, pops an included file at its end, and turns
 * each $include into a push of the named file. next and peek add one token of lookahead.
 * readSceneFile loads each file whole, within kMaxFileSize.
 */
#include "token_stream.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qzhost/utf8_path.h"

namespace qzscene {
namespace {

Location fileLocation(const std::string &path) { return Location{std::make_shared<const std::string>(path), 0, 0}; }

} // namespace

std::string readSceneFile(const std::string &path, const Location *from) {
  namespace fs = std::filesystem;
  // Without an include site, errors point at the file itself, at line and column 0.
  const Location at = from ? *from : fileLocation(path);
  const std::string prefix = from ? "cannot read \"" + path + "\": " : "cannot read the file: ";
  std::error_code error;
  if (fs::is_directory(qzhost::utf8Path(path), error))
    throw SceneError(at, prefix + "it is a folder");
  std::ifstream in(qzhost::utf8Path(path), std::ios::binary);
  if (!in)
    throw SceneError(at, prefix + std::strerror(errno));
  std::string text;
  char chunk[65536];
  // A short final read sets the fail state but leaves gcount above 0, so the loop still takes that
  // last partial chunk.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    // Checked after every chunk, so at most one chunk past the limit is held before the throw.
    if (text.size() > kMaxFileSize)
      throw SceneError(at, prefix + "larger than " + std::to_string(kMaxFileSize >> 20) + " MiB");
  }
  // bad() separates a real read error from the end-of-file state that ends every loop.
  if (in.bad())
    throw SceneError(at, prefix + "read error");
  return text;
}

TokenStream::TokenStream(const std::string &path, SearchPath includes) : includes_(std::move(includes)) {
  push(path, nullptr);
}

TokenStream::TokenStream(std::string text, const std::string &name, bool commandLine) : includesAllowed_(false) {
  auto file = std::make_shared<const std::string>(name);
  sources_.push_back(Source{Lexer(std::move(text), file, 0, commandLine), name});
}

void TokenStream::push(const std::string &path, const Location *from) {
  std::error_code error;
  // Canonical paths let two spellings of one file match; when the call fails, the identity is the
  // path as given.
  std::string identity = qzhost::utf8Text(std::filesystem::weakly_canonical(qzhost::utf8Path(path), error));
  if (identity.empty())
    identity = path;
  for (const Source &open : sources_)
    if (open.identity == identity)
      throw SceneError(*from, "$include cycle: \"" + path + "\" is already being read");
  std::string text = readSceneFile(path, from);
  sources_.push_back(Source{Lexer(std::move(text), std::make_shared<const std::string>(path)), identity});
}

void TokenStream::include(const Token &directive) {
  const Token name = sources_.back().lexer.next();
  if (name.kind != Token::Kind::String)
    throw SceneError(name.location, "expected a file name in double quotes after $include, found " + name.describe());
  if (!includesAllowed_)
    throw SceneError(directive.location, "$include is not allowed here");
  // The top file counts, so includes nest at most 16 below it: at a stack size of 17 the next
  // include throws.
  if (static_cast<int>(sources_.size()) > kMaxIncludeDepth)
    throw SceneError(directive.location, "$include nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
  if (++includeCount_ > kMaxIncludes)
    throw SceneError(directive.location, "more than " + std::to_string(kMaxIncludes) + " $include statements");
  const std::string path = includes_.find(name.text);
  if (path.empty())
    throw SceneError(name.location, "cannot find \"" + name.text + "\" (searched " + includes_.describe() + ")");
  // Only includes written directly in the outermost file are recorded.
  if (sources_.size() == 1)
    sceneIncludes_.push_back({name.text});
  push(path, &name.location);
}

Token TokenStream::read() {
  while (true) {
    Token token = sources_.back().lexer.next();
    // The end of an included file resumes its includer; only the outermost file's End reaches the
    // caller.
    if (token.kind == Token::Kind::End && sources_.size() > 1) {
      sources_.pop_back();
      continue;
    }
    if (token.kind == Token::Kind::Directive) {
      if (token.text != "include")
        throw SceneError(token.location, "unknown directive $" + token.text + " (qzrender knows $include)");
      include(token);
      continue;
    }
    return token;
  }
}

Token TokenStream::next() {
  if (peeked_) {
    Token token = std::move(*peeked_);
    peeked_.reset();
    return token;
  }
  return read();
}

const Token &TokenStream::peek() {
  if (!peeked_)
    peeked_ = read();
  return *peeked_;
}

} // namespace qzscene
