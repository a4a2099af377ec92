// Installing: `cmake --install` into a prefix of a test's own, and the
// Debian package that CPack makes from the same rules, each checked file by
// file and then run from where it was put.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::RunProgram;

const std::string kVersionLine = "bubblefish " BF_VERSION "\n";

// The documents of the source tree (README.md, docs/*.md, bench/README.md),
// each with the name it is installed under in the documentation folder:
// compressed when larger than 4 KiB, as Debian's policy asks.
std::vector<std::pair<std::string, std::string>> Documents() {
  std::vector<std::string> pages = {"README.md", "bench/README.md"};
  for (const auto& entry : fs::directory_iterator(BF_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") {
      pages.push_back("docs/" + entry.path().filename().string());
    }
  }
  std::vector<std::pair<std::string, std::string>> documents;
  for (const std::string& page : pages) {
    const bool large = fs::file_size(fs::path(BF_SOURCE_DIR) / page) > 4096;
    documents.emplace_back(page, large ? page + ".gz" : page);
  }
  return documents;
}

// What the install rules put under a prefix, in order; the web site when
// this build made it.
std::vector<std::string> Installed() {
  std::vector<std::string> files = {
      "bin/bubblefish",
      "bin/bubblefish-virtual",
      "libexec/xscreensaver/bubblefish",  // a link to bin/bubblefish, for MATE
      "share/applications/bubblefish-kwin-screenshot.desktop",
      "share/applications/screensavers/bubblefish.desktop",
      "share/doc/bubblefish/changelog.gz",
      "share/doc/bubblefish/copyright",
      "share/man/man1/bubblefish-virtual.1.gz",
      "share/man/man6/bubblefish.6.gz",
      "share/xscreensaver/config/bubblefish.xml",
  };
  for (const auto& [page, installed] : Documents()) {
    files.push_back("share/doc/bubblefish/" + installed);
  }
  if (!std::string(BF_WEB_SITE).empty()) {
    for (const char* name :
         {"bubblefish.js", "bubblefish.wasm", "index.html", "page.css", "page.js"}) {
      files.push_back(std::string("share/bubblefish/web/") + name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::vector<std::string> kInstalled = Installed();

// What each manual page must say: its sections, and the facts a reader
// looks for there.
const struct {
  const char* page;
  std::vector<std::string> says;
} kManPages[] = {
    {"share/man/man6/bubblefish.6.gz",
     {"SYNOPSIS",
      "OPTIONS",
      "--help",
      "--version",
      "THE SAVER'S COMMAND LINE",
      "EXIT STATUS",
      "ENVIRONMENT",
      "BUBBLEFISH_FPS",
      "FILES",
      "EXAMPLES",
      "xautolock -time 10 -notify 300",
      "-notifier 'bubblefish /S & echo $! >\"$XDG_RUNTIME_DIR/bubblefish.pid\"'",
      "-locker 'pkill -F \"$XDG_RUNTIME_DIR/bubblefish.pid\" -x bubblefish; i3lock -n'",
      "xss-lock -n 'bubblefish /S' -- i3lock -n",
      "timeout 300 'bubblefish /S & echo $! >\"$XDG_RUNTIME_DIR/bubblefish.pid\"'",
      "resume 'pkill -F \"$XDG_RUNTIME_DIR/bubblefish.pid\" -x bubblefish'",
      "--xscreensaver-add",
      "--xscreensaver-remove",
      "xset s",
      "bubblefish-virtual --record",
      "exactly one button held",
      "does not stop it",
      "does not lock the screen",
      "-root",
      "-window-id",
      "XSCREENSAVER_WINDOW",
      "xscreensaver-getimage",
      "xset dpms 0 0 900"}},
    {"share/man/man1/bubblefish-virtual.1.gz",
     {"SYNOPSIS",
      "OPTIONS",
      "--size",
      "--desktop",
      "--seconds",
      "--input",
      "--fps",
      "--record",
      "--record-rate",
      "--trace",
      "--trace-limit",
      "--screenshot",
      "--fail",
      "-h, --help",
      "--version",
      "THE SAVER'S COMMAND LINE",
      "EXIT STATUS",
      "ENVIRONMENT",
      "BUBBLEFISH_FPS",
      "FILES",
      "EXAMPLES",
      "--record bubblefish.webp",
      "exactly one button held",
      "does not stop it"}},
};

// Runs a tool on this build's tree, one at a time however many tests run
// at once: every cpack first builds the tree (its preinstall target makes
// all, the cross-built saver and the web site included), and two makes of
// one tree at once trip over each other; every install rewrites the tree's
// install manifest.
ProgramResult OnTheBuildTree(const std::vector<std::string>& args, const fs::path& dir) {
  const int lock = open(BF_BUILD_DIR "/.tests-build-tree.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(lock, 0) << "the build tree's lock";
  EXPECT_EQ(lock < 0 ? 0 : flock(lock, LOCK_EX), 0);
  ProgramResult result = RunProgram(args, dir, {}, 600000);
  if (lock >= 0)
    close(lock);
  return result;
}

class InstalledFiles : public test::TemporaryFolderTest {
 protected:
  // The installed programs answer --version, and a short run on the virtual
  // display writes its screenshot.
  void ExpectTheProgramsRun(const fs::path& bin) {
    for (const char* program : {"bubblefish", "bubblefish-virtual"}) {
      const ProgramResult version = RunProgram({(bin / program).string(), "--version"}, dir_);
      EXPECT_EQ(version.status, 0) << program << ": " << version.err;
      EXPECT_EQ(version.out, kVersionLine) << program;
    }
    const fs::path shot = dir_ / "shot.png";
    const ProgramResult run = RunProgram({(bin / "bubblefish-virtual").string(), "--size=64x48",
                                          "--seconds", "0.5", "--screenshot", shot.string(), "/S"},
                                         dir_);
    EXPECT_EQ(run.status, 18) << run.err;
    EXPECT_EQ(test::ReadWhole(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
    fs::remove(shot);
  }

  // Each document is its page of the source tree, a compressed one as
  // `gzip -9n` makes it: no name and no time in its header, so that every
  // build gives the same bytes.
  void ExpectTheDocuments(const fs::path& docdir) {
    const std::vector<std::pair<std::string, std::string>> documents = Documents();
    EXPECT_GE(documents.size(), 8u);
    EXPECT_NE(std::find(documents.begin(), documents.end(),
                        std::pair<std::string, std::string>{"README.md", "README.md.gz"}),
              documents.end());
    for (const auto& [page, installed] : documents) {
      const std::string source = test::ReadWhole(fs::path(BF_SOURCE_DIR) / page);
      if (page == installed) {
        EXPECT_EQ(test::ReadWhole(docdir / installed), source) << installed;
        continue;
      }
      const std::string gz = test::ReadWhole(docdir / installed);
      ASSERT_GE(gz.size(), 10u) << installed;
      EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08") << installed;
      EXPECT_EQ(gz[3] & 0x08, 0) << installed << " carries no file name";
      EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << installed << " carries no time";
      EXPECT_EQ(gz[8], '\x02') << installed << " is compressed at gzip's best";
      const ProgramResult shown = RunProgram({"gzip", "-dc", (docdir / installed).string()}, dir_);
      EXPECT_EQ(shown.status, 0) << installed << ": " << shown.err;
      EXPECT_EQ(shown.out, source) << installed;
    }
  }

  // Each manual page formats without a groff warning and says what it must.
  void ExpectTheManualPages(const fs::path& prefix) {
    if (!test::OnPath("man")) {
      ADD_FAILURE() << "man is not installed (the bootstrap script installs man-db)";
      return;
    }
    for (const auto& m : kManPages) {
      const ProgramResult shown =
          RunProgram({"man", "--warnings", "-l", (prefix / m.page).string()}, dir_,
                     {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", ""}});
      EXPECT_EQ(shown.status, 0) << m.page;
      EXPECT_EQ(shown.err, "") << m.page;
      // Without the overstrikes of bold and underline, and each run of
      // blanks (a justified line's, or a line's end) one space.
      std::string text;
      for (char c : shown.out) {
        if (c == '\b') {
          if (!text.empty())
            text.pop_back();
          continue;
        }
        if (c == ' ' || c == '\n') {
          if (!text.empty() && text.back() == ' ')
            continue;
          c = ' ';
        }
        text += c;
      }
      for (const std::string& fact : m.says) {
        EXPECT_NE(text.find(fact), std::string::npos) << m.page << " says " << fact;
      }
    }
  }

  // The copyright file is the licence in Debian's machine-readable form.
  static void ExpectTheCopyright(const fs::path& file) {
    const std::string copyright = test::ReadWhole(file);
    EXPECT_EQ(copyright.rfind(
                  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                  "Upstream-Name: bubblefish\n",
                  0),
              0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: "), std::string::npos);
    EXPECT_NE(copyright.find(" the bubblefish authors\nLicense: Expat\n Permission is hereby"),
              std::string::npos)
        << copyright;
    // Every line of the licence's terms, indented one blank; blank lines
    // become " .".
    const std::string license = test::ReadWhole(BF_SOURCE_DIR "/LICENSE");
    std::istringstream lines(license.substr(license.find("Permission is hereby")));
    std::string expected;
    for (std::string line; std::getline(lines, line);) {
      expected += line.empty() ? " .\n" : " " + line + "\n";
    }
    EXPECT_EQ(copyright.substr(copyright.find(" Permission is hereby")), expected);
  }
};

using Install = InstalledFiles;

TEST_F(Install, PutsTheProgramsManualPagesAndDocsUnderThePrefixAndTheyRun) {
  const fs::path prefix = dir_ / "prefix";
  const ProgramResult install =
      OnTheBuildTree({BF_CMAKE, "--install", BF_BUILD_DIR, "--prefix", prefix.string()}, dir_);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(FilesBelow(prefix), kInstalled);
  EXPECT_EQ(fs::read_symlink(prefix / "libexec/xscreensaver/bubblefish"), "../../bin/bubblefish");
  for (const char* program : {"bin/bubblefish", "bin/bubblefish-virtual"}) {
    EXPECT_EQ(fs::status(prefix / program).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec)
        << program;
  }
  ExpectTheDocuments(prefix / "share/doc/bubblefish");
  // KWin lets the program a desktop entry names by its real path use its
  // screenshot service: the entry names the program where it went.
  const std::string entry =
      test::ReadWhole(prefix / "share/applications/bubblefish-kwin-screenshot.desktop");
  for (const std::string& line : std::vector<std::string>{
           "[Desktop Entry]\n", "\nExec=" + (prefix / "bin/bubblefish").string() + "\n",
           "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n", "\nNoDisplay=true\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
  ExpectTheCopyright(prefix / "share/doc/bubblefish/copyright");
  ExpectTheProgramsRun(prefix / "bin");
  ExpectTheManualPages(prefix);
  // man finds each page by its name under the prefix.
  if (test::OnPath("man")) {
    for (const auto& [name, page] :
         {std::pair{"bubblefish", "man6/bubblefish.6.gz"},
          std::pair{"bubblefish-virtual", "man1/bubblefish-virtual.1.gz"}}) {
      const ProgramResult where =
          RunProgram({"man", "--manpath", (prefix / "share/man").string(), "-w", name}, dir_);
      EXPECT_EQ(where.out, (prefix / "share/man" / page).string() + "\n") << name;
    }
  }
}

// The files for xscreensaver go where Debian's own hacks have theirs (as
// dpkg lists them, where xscreensaver-data is installed), and start the
// saver as a hack.
TEST_F(Install, TheFilesForXscreensaverGoWhereDebiansHacksHaveTheirs) {
  const fs::path prefix = dir_ / "usr";
  const ProgramResult install =
      OnTheBuildTree({BF_CMAKE, "--install", BF_BUILD_DIR, "--prefix", prefix.string()}, dir_);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string xml = test::ReadWhole(prefix / "share/xscreensaver/config/bubblefish.xml");
  for (const char* says :
       {"<screensaver name=\"bubblefish\" _label=\"Bubblefish\">", "<command arg=\"-root\"/>",
        "<_description>", "bubblefish /S", "exactly\none button held", "</screensaver>",
        // The speed as the hacks offer theirs: the time a frame takes, 20
        // frames a second by default.
        "<number id=\"delay\" type=\"slider\" arg=\"-delay %\"", "default=\"50000\"",
        "convert=\"invert\""}) {
    EXPECT_NE(xml.find(says), std::string::npos) << says;
  }
  if (test::OnPath("xmllint")) {
    const ProgramResult lint = RunProgram(
        {"xmllint", "--noout", (prefix / "share/xscreensaver/config/bubblefish.xml").string()},
        dir_);
    EXPECT_EQ(lint.status, 0) << lint.err;
  }
  const std::string desktop =
      test::ReadWhole(prefix / "share/applications/screensavers/bubblefish.desktop");
  for (const char* line : {"[Desktop Entry]\n", "\nExec=bubblefish -root\n",
                           "\nCategories=Screensaver;\n", "\nType=Application\n",
                           // as Debian's hacks: in no other desktop's menus
                           "\nOnlyShowIn=MATE;\n"}) {
    EXPECT_NE(desktop.find(line), std::string::npos) << line;
  }
  const ProgramResult listed = RunProgram({"dpkg", "-L", "xscreensaver-data"}, dir_);
  if (listed.status != 0) {
    GTEST_SKIP() << "xscreensaver-data is not installed, so where it puts its files is not known "
                    "here (the bootstrap script's test command installs it)";
  }
  for (const auto& [ours, suffix] :
       {std::pair{"/usr/share/xscreensaver/config/", ".xml"},
        std::pair{"/usr/share/applications/screensavers/", ".desktop"}}) {
    bool theirs = false;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      theirs = theirs || (line.starts_with(ours) && line.ends_with(suffix));
    }
    EXPECT_TRUE(theirs) << "xscreensaver-data has no " << suffix << " file in " << ours;
  }
}

class Package : public InstalledFiles {
 protected:
  void SetUp() override {
    InstalledFiles::SetUp();
    if (!test::OnPath("dpkg-deb") || !test::OnPath("dpkg-shlibdeps")) {
      GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is missing (Debian's dpkg-dev has them)";
    }
    const ProgramResult made = OnTheBuildTree(
        {BF_CPACK, "--config", BF_BUILD_DIR "/CPackConfig.cmake", "-B", dir_.string()}, dir_);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const ProgramResult arch = RunProgram({"dpkg", "--print-architecture"}, dir_);
    ASSERT_EQ(arch.status, 0);
    deb_ = dir_ / ("bubblefish_" BF_VERSION "_" + arch.out.substr(0, arch.out.size() - 1) + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb_)) << deb_ << " is made";
  }
  std::string Field(const char* name) {
    const ProgramResult field = RunProgram({"dpkg-deb", "--field", deb_.string(), name}, dir_);
    EXPECT_EQ(field.status, 0) << name << ": " << field.err;
    return field.out;
  }
  fs::path deb_;
};

TEST_F(Package, HasItsControlFieldsAndComputedDependencies) {
  EXPECT_EQ(Field("Package"), "bubblefish\n");
  EXPECT_EQ(Field("Version"), BF_VERSION "\n");
  EXPECT_EQ(Field("Section"), "x11\n");
  EXPECT_EQ(Field("Priority"), "optional\n");
  EXPECT_EQ(Field("Maintainer"), "the bubblefish authors <bubblefish@example.org>\n");
  EXPECT_EQ(Field("Suggests"), "xscreensaver | xautolock | xss-lock | swayidle\n");
  const std::string description = Field("Description");
  EXPECT_EQ(description.rfind("underwater screen saver in the manner of Windows 3.1\n "
                              "bubblefish snapshots the screen",
                              0),
            0u)
      << description;
  std::istringstream lines(description);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  // The libraries the programs link, each named once, found by
  // dpkg-shlibdeps with the versions they need.
  const std::string depends = Field("Depends");
  for (const char* library :
       {"libc6 (>= ", "libstdc++6 (>= ", "libpng16-16 (>= ", "libwebp7 (>= ", "libwebpmux3 (>= ",
        "libx11-6", "libxext6", "libsystemd0", "libpipewire-0.3-0"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  // What an MP4 recording loads when asked for, which no linking shows.
  const std::string recommends = Field("Recommends");
  for (const char* library : {"libavcodec", "libavformat", "libavutil"}) {
    EXPECT_NE(recommends.find(library), std::string::npos) << library << " in " << recommends;
  }
}

TEST_F(Package, HoldsTheInstalledTreeUnderUsrAndRunsFromIt) {
  const ProgramResult contents = RunProgram({"dpkg-deb", "--contents", deb_.string()}, dir_);
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::vector<std::string> files;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << path;
    if (mode[0] == 'l') {
      files.push_back(path);
      std::string arrow, target;
      fields >> arrow >> target;
      EXPECT_EQ(path + " " + arrow + " " + target,
                "./usr/libexec/xscreensaver/bubblefish -> ../../bin/bubblefish");
    } else if (mode[0] != 'd') {
      files.push_back(path);
      EXPECT_EQ(mode, path.find("/bin/") != std::string::npos ? "-rwxr-xr-x" : "-rw-r--r--")
          << path;
    }
  }
  std::vector<std::string> expected;
  for (const std::string& f : kInstalled) {
    expected.push_back("./usr/" + f);
  }
  EXPECT_EQ(files, expected);

  const fs::path root = dir_ / "root";
  const ProgramResult extract = RunProgram({"dpkg-deb", "-x", deb_.string(), root.string()}, dir_);
  ASSERT_EQ(extract.status, 0) << extract.err;
  ExpectTheProgramsRun(root / "usr/bin");
  ExpectTheManualPages(root / "usr");
  ExpectTheCopyright(root / "usr/share/doc/bubblefish/copyright");
  ExpectTheDocuments(root / "usr/share/doc/bubblefish");
  // Stripped: no symbol table is left in the programs.
  const ProgramResult symbols =
      RunProgram({"objdump", "-h", (root / "usr/bin/bubblefish").string()}, dir_);
  EXPECT_EQ(symbols.out.find(".debug_info"), std::string::npos);
}

TEST_F(Package, LintianFindsNoErrors) {
  if (!test::OnPath("lintian")) {
    GTEST_SKIP() << "lintian is not installed (the bootstrap script's test command installs it)";
  }
  const ProgramResult lint = RunProgram({"lintian", deb_.string()}, dir_);
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  // Warnings kept are listed in docs/install.md; none is expected today.
  EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
}

}  // namespace
}  // namespace bf
