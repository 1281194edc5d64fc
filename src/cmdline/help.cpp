#include "cmdline/help.h"

#include <algorithm>

namespace cmdline {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// Splits the first back-quoted word out of a usage text: returns the word and sets usage to the
// text with the two marks removed. A lone back-quote is kept as it is.
std::string takePlaceholder(std::string& usage) {
  size_t open = usage.find('`');
  if (open == std::string::npos) return {};
  size_t close = usage.find('`', open + 1);
  if (close == std::string::npos) return {};
  std::string word = usage.substr(open + 1, close - open - 1);
  usage = usage.substr(0, open) + word + usage.substr(close + 1);
  return word;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlanks);
  return std::string(text.substr(begin, end - begin + 1));
}

// The default in double quotes, with a backslash before each double quote or backslash.
std::string quotedDefault(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Columns are measured in characters, so a UTF-8 sequence counts once.
size_t displayWidth(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string commandLines(const std::vector<Command>& commands) {
  std::string lines;
  for (const Command& command : commands) {
    if (command.Hidden) continue;
    std::vector<std::string> names{command.Name};
    names.insert(names.end(), command.Aliases.begin(), command.Aliases.end());
    lines += "     " + join(names, ", ") + "\t" + command.Usage + "\n";
  }
  return lines;
}

std::string argsUsageOf(const std::string& argsUsage) {
  return argsUsage.empty() ? "[arguments...]" : argsUsage;
}

}  // namespace

std::string RenderFlag(const Flag& flag) {
  std::string usage = flag.Usage;
  std::string placeholder = takePlaceholder(usage);
  std::string defaultPart;
  if (flag.Kind == FlagKind::Switch) {
    placeholder.clear();
  } else {
    if (placeholder.empty()) placeholder = "value";
    if (!flag.Default.empty()) defaultPart = " (default: " + quotedDefault(flag.Default) + ")";
  }
  std::string names;
  for (size_t i = 0; i < flag.Names.size(); ++i) {
    if (i > 0) names += ", ";
    names += (flag.Names[i].size() == 1 ? "-" : "--") + flag.Names[i];
    if (!placeholder.empty()) names += " " + placeholder;
  }
  return names + "\t" + trimmed(usage + defaultPart);
}

std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string aligned;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].find('\t') == std::string_view::npos) {
      aligned += lines[i];
      if (++i < lines.size()) aligned += '\n';
      continue;
    }
    size_t blockEnd = i;
    size_t width = 0;
    for (; blockEnd < lines.size() && lines[blockEnd].find('\t') != std::string_view::npos; ++blockEnd)
      width = std::max(width, displayWidth(lines[blockEnd].substr(0, lines[blockEnd].find('\t'))));
    for (; i < blockEnd; ++i) {
      size_t tab = lines[i].find('\t');
      std::string_view left = lines[i].substr(0, tab);
      aligned += left;
      aligned.append(width + 2 - displayWidth(left), ' ');
      aligned += lines[i].substr(tab + 1);
      if (i + 1 < lines.size()) aligned += '\n';
    }
  }
  return aligned;
}

std::string OverviewHelp(const Level& level) {
  std::string text = "NAME:\n   " + level.Name;
  if (!level.Usage.empty()) text += " - " + level.Usage;
  text += "\n\nUSAGE:\n   " + level.Path + " ";
  if (!level.Flags.empty()) text += "[global options]";
  if (!level.Commands.empty()) text += " command [command options]";
  text += ' ';
  text += argsUsageOf(level.ArgsUsage);
  text += '\n';
  if (!level.Version.empty()) text += "\nVERSION:\n   " + level.Version + "\n";
  std::string commands = commandLines(level.Commands);
  if (!commands.empty()) text += "\nCOMMANDS:\n" + commands;
  if (!level.Flags.empty()) {
    text += "\nGLOBAL OPTIONS:\n";
    for (const Flag& flag : level.Flags) text += "   " + RenderFlag(flag) + "\n";
  }
  return AlignColumns(text);
}

std::string GroupHelp(const Level& level) {
  std::string text =
      "NAME:\n   " + level.Path + " - " + (level.Description.empty() ? level.Usage : level.Description);
  text += "\n\nUSAGE:\n   " + level.Path + " command";
  if (!level.Flags.empty()) text += " [command options]";
  text += ' ';
  text += argsUsageOf(level.ArgsUsage);
  text += "\n\nCOMMANDS:\n";
  text += commandLines(level.Commands);
  text += '\n';
  if (!level.Flags.empty()) {
    text += "OPTIONS:\n";
    for (const Flag& flag : level.Flags) text += "   " + RenderFlag(flag) + "\n";
    text += "   \n";
  } else {
    text += "\n";
  }
  return AlignColumns(text);
}

std::string CommandHelp(const Command& command, std::string_view path) {
  std::string text =
      "NAME:\n   " + std::string(path) + " - " + command.Usage + "\n\nUSAGE:\n   " + std::string(path);
  if (!command.Flags.empty()) text += " [command options]";
  text += ' ';
  text += argsUsageOf(command.ArgsUsage);
  text += '\n';
  if (!command.Description.empty()) text += "\nDESCRIPTION:\n   " + command.Description + "\n";
  if (!command.Flags.empty()) {
    text += "\nOPTIONS:\n";
    for (const Flag& flag : command.Flags) text += "   " + RenderFlag(flag) + "\n";
    text += "   \n";
  }
  return AlignColumns(text);
}

std::string VersionLine(std::string_view name, std::string_view version) {
  return std::string(name) + " version " + std::string(version) + "\n";
}

}  // namespace cmdline
