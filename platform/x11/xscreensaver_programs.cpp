/*
 * Edits the text of an xscreensaver settings file, rewriting only the settings that have to change
 * and copying the rest as it stands. Both editing functions work alike: SettingsOf finds the
 * settings as offsets into the text, ProgramEntries splits the list of hacks, the changes are
 * gathered as Edit ranges, and Apply copies the text once with them put in. Each returns the new
 * text and a phrase saying what was done, empty where nothing had to change. The offsets and views
 * point into the text given, so it must outlive them.
 */
#include "xscreensaver_programs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "xscreensaver_settings.h"

namespace bf::x11 {
namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && Blank(s.back()))
    s.remove_suffix(1);
  return s;
}

// A setting of the file: its lines, from `begin` up to `end` (its last
// newline not included), the value from `value` on.
struct Setting {
  size_t begin = 0;
  size_t value = 0;
  size_t end = 0;
  std::string_view name;
};

// The settings of a file, in order; comments and other lines are none.
std::vector<Setting> SettingsOf(std::string_view text) {
  std::vector<Setting> settings;
  size_t at = 0;
  while (at < text.size()) {
    Setting s;
    s.begin = at;
    // A line that ends in a backslash goes on on the next.
    size_t end = text.find('\n', at);
    // A backslash just before the newline moves the end on to the next newline. A newline that is
    // the text's last character ends the setting even after a backslash, since no line follows it.
    while (end != std::string_view::npos && end > at && text[end - 1] == '\\' &&
           end + 1 < text.size())
      end = text.find('\n', end + 1);
    s.end = end == std::string_view::npos ? text.size() : end;
    at = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(s.begin, s.end - s.begin);
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '!')
      continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    // Prefixes in the manner of X resources are dropped: xscreensaver.mode and *mode both give the
    // name mode.
    std::string_view name = Trim(line.substr(0, colon));
    const size_t dot = name.find_last_of(".*");
    if (dot != std::string_view::npos)
      name.remove_prefix(dot + 1);
    // A name with a blank inside is no setting, so a line of prose that happens to hold a colon is
    // passed over.
    if (name.empty() || std::any_of(name.begin(), name.end(), Blank))
      continue;
    s.name = name;
    s.value = s.begin + colon + 1;
    settings.push_back(s);
  }
  return settings;
}

// Searches from the end, so of two settings with one name the later counts. The pointer is into
// the vector, which must stay alive and unchanged while it is used.
const Setting* Last(const std::vector<Setting>& settings, std::string_view name) {
  for (auto s = settings.rbegin(); s != settings.rend(); ++s) {
    if (s->name == name)
      return &*s;
  }
  return nullptr;
}

// The length of an entry's visual ("GL:" of "GL: maze"), or 0.
size_t VisualLength(std::string_view entry) {
  size_t n = 0;
  while (n < entry.size() &&
         (std::isalnum(static_cast<unsigned char>(entry[n])) || entry[n] == '_' || entry[n] == '-'))
    n++;
  // For "GL: maze" the scan stops at the colon with n at 2 and gives 3, the colon included. For
  // "maze -root" it stops at the blank and gives 0, as does an entry that begins with a colon.
  return n > 0 && n < entry.size() && entry[n] == ':' ? n + 1 : 0;
}

bool HasMarks(std::string_view entry) {
  return !entry.empty() && (entry[0] == '-' || VisualLength(entry) > 0);
}

