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
#include <fstream>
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

// The packages, each as Debian would split them: the desktop saver, the
// recorder that needs none of the desktop's libraries, and the site when
// this build made it. Each has its programs, its manual page and its own
// documentation folder; no file is in two of them.
struct PackageInfo {
  std::string name;
  bool native;  // built for this machine's architecture, or for all
  std::string section;
  std::vector<std::string> programs;  // in bin/
  std::vector<std::string> files;     // below the prefix, the documents left out
};

std::vector<PackageInfo> Packages() {
  std::vector<PackageInfo> packages = {
      {"bubblefish",
       true,
       "x11",
       {"bubblefish"},
       {
           "bin/bubblefish",
           "lib/systemd/user/bubblefish-idle.service",
           "libexec/xscreensaver/bubblefish",  // a link to bin/bubblefish, for MATE
           "share/applications/bubblefish-kwin-screenshot.desktop",
           "share/applications/screensavers/bubblefish.desktop",
           "share/man/man6/bubblefish.6.gz",
           "share/xscreensaver/config/bubblefish.xml",
       }},
      {"bubblefish-virtual",
       true,
       "graphics",
       {"bubblefish-virtual"},
       {"bin/bubblefish-virtual", "share/man/man1/bubblefish-virtual.1.gz"}},
  };
  if (!std::string(BF_WEB_SITE).empty()) {
    PackageInfo web = {"bubblefish-web", false, "web", {}, {}};
    for (const char* name :
         {"bubblefish.js", "bubblefish.wasm", "favicon.ico", "index.html", "page.css", "page.js"}) {
      web.files.push_back(std::string("share/bubblefish/web/") + name);
    }
    packages.push_back(web);
  }
  return packages;
}

const std::vector<PackageInfo> kPackages = Packages();

// The documents of the source tree (README.md, docs/*.md, bench/README.md),
// each with the package whose documentation folder holds it (the
// recorder's page with the recorder, the site's with the site, the rest
// with the saver) and the name it has there: compressed when larger than
// 4 KiB, as Debian's policy asks.
struct Document {
  std::string page;
  std::string package;
  std::string installed;
};

std::vector<Document> Documents(const std::string& package) {
  std::vector<std::string> pages = {"README.md", "bench/README.md"};
  for (const auto& entry : fs::directory_iterator(BF_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") {
      pages.push_back("docs/" + entry.path().filename().string());
    }
  }
  std::vector<Document> documents;
  for (const std::string& page : pages) {
    const std::string owner = page == "docs/recording.md" ? "bubblefish-virtual"
                              : page == "docs/web.md"     ? "bubblefish-web"
                                                          : "bubblefish";
    if (owner != package) {
      continue;
    }
    const bool large = fs::file_size(fs::path(BF_SOURCE_DIR) / page) > 4096;
    documents.push_back({page, owner, large ? page + ".gz" : page});
  }
  return documents;
}

