#include "programs/options.h"

#include <algorithm>

#include "platform/system/quote.h"

namespace bf {

bool ParsedCommandLine::Given(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const ParsedOption& o) { return o.name == name; });
}

std::optional<std::string> ParseCommandLine(int argc, const char* const* argv,
                                            std::span<const OptionRule> rules,
                                            ParsedCommandLine* result) {
  auto find = [&](std::string_view spelling) -> const OptionRule* {
    for (const OptionRule& rule : rules) {
      if (spelling == rule.name || (!rule.alias.empty() && spelling == rule.alias)) {
        return &rule;
      }
    }
    return nullptr;
  };
  int i = 1;
  for (; i < argc; i++) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      result->dashes = true;
      i++;
      break;
    }
    std::string_view spelling = arg;
    std::optional<std::string_view> attached;
    const size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string_view::npos) {
      spelling = arg.substr(0, equals);
      attached = arg.substr(equals + 1);
    }
    const OptionRule* rule = find(spelling);
    if (rule == nullptr) {
      if (arg.starts_with("--")) {
        return "unknown option '" + Printable(spelling) + "' (see --help)";
      }
      break;  // the saver's command line starts here
    }
    const std::string name(rule->name);
    if (!rule->repeatable && result->Given(rule->name)) {
      return name + " given twice";
    }
    ParsedOption option{rule->name, {}};
    if (rule->takesValue) {
      if (attached) {
        option.value = *attached;
      } else if (i + 1 < argc) {
        option.value = argv[++i];
      } else {
        return name + " needs a value";
      }
      if (option.value.empty()) {
        return name + " needs a value, not an empty one";
      }
    } else if (attached) {
      return name + " takes no value";
    }
    result->options.push_back(std::move(option));
  }
  for (int first = i; i < argc; i++) {
    if (i > first) {
      result->saver += ' ';
    }
    result->saver += argv[i];
    result->saverArguments.emplace_back(argv[i]);
  }
  return std::nullopt;
}

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " BF_VERSION "\n";
}

}  // namespace bf
