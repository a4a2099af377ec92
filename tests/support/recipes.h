// The recipes of the pages, read as a user copies them: the tests run them
// as written.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace bf::test {

// The command of a page's code block that starts with `first`, its
// continued lines joined (each backslash and line end, and the indent after
// them, one blank); "" where the page has none.
inline std::string RecipeOf(const std::string& page, const std::string& first) {
  std::ifstream in(std::string(BF_SOURCE_DIR) + "/" + page);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t from = text.find("\n" + first);
  if (from == std::string::npos)
    return "";
  std::string recipe;
  for (size_t at = from + 1;;) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    const bool continued = line.ends_with("\\");
    if (continued)
      line.pop_back();
    const size_t indent = recipe.empty() ? 0 : line.find_first_not_of(' ');
    recipe += line.substr(indent == std::string::npos ? line.size() : indent);
    if (!continued || end == std::string::npos)
      break;
    at = end + 1;
  }
  return recipe;
}

// The text with the first `from` in it replaced.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The single-quoted argument after `option` ("-locker '...'"), as the shell
// hands it on; "" where there is none.
inline std::string QuotedAfter(const std::string& recipe, const std::string& option) {
  const size_t at = recipe.find(option + " '");
  if (at == std::string::npos)
    return "";
  const size_t from = at + option.size() + 2;
  const size_t end = recipe.find('\'', from);
  return end == std::string::npos ? "" : recipe.substr(from, end - from);
}

}  // namespace bf::test
