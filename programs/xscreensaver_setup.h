// `bubblefish --xscreensaver-add` and `--xscreensaver-remove`: bubblefish
// made the hack xscreensaver runs, or taken out of its list again, in the
// user's ~/.xscreensaver.
#pragma once

#include <ostream>
#include <string>

namespace bf {

enum class XscreensaverChange { kAdd, kRemove };

// The user's settings file: $HOME/.xscreensaver (HOME unset or empty: the
// home directory of the passwd entry).
std::string XscreensaverSettingsPath();

// Changes the file at `path`: with kAdd, bubblefish (`bubblefish -root`)
// first in its programs and selected, a new file where there is none; with
// kRemove, every bubblefish entry taken out. The file is written whole, its
// old text first kept beside it as PATH.bak. One line on `out` says what
// changed (or that nothing had to), or one on `err` why it could not be;
// the exit status (0, or kExitBadUsage).
int ChangeXscreensaverSettings(XscreensaverChange change, const std::string& path,
                               std::ostream& out, std::ostream& err);

}  // namespace bf
