// The command lines of qzrender, qzexplore and qzassemble, read one way:
// CLI11 splits the arguments into options, their values and the rest, and
// each program's handlers turn the values into settings and word its own
// errors. Handlers run once for every occurrence, in the order of the
// command line, so that the first mistake is the one named; a repeated
// option runs its handler again. Values are taken as written: an option
// that takes N values takes the next N arguments whatever they look like
// (-0, -x), and `-Lvalue` and `--option=value` are read as its value too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace qzrender {

class CommandLine {
public:
  // `fail` throws the program's own error with the message given; the
  // messages for unknown options name `program` ("see PROGRAM --help").
  CommandLine(std::string program, std::function<void(const std::string &message)> fail);
  ~CommandLine();
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;

  // `names` as CLI11 takes them: "-o", "--res", "-h,--help".
  void option(const std::string &names, int count, std::function<void(const std::vector<std::string> &)> take);
  // One value and an optional second one, taken only when it is written
  // as a whole number (digits, with an optional leading '-'); anything else
  // after the first value is read as the next argument.
  void optionWithNumber(const std::string &names,
                        std::function<void(const std::string &first, const std::string *second)> take);
  void flag(const std::string &names, std::function<void()> take);
  // Every argument that is no option and no option's value, in order.
  void positional(std::function<void(const std::string &)> take);

  void parse(const std::vector<std::string> &arguments);

private:
  [[noreturn]] void fail(const std::string &message);
  // Hands over the arguments CLI11 has set aside since the last call: an
  // unknown option is an error, the rest go to the positional handler.
  void settle();
  void takePositional(const std::string &argument);

  std::string program_;
  std::function<void(const std::string &)> fail_;
  std::function<void(const std::string &)> positional_;
  std::unique_ptr<CLI::App> app_;
  CLI::Option *rest_ = nullptr;
  size_t settledRest_ = 0, settledStrays_ = 0;
};

} // namespace qzrender
