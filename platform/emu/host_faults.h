// The host calls of COPY, each through the host-fault hook of emu.h: an
// armed fault fails it (errno set, -1 returned) or, for a call that
// writes bytes, cuts it short; else the host does it.
#ifndef KORVELT_PLATFORM_EMU_HOST_FAULTS_H
#define KORVELT_PLATFORM_EMU_HOST_FAULTS_H

#include <fcntl.h>
#include <sys/types.h>

namespace emu::detail {

ssize_t copy_pwrite(int fd, const void* bytes, size_t count, off_t at);
int copy_fallocate(int fd, int mode, off_t at, off_t length);
int copy_clone(int dst, int src);
ssize_t copy_kernel_range(int src, loff_t* in, int dst, loff_t* out, size_t count);
ssize_t copy_sendfile(int dst, int src, off_t* in, size_t count);
int copy_sync_file_range(int fd, off_t at, off_t count, unsigned flags);
int copy_fdatasync(int fd);
int copy_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int copy_renameat(int from_dir, const char* from, int to_dir, const char* to);
int copy_fsync(int fd);
void reset_host_faults();

}  // namespace emu::detail

#endif