// The entry turned on: its leading '-' and the blanks after it taken off.
std::string TurnedOn(std::string_view entry) {
  // The entry must come trimmed, as ProgramEntries gives it: EntryEnabled looks past leading
  // blanks, but substr(1) below takes off whatever character is first.
  if (EntryEnabled(entry))
    return std::string(entry);
  return std::string(Trim(entry.substr(1)));
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Whether a programs setting ends as the settings app ends it: its last
// entry followed by `\n\`, and the setting by the empty line after it.
bool EndsOnAnEmptyLine(std::string_view text, const Setting& programs) {
  // The setting's own last newline lies outside its range, so a list closed by an empty line ends
  // here in a backslash and a newline. TrimEnd takes off spaces and tabs only; Trim would take the
  // newline that is looked for.
  std::string_view value = TrimEnd(text.substr(programs.value, programs.end - programs.value));
  if (!value.ends_with("\\\n"))
    return false;
  value.remove_suffix(2);
  // The backslash and the n are two characters of the file here, the separator between entries,
  // not a newline.
  return TrimEnd(value).ends_with("\\n");
}

// The programs setting with these entries, as the settings app writes it:
// each on a line of its own.
std::string ProgramsLines(std::string_view head, const std::vector<std::string>& entries,
                          bool emptyLineEnds) {
  std::string lines(head);
  // An empty list leaves the bare name and colon. A continuation after them would draw the next
  // line of the file into this setting.
  if (entries.empty())
    return lines;
  lines += "\t\t\t\t\t\t\t\t      \\\n";
  for (size_t i = 0; i < entries.size(); i++) {
    lines += (HasMarks(entries[i]) ? "" : "\t\t\t\t") + entries[i];
    // The last entry gets a separator and a continuation only when emptyLineEnds is set; the
    // newline that the text still has after the setting then makes the empty line.
    if (i + 1 < entries.size() || emptyLineEnds)
      lines += "\t\t\t    \\n\\\n";
  }
  return lines;
}

// The text with settings' values replaced and whole settings put in place
// of others, in one pass over it.
struct Edit {
  size_t from;
  size_t to;
  std::string with;
};

// Offsets refer to the text as given, not as changed so far, and edits may not overlap. The sort
// is stable because several insertions may share an offset and must come out in the order they
// were pushed. An insertion has to be pushed before a replacement that starts at the same offset,
// or `at` would already be past it.
std::string Apply(std::string_view text, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.from < b.from; });
  std::string result;
  size_t at = 0;
  for (const Edit& e : edits) {
    result.append(text.substr(at, e.from - at));
    result += e.with;
    at = e.to;
  }
  result.append(text.substr(at));
  return result;
}

// The edit that gives a setting a new value, keeping its name and the
// blanks after its colon; or, where the text has no such setting, adds one
// before `before` (a line's start).
Edit NewValue(std::string_view text, const Setting* setting, std::string_view name,
              std::string_view value, size_t before) {
  if (setting == nullptr) {
    // With tab stops of eight, "mode:" and two tabs reach the same column, 16, as "selected:" and
    // one.
    std::string line = std::string(name) + ":" + (name.size() < 7 ? "\t\t" : "\t");
    return {before, before, line + std::string(value) + "\n"};
  }
  size_t from = setting->value;
  // Stops at the setting's end, so an empty value gives an empty range and the new value is simply
  // put in there.
  while (from < setting->end && (text[from] == ' ' || text[from] == '\t'))
    from++;
  return {from, setting->end, std::string(value)};
}

std::string Shown(const std::optional<std::string>& value) {
  return value ? (value->empty() ? std::string("empty") : *value) : std::string("unset");
}

}  // namespace

// Joins the continued lines first and splits at the separators afterwards. The line "maze \n\"
// followed by the line "- GL: cube" joins to "maze \n- GL: cube" and gives two entries, "maze" and
// "- GL: cube". Entries that are turned off stay in the list and keep their places; empty pieces
// are dropped and take none.
std::vector<std::string> ProgramEntries(std::string_view value) {
  std::string joined;
  for (size_t i = 0; i < value.size(); i++) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\n') {
      i++;
      continue;
    }
    joined += value[i];
  }
  // A continuation with nothing after it, as at the end of a file.
  if (!joined.empty() && joined.back() == '\\')
    joined.pop_back();
  std::vector<std::string> entries;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find("\\n", at);
    if (end == std::string::npos)
      end = joined.size();
    const std::string_view entry = Trim(std::string_view(joined).substr(at, end - at));
    if (!entry.empty())
      entries.emplace_back(entry);
    // After the last piece `end` is the size, so `at` lands beyond it and the loop ends.
    at = end + 2;
  }
  return entries;
}

bool EntryEnabled(std::string_view entry) {
  entry = Trim(entry);
  return entry.empty() || entry[0] != '-';
}

