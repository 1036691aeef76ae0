// The listing cache: look-ups in a host directory by short name, by a
// test of short names, and by host name.  Each entry found is shown: its
// short name leads to it until the machine is reset(), whatever is made
// beside it.
#ifndef KORVELT_PLATFORM_EMU_LISTING_H
#define KORVELT_PLATFORM_EMU_LISTING_H

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos_errors.h"

namespace emu::detail {

struct dir_entry {
  std::string host;
  std::string short_name;
};
// none, file_not_found (no such entry) or the error (3, 5) that keeps the directory from
// being read.
dos_error entry_named(const std::string& host_dir, const std::string& short_name, dir_entry* out);
dos_error entries_where(const std::string& host_dir,
                        const std::function<bool(const std::string&)>& wanted,
                        std::vector<dir_entry>* out);
// "" when host_dir has no such entry.
std::string short_name_of(const std::string& host_dir, const std::string& host_name);
// Every creation, deletion or rename that the emulated PC makes in a host
// directory tells it here, so that no kept listing of the directory
// outlives the change.
void entry_changed(const std::string& host_path);
// Whether entry_named found this entry for the run, and then whether it
// was a directory when it was found.
bool kept_directory(const std::string& host_dir, const std::string& short_name, bool* is_dir);
// The names found for the run forgotten, as a new run starts.
void forget_run_names();
// How many directory listings have been read from the host since reset().
unsigned listings_read();
// Those of the directory that st describes.
unsigned listings_of(const struct stat& st);
// The present for the listings' clock rule (null: the host's clock).
void set_clock(timespec (*now)());
// Every listing and name shown forgotten, the counts at 0, the host's
// clock back.
void forget_listings();

}  // namespace emu::detail

#endif
