// The screen cast portal's restore token, kept between runs: where it is
// kept, that a file that is not a token is never given back, and that
// keeping one makes its folders and replaces the file whole, mode 0600.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/wayland/restore_token.h"

namespace bf::wayland {
namespace {

constexpr const char* kToken = "0f0e0d0c-0b0a-4908-8706-050403020100";

class RestoreToken : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bf-token.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The environment variable set (or unset, for nullptr) while `f` runs.
  template <typename F>
  static auto With(const char* name, const char* value, F f) {
    const char* was = getenv(name);
    const std::string kept = was != nullptr ? was : "";
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    auto result = f();
    was != nullptr ? setenv(name, kept.c_str(), 1) : unsetenv(name);
    return result;
  }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string dir_;
};

// $XDG_STATE_HOME where it is an absolute path, else ~/.local/state.
TEST_F(RestoreToken, IsKeptInTheUsersStateFolder) {
  const auto path = [](const char* state, const char* home) {
    return With("HOME", home, [&] { return With("XDG_STATE_HOME", state, RestoreTokenPath); });
  };
  EXPECT_EQ(path("/s", "/h"), "/s/bubblefish/screen-cast-token");
  EXPECT_EQ(path(nullptr, "/h"), "/h/.local/state/bubblefish/screen-cast-token");
  EXPECT_EQ(path("relative", "/h"), "/h/.local/state/bubblefish/screen-cast-token");
  EXPECT_EQ(path("", "/h"), "/h/.local/state/bubblefish/screen-cast-token");
}

// Only a token of the portal's form is given back, with or without its
// line's end; anything else (damaged, too long, not a file, none) is none.
TEST_F(RestoreToken, OnlyATokenIsReadBack) {
  const std::string file = dir_ + "/token";
  const struct {
    std::string text;
    std::string read;
  } cases[] = {
      {std::string(kToken) + "\n", kToken},
      {kToken, kToken},
      {"0F0E0D0C-0B0A-4908-8706-050403020100\n", "0F0E0D0C-0B0A-4908-8706-050403020100"},
      {"", ""},
      {"not a token\n", ""},
      {std::string(kToken) + "0\n", ""},
      {std::string(kToken).substr(1) + "\n", ""},
      {"0f0e0d0c-0b0a-4908-8706-05040302010g\n", ""},
      {"0f0e0d0c+0b0a-4908-8706-050403020100\n", ""},
      {std::string(kToken) + "\n" + kToken + "\n", ""},
      {std::string(kToken) + std::string(10000, '\n'), ""},
  };
  for (const auto& c : cases) {
    Write(file, c.text);
    EXPECT_EQ(ReadRestoreToken(file), c.read) << c.text.substr(0, 80);
  }
  EXPECT_EQ(ReadRestoreToken(dir_ + "/none"), "");
  EXPECT_EQ(ReadRestoreToken(dir_), "") << "a folder";
  ASSERT_EQ(symlink(file.c_str(), (dir_ + "/link").c_str()), 0);
  Write(file, kToken);
  EXPECT_EQ(ReadRestoreToken(dir_ + "/link"), "") << "a link is not followed";
}

// Keeping a token makes the folders that are missing (0700), writes the
// file whole in place of the one there (0600, even over one that was not),
// and leaves nothing beside it.
TEST_F(RestoreToken, IsWrittenWholeAndPrivate) {
  const std::string file = dir_ + "/state/bubblefish/screen-cast-token";
  std::string error;
  ASSERT_TRUE(WriteRestoreToken(file, kToken, &error)) << error;
  EXPECT_EQ(ReadRestoreToken(file), kToken);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(kToken) + "\n");
  struct stat about {};
  ASSERT_EQ(stat(file.c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 07777, 0600u);
  for (const std::string& folder : {dir_ + "/state", dir_ + "/state/bubblefish"}) {
    ASSERT_EQ(stat(folder.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0700u) << folder;
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const std::string other = "11111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(WriteRestoreToken(file, other, &error)) << error;
  EXPECT_EQ(ReadRestoreToken(file), other);
  ASSERT_EQ(stat(file.c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 07777, 0600u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(dir_ + "/state/bubblefish"))
    files++;
  EXPECT_EQ(files, 1u);
}

// Where its folder cannot be made (a file is in the way), it says so.
TEST_F(RestoreToken, AFolderThatCannotBeMadeIsSaid) {
  Write(dir_ + "/state", "a file");
  std::string error;
  EXPECT_FALSE(WriteRestoreToken(dir_ + "/state/bubblefish/token", kToken, &error));
  EXPECT_NE(error.find(dir_ + "/state/bubblefish"), std::string::npos) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace bf::wayland
