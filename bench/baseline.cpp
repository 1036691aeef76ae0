// The yardstick for the conversion pass: read 64 KiB blocks, drop line
// feeds with memchr, write 64 KiB blocks, stop at the first byte 26.
//
//   baseline INPUT OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

enum { block = 64 * 1024 };
char in_block[block];
char out_block[block];
size_t waiting = 0;

bool put(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    size_t part = block - waiting < count ? block - waiting : count;
    std::memcpy(out_block + waiting, bytes, part);
    waiting += part;
    bytes += part;
    count -= part;
    if (waiting == block) {
      if (write(fd, out_block, block) != block) return false;
      waiting = 0;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: baseline INPUT OUTPUT\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  for (;;) {
    ssize_t got = read(in, in_block, block);
    if (got < 0) return 1;
    if (got == 0) break;
    const char* end = in_block + got;
    const char* eot = static_cast<const char*>(std::memchr(in_block, 26, static_cast<size_t>(got)));
    if (eot) end = eot;
    const char* at = in_block;
    while (at < end) {
      const char* lf =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      const char* stop = lf ? lf : end;
      if (!put(out, at, static_cast<size_t>(stop - at))) return 1;
      at = lf ? lf + 1 : end;
    }
    if (eot) break;
  }
  if (waiting > 0 && write(out, out_block, waiting) != static_cast<ssize_t>(waiting)) return 1;
  return close(out) == 0 ? 0 : 1;
}