// Peels the entry from the left: the dash, the visual, a quoted name, then the command's
// directory. From - GL: "Maze" /usr/bin/maze -root it gives maze. A quote that is never closed
// gives an empty name. The result is a view into the entry.
std::string_view EntryProgram(std::string_view entry) {
  entry = Trim(entry);
  if (!entry.empty() && entry[0] == '-')
    entry = Trim(entry.substr(1));
  entry = Trim(entry.substr(VisualLength(entry)));
  if (!entry.empty() && entry[0] == '"') {
    const size_t close = entry.find('"', 1);
    entry = close == std::string_view::npos ? std::string_view{} : Trim(entry.substr(close + 1));
  }
  const size_t blank = std::find_if(entry.begin(), entry.end(), Blank) - entry.begin();
  std::string_view command = entry.substr(0, blank);
  const size_t slash = command.rfind('/');
  if (slash != std::string_view::npos)
    command.remove_prefix(slash + 1);
  return command;
}

// Gives nullopt where the setting is missing, but an empty string where it is there without a
// value. Continuations stay in the value as written.
std::optional<std::string> SettingValue(std::string_view text, std::string_view name) {
  const std::vector<Setting> settings = SettingsOf(text);
  const Setting* s = Last(settings, name);
  if (s == nullptr)
    return std::nullopt;
  // Blanks off, but not the newline of a last continued line.
  std::string_view value = TrimEnd(text.substr(s->value, s->end - s->value));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  return std::string(value);
}

SettingsChange PutFirstAndSelect(std::string_view text, std::string_view entry,
                                 std::string_view program) {
  if (Trim(text).empty()) {
    return {"mode:\t\tone\nselected:\t0\ngrabDesktopImages:  True\nprograms:\t" +
                std::string(entry) + "\n",
            "'" + std::string(entry) +
                "' as the one hack (mode one, selected 0), showing the desktop "
                "(grabDesktopImages True)"};
  }
  const std::vector<Setting> settings = SettingsOf(text);
  const Setting* programs = Last(settings, "programs");
  std::vector<std::string> entries =
      programs == nullptr
          ? std::vector<std::string>{}
          : ProgramEntries(text.substr(programs->value, programs->end - programs->value));
  // The first entry that runs the program is the one moved, with its own arguments; the entry
  // passed in is used only where there is none. Further entries of the same program stay in the
  // list.
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const std::string& e) { return EntryProgram(e) == program; });
  // Place, state and text are all taken before the erase below, which makes `found` invalid.
  const size_t place = static_cast<size_t>(found - entries.begin());
  const bool was = found != entries.end();
  const bool wasOn = was && EntryEnabled(*found);
  const std::string first = was ? TurnedOn(*found) : std::string(entry);
  if (was)
    entries.erase(found);
  entries.insert(entries.begin(), first);

  const Setting* mode = Last(settings, "mode");
  const Setting* selected = Last(settings, "selected");
  const std::optional<std::string> oldMode = SettingValue(text, "mode");
  const std::optional<std::string> oldSelected = SettingValue(text, "selected");
  const std::optional<bool> grabs = BooleanSetting(text, "grabDesktopImages");
  // Without this return the list would be laid out anew although no setting changes.
  if (was && wasOn && place == 0 && oldMode == "one" && oldSelected == "0" && grabs == true)
    return {std::string(text), ""};

  // New settings go before the list, or at the end of a file without one.
  std::string_view body = text;
  std::string ending;
  // The newline is added at the end only, so the offsets found in `text` hold in `whole` too.
  // back() has a character to read, as a blank text has returned above.
  if (programs == nullptr && text.back() != '\n')
    ending = "\n";
  const size_t before = programs != nullptr ? programs->begin : text.size() + ending.size();
  std::string whole = std::string(body) + ending;
  std::vector<Edit> edits;
  // Pushed ahead of the edit for the list, because a missing setting is inserted at the very
  // offset where the list begins.
  edits.push_back(NewValue(whole, mode, "mode", "one", before));
  edits.push_back(NewValue(whole, selected, "selected", "0", before));
  if (grabs != true) {
    edits.push_back(
        NewValue(whole, Last(settings, "grabDesktopImages"), "grabDesktopImages", "True", before));
  }
  if (programs != nullptr) {
    edits.push_back({programs->begin, programs->end,
                     ProgramsLines(whole.substr(programs->begin, programs->value - programs->begin),
                                   entries, EndsOnAnEmptyLine(whole, *programs))});
  } else {
    // A replaced list keeps the newline that follows its range; a new one has to bring its own.
    edits.push_back({before, before, ProgramsLines("programs:", entries, false) + "\n"});
  }
  std::string said;
  if (!was) {
    said = "put '" + first + "' first of the " + std::to_string(entries.size()) + " programs";
  } else if (place == 0) {
    said = "kept '" + first + "' first of the " + std::to_string(entries.size()) + " programs";
  } else {
    // Places are told counted from 1, while the selected setting counts from 0.
    said = "moved '" + first + "' from hack " + std::to_string(place + 1) +
           " to the first of the " + std::to_string(entries.size()) + " programs";
  }
  if (was && !wasOn)
    said += ", turned on,";
  said += " and selected it (mode one, selected 0; they were " + Shown(oldMode) + " and " +
          Shown(oldSelected) + ")";
  if (grabs != true)
    said += ", showing the desktop (grabDesktopImages True; it was " +
            Shown(SettingValue(text, "grabDesktopImages")) + ")";
  return {Apply(whole, std::move(edits)), said};
}