// What the install rules put under a prefix for one package, in order: its
// files, and in its documentation folder the copyright, the changelog and
// its documents.
std::vector<std::string> Installed(const PackageInfo& package) {
  std::vector<std::string> files = package.files;
  const std::string docdir = "share/doc/" + package.name + "/";
  files.push_back(docdir + "changelog.gz");
  files.push_back(docdir + "copyright");
  for (const Document& d : Documents(package.name)) {
    files.push_back(docdir + d.installed);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What `cmake --install` puts under a prefix: every package's files.
std::vector<std::string> InstalledAll() {
  std::vector<std::string> files;
  for (const PackageInfo& package : kPackages) {
    const std::vector<std::string> its = Installed(package);
    files.insert(files.end(), its.begin(), its.end());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::vector<std::string> kInstalled = InstalledAll();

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
  // The installed programs answer --version, and a short run of the
  // recorder on its virtual display writes its screenshot.
  void ExpectTheProgramsRun(const fs::path& bin, const std::vector<std::string>& programs) {
    for (const std::string& program : programs) {
      const ProgramResult version = RunProgram({(bin / program).string(), "--version"}, dir_);
      EXPECT_EQ(version.status, 0) << program << ": " << version.err;
      EXPECT_EQ(version.out, std::string(program) + " " BF_VERSION "\n") << program;
    }
    if (std::find(programs.begin(), programs.end(), "bubblefish-virtual") == programs.end()) {
      return;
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
  void ExpectTheDocuments(const fs::path& docdir, const std::string& package) {
    for (const auto& [page, owner, installed] : Documents(package)) {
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

  // Each manual page of these files formats without a groff warning and
  // says what it must.
  void ExpectTheManualPages(const fs::path& prefix, const std::vector<std::string>& files) {
    if (!test::OnPath("man")) {
      ADD_FAILURE() << "man is not installed (the bootstrap script installs man-db)";
      return;
    }
    for (const auto& m : kManPages) {
      if (std::find(files.begin(), files.end(), m.page) == files.end()) {
        continue;
      }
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
  // Each package's documentation folder, README.md (compressed) with the
  // saver's.
  for (const PackageInfo& package : kPackages) {
    ExpectTheDocuments(prefix / "share/doc" / package.name, package.name);
    ExpectTheCopyright(prefix / "share/doc" / package.name / "copyright");
  }
  const std::vector<Document> saver = Documents("bubblefish");
  EXPECT_GE(saver.size(), 7u);
  EXPECT_TRUE(std::any_of(saver.begin(), saver.end(),
                          [](const Document& d) { return d.installed == "README.md.gz"; }));
  EXPECT_EQ(Documents("bubblefish-virtual").size(), 1u);
  // KWin lets the program a desktop entry names by its real path use its
  // screenshot service: the entry names the program where it went.
  const std::string entry =
      test::ReadWhole(prefix / "share/applications/bubblefish-kwin-screenshot.desktop");
  for (const std::string& line : std::vector<std::string>{
           "[Desktop Entry]\n", "\nExec=" + (prefix / "bin/bubblefish").string() + "\n",
           "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n", "\nNoDisplay=true\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  }
  // The idle service's user unit runs the program where it went.
  const std::string unit = test::ReadWhole(prefix / "lib/systemd/user/bubblefish-idle.service");
  for (const std::string& line : std::vector<std::string>{
           "[Unit]\n", "\nExecStart=" + (prefix / "bin/bubblefish").string() + " --idle-service\n",
           "\nWantedBy=graphical-session.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  ExpectTheProgramsRun(prefix / "bin", {"bubblefish", "bubblefish-virtual"});
  ExpectTheManualPages(prefix, kInstalled);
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

// The packages CPack makes, one for each package above, in a folder of the
// test's own.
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
    arch_ = arch.out.substr(0, arch.out.size() - 1);
    std::set<std::string> made_debs;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() == ".deb") {
        made_debs.insert(entry.path().filename().string());
      }
    }
    std::set<std::string> expected;
    for (const PackageInfo& package : kPackages) {
      expected.insert(Deb(package).filename().string());
    }
    ASSERT_EQ(made_debs, expected) << "the packages made";
  }
  fs::path Deb(const PackageInfo& package) const {
    return dir_ / (package.name + "_" BF_VERSION "_" + (package.native ? arch_ : "all") + ".deb");
  }
  std::string Field(const PackageInfo& package, const char* name) {
    const ProgramResult field =
        RunProgram({"dpkg-deb", "--field", Deb(package).string(), name}, dir_);
    EXPECT_EQ(field.status, 0) << package.name << " " << name << ": " << field.err;
    return field.out;
  }
  // What dpkg-shlibdeps finds that these programs need, as a Depends
  // field's value (it wants a debian/control beside them, which may be empty).
  std::string NeededBy(const fs::path& root, const std::vector<std::string>& programs) {
    fs::create_directories(root / "debian");
    std::ofstream(root / "debian/control").close();
    std::vector<std::string> args = {"env", "-C", root.string(), "dpkg-shlibdeps", "-O"};
    for (const std::string& program : programs) {
      args.push_back("usr/bin/" + program);
    }
    const ProgramResult found = RunProgram(args, dir_);
    fs::remove_all(root / "debian");
    EXPECT_EQ(found.status, 0) << found.err;
    const std::string prefix = "shlibs:Depends=";
    EXPECT_EQ(found.out.rfind(prefix, 0), 0u) << found.out;
    return found.out.rfind(prefix, 0) == 0 ? found.out.substr(prefix.size()) : found.out;
  }
  fs::path Extracted(const PackageInfo& package) {
    const fs::path root = dir_ / ("root-" + package.name);
    const ProgramResult extract =
        RunProgram({"dpkg-deb", "-x", Deb(package).string(), root.string()}, dir_);
    EXPECT_EQ(extract.status, 0) << package.name << ": " << extract.err;
    return root;
  }
  std::string arch_;
};

// Each package's fields; its Depends exactly what its own programs need,
// so that the recorder needs none of the desktop's libraries.
TEST_F(Package, HasItsControlFieldsAndComputedDependencies) {
  for (const PackageInfo& package : kPackages) {
    SCOPED_TRACE(package.name);
    EXPECT_EQ(Field(package, "Package"), package.name + "\n");
    EXPECT_EQ(Field(package, "Version"), BF_VERSION "\n");
    EXPECT_EQ(Field(package, "Architecture"), (package.native ? arch_ : "all") + "\n");
    EXPECT_EQ(Field(package, "Section"), package.section + "\n");
    EXPECT_EQ(Field(package, "Priority"), "optional\n");
    EXPECT_EQ(Field(package, "Maintainer"), "the bubblefish authors <bubblefish@example.org>\n");
    EXPECT_EQ(Field(package, "Suggests"), package.name == "bubblefish"
                                              ? "xscreensaver | xautolock | xss-lock | swayidle\n"
                                              : "\n");
    const std::string description = Field(package, "Description");
    const char* summary = package.name == "bubblefish"
                              ? "underwater screen saver in the manner of Windows 3.1\n"
                          : package.name == "bubblefish-virtual"
                              ? "underwater screen saver of Windows 3.1, recorded on a virtual "
                                "display\n"
                              : "underwater screen saver of Windows 3.1, as a web page\n";
    EXPECT_EQ(description.rfind(std::string(summary) + " bubblefish snapshots the screen", 0), 0u)
        << description;
    std::istringstream lines(description);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    const std::string depends = Field(package, "Depends");
    if (package.programs.empty()) {
      EXPECT_EQ(depends, "\n");
      continue;
    }
    EXPECT_EQ(depends, NeededBy(Extracted(package), package.programs));
    EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  }
  // The libraries each links, named with the versions they need.
  const struct {
    const char* package;
    std::vector<std::string> names, never;
  } kLinks[] = {
      {"bubblefish",
       {"libc6 (>= ", "libstdc++6 (>= ", "libx11-6", "libxext6",
        "libwayland-client0 (>= ", "libxkbcommon0 (>= ", "libfontconfig1 (>= ", "libfreetype6 (>= ",
        "libpixman-1-0 (>= ", "libsystemd0", "libpipewire-0.3-0"},
       {"libwebp", "libgif", "libimagequant", "libpng"}},
      {"bubblefish-virtual",
       {"libc6 (>= ", "libstdc++6 (>= ", "libpng16-16 (>= ", "libwebp7 (>= ", "libwebpmux3 (>= ",
        "libgif7 (>= ", "libimagequant0 (>= ", "libgomp1 (>= "},
       {"libx", "libwayland", "libfontconfig", "libfreetype", "libpixman", "libsystemd",
        "libpipewire", "libav"}},
  };
  for (const auto& l : kLinks) {
    const PackageInfo& package =
        *std::find_if(kPackages.begin(), kPackages.end(),
                      [&](const PackageInfo& p) { return p.name == l.package; });
    const std::string depends = Field(package, "Depends");
    for (const std::string& name : l.names) {
      EXPECT_NE(depends.find(name), std::string::npos) << name << " in " << depends;
    }
    for (const std::string& name : l.never) {
      EXPECT_EQ(depends.find(name), std::string::npos) << name << " in " << depends;
    }
  }
  // What an MP4 recording loads when asked for, which no linking shows;
  // only the recorder records.
  for (const PackageInfo& package : kPackages) {
    const std::string recommends = Field(package, "Recommends");
    for (const char* library : {"libavcodec", "libavformat", "libavutil"}) {
      EXPECT_EQ(recommends.find(library) != std::string::npos, package.name == "bubblefish-virtual")
          << package.name << ": " << library << " in " << recommends;
    }
  }
}

// Each package holds exactly its files under /usr, owned by root; extracted
// alone, its programs run, its manual page formats, its documentation
// folder has the copyright and its documents, and the site is the one
// this build made.
TEST_F(Package, HoldsItsFilesUnderUsrAndRunsFromThemAlone) {
  std::vector<std::string> all;
  for (const PackageInfo& package : kPackages) {
    SCOPED_TRACE(package.name);
    const ProgramResult contents =
        RunProgram({"dpkg-deb", "--contents", Deb(package).string()}, dir_);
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
    for (const std::string& f : Installed(package)) {
      expected.push_back("./usr/" + f);
    }
    EXPECT_EQ(files, expected);
    all.insert(all.end(), files.begin(), files.end());

    const fs::path root = Extracted(package);
    ExpectTheProgramsRun(root / "usr/bin", package.programs);
    ExpectTheManualPages(root / "usr", package.files);
    ExpectTheCopyright(root / "usr/share/doc" / package.name / "copyright");
    ExpectTheDocuments(root / "usr/share/doc" / package.name, package.name);
    // Stripped: no symbol table is left in the programs.
    for (const std::string& program : package.programs) {
      const ProgramResult symbols =
          RunProgram({"objdump", "-h", (root / "usr/bin" / program).string()}, dir_);
      EXPECT_EQ(symbols.status, 0) << program;
      EXPECT_EQ(symbols.out.find(".debug_info"), std::string::npos) << program;
    }
    for (const std::string& f : package.files) {
      if (f.starts_with("share/bubblefish/web/")) {
        EXPECT_EQ(test::ReadWhole(root / "usr" / f),
                  test::ReadWhole(fs::path(BF_WEB_SITE) / fs::path(f).filename()))
            << f;
      }
    }
  }
  // Together they hold what the install rules put under a prefix, each
  // file in one package only.
  std::vector<std::string> expected;
  for (const std::string& f : kInstalled) {
    expected.push_back("./usr/" + f);
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, expected);
}

// dpkg installs each package alone into an empty root of its own (its
// libraries, which that root lacks, aside), and then the others beside it,
// none of them claiming another's file.
TEST_F(Package, EachInstallsAloneAndBesideTheOthers) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "dpkg --root installs files as root";
  }
  for (const PackageInfo& package : kPackages) {
    SCOPED_TRACE(package.name);
    const fs::path root = dir_ / ("dpkg-" + package.name);
    for (const char* folder : {"info", "updates", "triggers"}) {
      fs::create_directories(root / "var/lib/dpkg" / folder);
    }
    std::ofstream(root / "var/lib/dpkg/status").close();
    const auto install = [&](const PackageInfo& p) {
      return RunProgram({"dpkg", "--root=" + root.string(), "--force-depends", "--force-not-root",
                         "-i", Deb(p).string()},
                        dir_);
    };
    const ProgramResult alone = install(package);
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    EXPECT_NE(alone.out.find("Setting up " + package.name + " (" BF_VERSION ")"), std::string::npos)
        << alone.out;
    std::vector<std::string> expected;
    for (const std::string& f : Installed(package)) {
      expected.push_back("usr/" + f);
    }
    std::vector<std::string> files = FilesBelow(root);
    std::erase_if(files, [](const std::string& f) { return f.starts_with("var/"); });
    EXPECT_EQ(files, expected);
    ExpectTheProgramsRun(root / "usr/bin", package.programs);
    if (&package == &kPackages.back()) {
      for (const PackageInfo& other : kPackages) {
        if (&other != &package) {
          const ProgramResult beside = install(other);
          EXPECT_EQ(beside.status, 0) << other.name << ": " << beside.out << beside.err;
        }
      }
    }
  }
}

TEST_F(Package, LintianFindsNoErrors) {
  if (!test::OnPath("lintian")) {
    GTEST_SKIP() << "lintian is not installed (the bootstrap script's test command installs it)";
  }
  for (const PackageInfo& package : kPackages) {
    const ProgramResult lint = RunProgram({"lintian", Deb(package).string()}, dir_);
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
    EXPECT_EQ(lint.status, 0) << package.name << ": " << lint.out << lint.err;
    // Warnings kept are listed in docs/install.md; none is expected today.
    EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
  }
}

}  // namespace
}  // namespace bf
