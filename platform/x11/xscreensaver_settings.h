// What a hack needs to know of xscreensaver's settings, read as xscreensaver
// reads them: the user's ~/.xscreensaver first, then the system's
// app-defaults file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bf::x11 {

// The value of a boolean setting in the text of a settings file
// ("name: True" in ~/.xscreensaver, "*name: False" in app-defaults; case
// ignored; True/False, Yes/No, On/Off, 1/0), or nothing where the file does
// not set it or sets it to something else.
std::optional<bool> BooleanSetting(std::string_view text, std::string_view name);

// Whether the user lets hacks take snapshots of the desktop
// (grabDesktopImages), from the text of the two files (either may be empty);
// not allowed where neither says.
bool DesktopGrabsAllowed(std::string_view userFile, std::string_view appDefaults);

// The text of a file, at most `limit` bytes of it ("" if it cannot be read).
std::string ReadSettingsFile(const std::string& path, size_t limit = 1 << 20);

}  // namespace bf::x11
