// The bench's counts of the listings read, and their clock.
#include "platform/emu/listing.h"

#include <sys/stat.h>

#include <string>

#include "platform/emu/bench.h"

namespace emu {

unsigned directory_listings() { return detail::listings_read(); }

unsigned directory_listings(const std::string& host_dir) {
  struct stat st;
  if (stat(host_dir.c_str(), &st)) return 0;
  return detail::listings_of(st);
}

void set_listing_clock(timespec (*now)()) { detail::set_clock(now); }

}  // namespace emu
