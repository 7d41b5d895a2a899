#include "command_line.h"

#include <CLI/CLI.hpp>
#include <stdexcept>

#include "scene_error.h"

namespace qzrender {
namespace {

bool looksWhole(const std::string &text) {
  const size_t digits = text.starts_with('-') ? 1 : 0;
  return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

} // namespace

CommandLine::CommandLine(std::string program, std::function<void(const std::string &)> fail)
    : program_(std::move(program)), fail_(std::move(fail)), app_(std::make_unique<CLI::App>("", program_)) {
  // Help is the program's own flag with its own text; whatever CLI11 does
  // not know is an unknown option or a positional argument, which the
  // program words.
  app_->set_help_flag();
  app_->allow_extras();
  rest_ = app_->add_option("arguments")->expected(0, -1)->allow_extra_args();
}

CommandLine::~CommandLine() = default;

void CommandLine::fail(const std::string &message) {
  fail_(message);
  throw std::logic_error("CommandLine: the failure handler returned");
}

void CommandLine::option(const std::string &names, int count,
                         std::function<void(const std::vector<std::string> &)> take) {
  // One value of `count` parts: CLI11 then takes the next `count` arguments
  // as they are, as it does the one value of a single-value option.
  app_->add_option_function<std::vector<std::string>>(names,
                                                      [this, take](const std::vector<std::string> &values) {
                                                        settle();
                                                        take(values);
                                                      })
      ->type_size(count)
      ->expected(1)
      ->allow_extra_args(false)
      ->trigger_on_parse();
}

void CommandLine::optionWithNumber(const std::string &names,
                                   std::function<void(const std::string &, const std::string *)> take) {
  // CLI11 offers a second value whenever the next argument is no option;
  // only a whole number is kept, anything else is the argument after.
  app_->add_option_function<std::vector<std::string>>(names,
                                                      [this, take](const std::vector<std::string> &values) {
                                                        settle();
                                                        const bool second = values.size() > 1 && looksWhole(values[1]);
                                                        take(values[0], second ? &values[1] : nullptr);
                                                        if (values.size() > 1 && !second)
                                                          takePositional(values[1]);
                                                      })
      ->expected(1, 2)
      ->allow_extra_args(false)
      ->trigger_on_parse();
}

void CommandLine::flag(const std::string &names, std::function<void()> take) {
  app_->add_flag_callback(names,
                          [this, take] {
                            settle();
                            take();
                          })
      ->disable_flag_override()
      ->trigger_on_parse();
}

void CommandLine::positional(std::function<void(const std::string &)> take) { positional_ = std::move(take); }

void CommandLine::takePositional(const std::string &argument) {
  if (argument.size() > 1 && argument[0] == '-')
    fail("unknown option \"" + qzscene::shownText(argument) + "\" (see " + program_ + " --help)");
  if (!positional_)
    fail("unexpected argument \"" + qzscene::shownText(argument) + "\" (see " + program_ + " --help)");
  positional_(argument);
}

void CommandLine::settle() {
  // What CLI11 did not recognise first: a mistyped option's value would
  // otherwise read as a positional argument before the option is named.
  const std::vector<std::string> strays = app_->remaining();
  while (settledStrays_ < strays.size())
    takePositional(strays[settledStrays_++]);
  const std::vector<std::string> &rest = rest_->results();
  while (settledRest_ < rest.size())
    takePositional(rest[settledRest_++]);
}

void CommandLine::parse(const std::vector<std::string> &arguments) {
  settledRest_ = settledStrays_ = 0;
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app_->parse(reversed);
  } catch (const CLI::ArgumentMismatch &error) {
    // Too few values left for an option, or a value given to a flag: CLI11
    // names the option first, with or without its dashes.
    settle();
    const std::string text = error.what();
    const std::string name = text.substr(0, text.find_first_of(": "));
    const CLI::Option *option = app_->get_option_no_throw(name);
    for (const char *dashes : {"--", "-"})
      option = option ? option : app_->get_option_no_throw(dashes + name);
    if (!option)
      fail(text + " (see " + program_ + " --help)");
    if (option->get_expected_max() == 0)
      fail(option->get_name() + ": takes no value");
    const int count = option->get_type_size_min();
    fail(option->get_name() + ": expects " + std::to_string(count) + (count == 1 ? " value" : " values"));
  } catch (const CLI::ParseError &error) {
    settle();
    fail(std::string(error.what()) + " (see " + program_ + " --help)");
  }
  settle();
}

} // namespace qzrender
