/*
 * Each helper fills a default-constructed Arg or Command by moving its text parameters in, so
 * whatever it leaves alone keeps the default from command.hpp. The other argument helpers start
 * from option() and change only what differs.
 */
#include "cli/args/builders.hpp"

#include <utility>

namespace morvanta::cli::args {

Arg option(std::string id, std::string long_name, std::string value_name, std::string help) {
  Arg arg;
  arg.id = std::move(id);
  arg.long_name = std::move(long_name);
  arg.value_name = std::move(value_name);
  arg.help = std::move(help);
  return arg;
}

Arg list_option(std::string id, std::string long_name, std::string value_name, std::string help) {
  Arg arg = option(std::move(id), std::move(long_name), std::move(value_name), std::move(help));
  arg.action = ArgAction::append;
  return arg;
}

Arg flag(std::string id, std::string long_name, std::string help) {
  // The empty value name goes with set_true, for which takes_value() is false.
  Arg arg = option(std::move(id), std::move(long_name), "", std::move(help));
  arg.action = ArgAction::set_true;
  return arg;
}

Arg positional(std::string id, std::string value_name, std::string help) {
  Arg arg = option(std::move(id), "", std::move(value_name), std::move(help));
  // `required` stays false, so arg_display shows square brackets unless the caller sets it.
  arg.positional = true;
  return arg;
}

Command command(std::string name, std::string about, std::vector<Arg> args) {
  Command cmd;
  cmd.name = std::move(name);
  cmd.about = std::move(about);
  cmd.args = std::move(args);
  return cmd;
}

}  // namespace morvanta::cli::args
