// The screen cast portal's restore token, kept between runs so that the
// user is asked to share the screens once: a file of the user's own
// ($XDG_STATE_HOME/bubblefish/screen-cast-token, by default under
// ~/.local/state), mode 0600, written whole or not at all.
#pragma once

#include <string>

namespace bf::wayland {

// Where the token is kept; "" when the user has no home to keep it in.
std::string RestoreTokenPath();

// The token kept at `path`; "" when there is none, or what is there is not
// a token the portal would take (the portal's are UUIDs).
std::string ReadRestoreToken(const std::string& path);

// Keeps `token` at `path` in place of what was there, making its folders
// (mode 0700) where they are missing; false with `error` saying why.
bool WriteRestoreToken(const std::string& path, const std::string& token, std::string* error);

}  // namespace bf::wayland
