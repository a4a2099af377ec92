// ~/.xscreensaver's list of hacks as --xscreensaver-add and
// --xscreensaver-remove read and change it: the entries of the `programs:`
// setting in every form the settings app and users write, and the file
// after each change, whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/xscreensaver_programs.h"

namespace bf::x11 {
namespace {

TEST(XscreensaverPrograms, EntriesAndTheProgramsTheyRun) {
  const struct {
    const char* value;
    std::vector<std::string> entries;
  } lists[] = {
      {"  bubblefish -root", {"bubblefish -root"}},
      // The settings app's layout: continued lines, `\n` between entries.
      {"\t\t\\\n\t\tmaze --root\t\t\\n\\\n- GL: \t\tsuperquadrics --root\t\\n\\\n\t\tblitspin "
       "--root\n",
       {"maze --root", "- GL: \t\tsuperquadrics --root", "blitspin --root"}},
      // An entry continued over two lines is one; empty ones are none.
      {" maze \\\n  --root \\n\\\n\\n\\\n  \"Fish\" bubblefish -root",
       {"maze   --root", "\"Fish\" bubblefish -root"}},
      {"", {}},
      // The settings app's end, `\n\` and an empty line, read to the
      // file's end.
      {"maze --root \\n\\\n", {"maze --root"}},
      {"maze --root \\n\\", {"maze --root"}},
  };
  for (const auto& l : lists) {
    EXPECT_EQ(ProgramEntries(l.value), l.entries) << l.value;
  }
  const struct {
    const char* entry;
    const char* program;
    bool enabled;
  } entries[] = {
      {"bubblefish -root", "bubblefish", true},
      {"- bubblefish -root", "bubblefish", false},
      {"-\t\t\t\tbubblefish --root", "bubblefish", false},
      {"- GL: \t\tsuperquadrics --root", "superquadrics", false},
      {"GL: bubblefish -root", "bubblefish", true},
      {"default-n: /usr/bin/bubblefish -root", "bubblefish", true},
      {"\"Under water\" /usr/libexec/xscreensaver/bubblefish -root", "bubblefish", true},
      {"- \"Fish\" GL:x -root", "GL:x", false},
      {"bubblefish-virtual /S", "bubblefish-virtual", true},
      {"\"unclosed bubblefish", "", true},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(EntryProgram(e.entry), e.program) << e.entry;
    EXPECT_EQ(EntryEnabled(e.entry), e.enabled) << e.entry;
  }
}

// A settings file as the settings app writes it, cut down.
const char kWritten[] =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:10:00\n"
    "grabDesktopImages:  False\n"
    "\n"
    "mode:\t\trandom\n"
    "selected:\t2\n"
    "\n"
    "programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
    "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
    "\t\t\t\tattraction --root\t\t\t    \\n\\\n"
    "-\t\t\t\tbubblefish -root -delay 30000\t\t    \\n\\\n"
    "\t\t\t\tblitspin --root\t\t\t\t    \\n\\\n"
    "\n"
    "\n"
    "pointerHysteresis:  10\n";

// What follows `programs:` in every changed file below; `ending` after the
// last entry (the settings app's `\n\` before the empty line that ends it).
std::string Listed(const std::vector<std::string>& entries, const std::string& ending = "\n") {
  std::string lines = "\t\t\t\t\t\t\t\t      \\\n";
  for (size_t i = 0; i < entries.size(); i++) {
    lines += (entries[i][0] == '-' ? "" : "\t\t\t\t") + entries[i] +
             (i + 1 < entries.size() ? "\t\t\t    \\n\\\n" : ending);
  }
  return lines;
}

TEST(XscreensaverPrograms, AddPutsItFirstAndSelectsItKeepingTheRest) {
  const std::string kept = "\t\t\t    \\n\\\n\n\npointerHysteresis:  10\n";
  const struct {
    std::string before;
    std::string after;  // the same as before: nothing changed
    std::string said;
  } cases[] = {
      // Its own entry, turned off, moved first and turned on with its
      // arguments; the others in their order; the rest of the file as it was.
      {kWritten,
       "# XScreenSaver Preferences File\ntimeout:\t0:10:00\ngrabDesktopImages:  True\n\n"
       "mode:\t\tone\nselected:\t0\n\nprograms:" +
           Listed({"bubblefish -root -delay 30000", "maze --root",
                   "- GL: \t\t\t\tsuperquadrics --root", "attraction --root", "blitspin --root"},
                  "") +
           kept,
       "moved 'bubblefish -root -delay 30000' from hack 4 to the first of the 5 programs, turned "
       "on, and selected it (mode one, selected 0; they were random and 2), showing the desktop "
       "(grabDesktopImages True; it was False)"},
      // The documented lines: nothing to do.
      {"mode:               one\nselected:           0\ngrabDesktopImages:  True\n"
       "programs:           bubblefish -root\n",
       "", ""},
      // No list, mode or selection: they are added, the list last; the
      // resource forms of app-defaults files count as settings.
      {"*grabDesktopImages: true\ntimeout: 0:05:00",
       "*grabDesktopImages: true\ntimeout: 0:05:00\nmode:\t\tone\nselected:\t0\nprograms:" +
           Listed({"bubblefish -root"}),
       "put 'bubblefish -root' first of the 1 programs and selected it (mode one, selected 0; "
       "they were unset and unset)"},
      // The list in one line, another hack selected, comments kept.
      {"! mine\nprograms: maze --root \\n\\\n  \"Fish\" /opt/bin/bubblefish -root\nmode: one\n"
       "selected: 0\ngrabDesktopImages: True\n",
       "! mine\nprograms:" + Listed({"\"Fish\" /opt/bin/bubblefish -root", "maze --root"}) +
           "mode: one\nselected: 0\ngrabDesktopImages: True\n",
       "moved '\"Fish\" /opt/bin/bubblefish -root' from hack 2 to the first of the 2 programs "
       "and selected it (mode one, selected 0; they were one and 0)"},
      // No file: the four lines the daemon needs.
      {"", "mode:\t\tone\nselected:\t0\ngrabDesktopImages:  True\nprograms:\tbubblefish -root\n",
       "'bubblefish -root' as the one hack (mode one, selected 0), showing the desktop "
       "(grabDesktopImages True)"},
  };
  for (const auto& c : cases) {
    const SettingsChange change = PutFirstAndSelect(c.before, "bubblefish -root", "bubblefish");
    EXPECT_EQ(change.text, c.after.empty() ? c.before : c.after) << c.before;
    EXPECT_EQ(change.said, c.said) << c.before;
    // Read back, it is first and selected, and adding again changes nothing.
    EXPECT_EQ(EntryProgram(ProgramEntries(*SettingValue(change.text, "programs"))[0]),
              "bubblefish");
    EXPECT_EQ(SettingValue(change.text, "mode"), "one");
    EXPECT_EQ(SettingValue(change.text, "selected"), "0");
    EXPECT_EQ(PutFirstAndSelect(change.text, "bubblefish -root", "bubblefish").said, "");
  }
  // The list read by its setting's value has the entries the change counted.
  EXPECT_EQ(ProgramEntries(*SettingValue(kWritten, "programs")).size(), 5u);
}

TEST(XscreensaverPrograms, RemoveTakesItOutAndKeepsTheSelectedHack) {
  const SettingsChange added = PutFirstAndSelect(kWritten, "bubblefish -root", "bubblefish");
  const struct {
    std::string before;
    std::string after;
    std::string said;
  } cases[] = {
      // Added, then taken out: the list as it was but for bubblefish, and
      // the daemon back to its default.
      {added.text,
       "# XScreenSaver Preferences File\ntimeout:\t0:10:00\ngrabDesktopImages:  True\n\n"
       "mode:\t\trandom\nselected:\t-1\n\nprograms:" +
           Listed({"maze --root", "- GL: \t\t\t\tsuperquadrics --root", "attraction --root",
                   "blitspin --root"},
                  "\t\t\t    \\n\\\n") +
           "\n\npointerHysteresis:  10\n",
       "took 'bubblefish -root -delay 30000' out of the programs (hack 1 of 5); mode random and "
       "selected -1 (they were one and 0)"},
      // Another hack selected after it: still that hack.
      {"mode: one\nselected: 2\nprograms: bubblefish -root \\n\\\n maze --root \\n\\\n pyro\n",
       "mode: one\nselected: 1\nprograms:" + Listed({"maze --root", "pyro"}),
       "took 'bubblefish -root' out of the programs (hack 1 of 3); selected 1, the same hack (it "
       "was 2)"},
      // Two of them, one selected while the mode is random.
      {"mode: random\nselected: 1\nprograms: maze \\n\\\n - bubblefish -root \\n\\\n bubblefish\n",
       "mode: random\nselected: -1\nprograms:" + Listed({"maze"}),
       "took 2 entries running bubblefish out of the programs (of 3); selected -1 (it was 1)"},
      // Alone in the list: the list is left empty.
      {"programs: bubblefish -root\n", "programs:\n",
       "took 'bubblefish -root' out of the programs (hack 1 of 1)"},
      // Not there: nothing changes.
      {"programs: maze --root\nmode: one\n", "", ""},
      {"timeout: 0:10:00\n", "", ""},
  };
  for (const auto& c : cases) {
    const SettingsChange change = TakeOut(c.before, "bubblefish");
    EXPECT_EQ(change.text, c.after.empty() ? c.before : c.after) << c.before;
    EXPECT_EQ(change.said, c.said) << c.before;
  }
}

}  // namespace
}  // namespace bf::x11
