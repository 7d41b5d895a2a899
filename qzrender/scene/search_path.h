// A list of folders searched in order for a file named in a scene (`link`,
// `$include`).
#pragma once

#include <string>
#include <vector>

namespace qzscene {

// What separates the folders of a list in an environment variable.
#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

class SearchPath {
public:
  SearchPath() = default;
  explicit SearchPath(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  // Appends the folders of a list (an environment variable), separated by
  // kListSeparator; empty entries are skipped.
  void appendList(const std::string &list);
  void append(const std::string &folder);

  // An absolute name is taken as it is; any other is looked for in each
  // folder in turn. Returns the path of the first regular file found, or "".
  std::string find(const std::string &name) const;
  // The same for a library; a scene written for POSIX names "X.so", which
  // on a platform of other library names is also looked for as "X.dll".
  std::string findLibrary(const std::string &name) const;

  // "a, b, c" for messages, or "no folders".
  std::string describe() const;
  const std::vector<std::string> &folders() const { return folders_; }

private:
  std::vector<std::string> folders_;
};

} // namespace qzscene
