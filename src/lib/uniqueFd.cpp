#include "lib/uniqueFd.h"

#include <unistd.h>

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}
