// xscreensaver's list of hacks in ~/.xscreensaver, read and changed as text:
// the `programs:` setting, and the `mode:` and `selected:` that choose one
// of them. Every other line of the file is kept as it is.
//
// The list is one setting continued over many lines (each but the last ends
// in a backslash); its entries are separated by `\n`. An entry is
// `[-] [VISUAL:] ["NAME"] COMMAND`: a leading `-` lists a hack the user has
// turned off, VISUAL (`GL:`, `default:`, ...) is the visual it wants, NAME
// the one the settings app shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bf::x11 {

// The entries of a `programs:` value as the file has it (its continuations
// and `\n` separators included), each with the blanks around it taken off;
// empty ones are none.
std::vector<std::string> ProgramEntries(std::string_view value);

// The program an entry runs: the last part of its command's first word
// ("bubblefish" of `- GL: "Fish" /usr/bin/bubblefish -root`).
std::string_view EntryProgram(std::string_view entry);

// Whether an entry is turned on (no leading `-`).
bool EntryEnabled(std::string_view entry);

// The value of the last setting of that name ("mode" in `mode: one`,
// `*mode:` or `XScreenSaver.mode:`) with its continuations as written, or
// nothing where the text has none.
std::optional<std::string> SettingValue(std::string_view text, std::string_view name);

// A file's new text and what changed, in words for one line ("" when
// nothing did, and the text is the old one).
struct SettingsChange {
  std::string text;
  std::string said;
};

// `entry` (a command line running `program`) made the first hack of the
// list, turned on, and the one the daemon runs (`mode: one`, `selected: 0`),
// shown over the desktop (`grabDesktopImages: True`).
// An entry that already runs `program` is moved first in its place, with
// its own arguments; an empty text becomes a settings file of these four
// lines, the rest left to the daemon's defaults.
SettingsChange PutFirstAndSelect(std::string_view text, std::string_view entry,
                                 std::string_view program);

// Every entry that runs `program` taken out of the list. Where the daemon
// ran one of them alone (`mode: one`), it goes back to its default, a hack
// at random (`mode: random`, `selected: -1`); a selection after them is
// moved down with its hack.
SettingsChange TakeOut(std::string_view text, std::string_view program);

}  // namespace bf::x11