// Takes out each entry that runs the program, whether turned on or off. `gone` holds their places
// in the old list, in rising order, since the old selected value refers to that list.
SettingsChange TakeOut(std::string_view text, std::string_view program) {
  const std::vector<Setting> settings = SettingsOf(text);
  const Setting* programs = Last(settings, "programs");
  if (programs == nullptr)
    return {std::string(text), ""};
  const std::vector<std::string> entries =
      ProgramEntries(text.substr(programs->value, programs->end - programs->value));
  std::vector<std::string> kept;
  std::vector<size_t> gone;
  for (size_t i = 0; i < entries.size(); i++) {
    if (EntryProgram(entries[i]) == program) {
      gone.push_back(i);
    } else {
      kept.push_back(entries[i]);
    }
  }
  if (gone.empty())
    return {std::string(text), ""};

  std::vector<Edit> edits;
  edits.push_back({programs->begin, programs->end,
                   ProgramsLines(text.substr(programs->begin, programs->value - programs->begin),
                                 kept, EndsOnAnEmptyLine(text, *programs) && !kept.empty())});
  std::string said = "took '" + entries[gone[0]] + "' out of the programs (hack " +
                     std::to_string(gone[0] + 1) + " of " + std::to_string(entries.size()) + ")";
  if (gone.size() > 1)
    said = "took " + std::to_string(gone.size()) + " entries running " + std::string(program) +
           " out of the programs (of " + std::to_string(entries.size()) + ")";

  const Setting* mode = Last(settings, "mode");
  const Setting* selected = Last(settings, "selected");
  const std::optional<std::string> oldMode = SettingValue(text, "mode");
  const std::optional<std::string> oldSelected = SettingValue(text, "selected");
  long index = -1;
  if (oldSelected) {
    const char* end = oldSelected->data() + oldSelected->size();
    // The whole value must be a number: "3x" is set back to -1, and an empty value or one too
    // large for a long leaves index at -1. With -1 the selected setting is not touched.
    if (std::from_chars(oldSelected->data(), end, index).ptr != end)
      index = -1;
  }
  // In the edits below the setting is known to exist, as its old value was read, so NewValue
  // replaces it and does not insert at the start of the list, whose own edit is already pushed.
  if (index >= 0 && std::find(gone.begin(), gone.end(), static_cast<size_t>(index)) != gone.end()) {
    // Its hack is gone: the daemon's default, one at random.
    if (oldMode == "one") {
      edits.push_back(NewValue(text, mode, "mode", "random", programs->begin));
      said += "; mode random and selected -1 (they were one and " + *oldSelected + ")";
    } else {
      said += "; selected -1 (it was " + *oldSelected + ")";
    }
    edits.push_back(NewValue(text, selected, "selected", "-1", programs->begin));
  } else if (index >= 0) {
    // Each entry removed before the selected one moves it up by one: with places 0 and 2 gone, a
    // selected 3 becomes 1.
    const long before = std::count_if(gone.begin(), gone.end(),
                                      [&](size_t g) { return static_cast<long>(g) < index; });
    if (before > 0) {
      const std::string now = std::to_string(index - before);
      edits.push_back(NewValue(text, selected, "selected", now, programs->begin));
      said += "; selected " + now + ", the same hack (it was " + *oldSelected + ")";
    }
  }
  return {Apply(text, std::move(edits)), said};
}

}  // namespace bf::x11
