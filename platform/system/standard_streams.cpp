#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace bf {

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is this one, as those below it are open.
    int got = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (got < 0) {
      got = open("/", O_PATH | O_DIRECTORY);  // no /dev/null: any descriptor holds the place
    }
    if (got != fd) {
      if (got >= 0) {
        close(got);
      }
      return false;
    }
  }
  return true;
}

}  // namespace bf
