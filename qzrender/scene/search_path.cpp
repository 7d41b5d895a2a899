/*
 * Keeps an ordered list of folders and resolves file names against it. appendList splits a
 * separator-joined list into append calls. find returns the first folder that holds a regular file
 * of that name. findLibrary retries a POSIX library name with the platform's suffix.
 */
#include "search_path.h"

#include <filesystem>

#include "qzhost/utf8_path.h"

namespace qzscene {

void SearchPath::appendList(const std::string &list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(kListSeparator, start);
    if (end == std::string::npos)
      end = list.size();
    // Empty entries, from doubled, leading or trailing separators, are skipped: "a::b:" appends
    // only "a" and "b".
    if (end > start)
      append(list.substr(start, end - start));
    start = end + 1;
  }
}

void SearchPath::append(const std::string &folder) { folders_.push_back(folder); }

std::string SearchPath::find(const std::string &name) const {
  namespace fs = std::filesystem;
  using qzhost::utf8Path;
  // The error_code overloads make a missing or unreadable path count as not found instead of
  // throwing.
  std::error_code error;
  if (utf8Path(name).is_absolute())
    return fs::is_regular_file(utf8Path(name), error) ? name : std::string();
  for (const std::string &folder : folders_) {
    const fs::path candidate = utf8Path(folder) / utf8Path(name);
    if (fs::is_regular_file(candidate, error))
      return qzhost::utf8Text(candidate);
  }
  return {};
}

std::string SearchPath::findLibrary(const std::string &name) const {
  std::string path = find(name);
  const std::string posixSuffix = ".so";
  const std::string suffix = QZ_MODULE_SUFFIX;
  // Retried only after a miss, and only for a name longer than ".so" that ends in it: with the
  // suffix ".dll", "X.so" is looked up again as "X.dll".
  if (path.empty() && suffix != posixSuffix && name.size() > posixSuffix.size() &&
      name.compare(name.size() - posixSuffix.size(), posixSuffix.size(), posixSuffix) == 0)
    path = find(name.substr(0, name.size() - posixSuffix.size()) + suffix);
  return path;
}

std::string SearchPath::describe() const {
  if (folders_.empty())
    return "no folders";
  std::string text;
  for (const std::string &folder : folders_)
    text += (text.empty() ? "" : ", ") + folder;
  return text;
}

} // namespace qzscene
