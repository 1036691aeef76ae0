// FAT disk images for the real DOS machines, made and read with mtools
// without mounting anything: a FAT16 hard disk with one partition (drive
// C:) and diskettes.  A tree of a DOS drive is every entry by its path
// (directories end in "/"), with its bytes and its attribute letters.
#ifndef KORVELT_TESTS_FREEDOS_FAT_IMAGE_H
#define KORVELT_TESTS_FREEDOS_FAT_IMAGE_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fat_image {

struct entry {
  std::string bytes;
  std::string attributes;  // of "RHSA", in that order: read-only, hidden, system, archive
  bool operator==(const entry& other) const {
    return bytes == other.bytes && attributes == other.attributes;
  }
};
using tree = std::map<std::string, entry>;

inline void PrintTo(const entry& e, std::ostream* os) {
  *os << "[" << e.attributes << "] ";
  if (e.bytes.size() > 120) {
    *os << e.bytes.size() << " bytes";
    return;
  }
  *os << '"';
  for (char c : e.bytes) {
    if (c == '\r')
      *os << "\\r";
    else if (c == '\n')
      *os << "\\n";
    else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      *os << "\\x"
          << "0123456789abcdef"[(c >> 4) & 15] << "0123456789abcdef"[c & 15];
    else
      *os << c;
  }
  *os << '"';
}

// An image as mtools names it: the file, and the partition's offset.
struct image {
  std::filesystem::path file;
  unsigned long offset = 0;  // bytes before the FAT volume
  std::string spec() const {
    return offset ? file.string() + "@@" + std::to_string(offset) : file.string();
  }
};

// Runs an mtools command (argv[0] one of its programs); what it printed,
// its complaints too unless only the output counts (a file's bytes).  ok
// is false when it did not end with status 0.
inline std::string mtools(const std::vector<std::string>& argv, bool* ok,
                          bool output_only = false) {
  int out[2];
  if (pipe(out) != 0) {
    *ok = false;
    return "";
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (output_only) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    } else {
      dup2(out[1], 2);
    }
    close(out[0]);
    close(out[1]);
    // 8.3 names only, and no questions about a name already there.
    setenv("MTOOLS_NO_VFAT", "1", 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return text;
}

// The same, where a failure is the caller's to report: "" on success,
// else the command and what it said.
inline std::string mtools_failure(const std::vector<std::string>& argv) {
  bool ok = false;
  std::string said = mtools(argv, &ok);
  if (ok) return "";
  std::string command;
  for (const std::string& a : argv) command += a + " ";
  return command + ": " + said;
}

// A hard disk of cylinders x 16 heads x 63 sectors with one FAT16
// partition from sector 63 on (type 04h, below 32 MB); its volume.
inline image hard_disk(const std::filesystem::path& file, unsigned cylinders, std::string* error) {
  const unsigned heads = 16, sectors = 63;
  const unsigned total = cylinders * heads * sectors, first = sectors;
  const unsigned count = total - first;
  // The partition table's one entry, at 1BEh.
  std::string mbr(512, '\0');
  auto put = [&mbr](size_t at, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      mbr[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  const unsigned last_cylinder = cylinders - 1;
  put(0x1BE, 0x80, 1);                                 // active
  put(0x1BF, 0x000101, 3);                             // starts at head 1, sector 1, cylinder 0
  put(0x1C2, 0x04, 1);                                 // FAT16 below 32 MB
  put(0x1C3, heads - 1, 1);                            // ends at the last head,
  put(0x1C4, sectors | (last_cylinder >> 8) << 6, 1);  // sector and cylinder
  put(0x1C5, last_cylinder & 0xFF, 1);
  put(0x1C6, first, 4);
  put(0x1CA, count, 4);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << mbr;
  }
  std::filesystem::resize_file(file, static_cast<uintmax_t>(total) * 512);
  image disk{file, static_cast<unsigned long>(first) * 512};
  // Two sectors a cluster: some 10,000 clusters, which makes it FAT16.
  *error = mtools_failure({"mformat", "-i", disk.spec(), "-T", std::to_string(count), "-h",
                           std::to_string(heads), "-s", std::to_string(sectors), "-H",
                           std::to_string(first), "-c", "2", "-v", "KORVELT", "::"});
  return disk;
}

// An empty diskette of kilobytes (360, 720, 1440).
inline image diskette(const std::filesystem::path& file, unsigned kilobytes, std::string* error) {
  std::filesystem::remove(file);
  image disk{file, 0};
  *error =
      mtools_failure({"mformat", "-C", "-i", disk.spec(), "-f", std::to_string(kilobytes), "::"});
  return disk;
}

// Puts the host tree under from onto the image's root, keeping its
// names, then clears the archive attribute everywhere, so that every
// archive bit found later was set by the machine.
inline std::string fill(const image& disk, const std::filesystem::path& from) {
  std::vector<std::string> copy = {"mcopy", "-s", "-Q", "-o", "-i", disk.spec()};
  for (const auto& e : std::filesystem::directory_iterator(from)) copy.push_back(e.path().string());
  copy.push_back("::/");
  if (std::string failed = mtools_failure(copy); !failed.empty()) return failed;
  return mtools_failure({"mattrib", "-i", disk.spec(), "-/", "-a", "::/"});
}

// Sets attribute letters (of "RHSA") on one DOS path.
inline std::string set_attributes(const image& disk, const std::string& path,
                                  const std::string& letters) {
  std::vector<std::string> argv = {"mattrib", "-i", disk.spec()};
  for (char c : letters) argv.push_back(std::string("+") + static_cast<char>(c - 'A' + 'a'));
  argv.push_back("::/" + path);
  return mtools_failure(argv);
}

inline std::string put_file(const image& disk, const std::filesystem::path& host,
                            const std::string& path) {
  return mtools_failure({"mcopy", "-o", "-i", disk.spec(), host.string(), "::/" + path});
}

// Every entry of the image, hidden and system ones too.
inline tree read_tree(const image& disk, std::string* error) {
  tree all;
  bool ok = false;
  std::string listing = mtools({"mdir", "-/", "-a", "-b", "-i", disk.spec(), "::/"}, &ok);
  if (!ok) {
    *error = "mdir: " + listing;
    return all;
  }
  std::string attributes = mtools({"mattrib", "-/", "-i", disk.spec(), "::/"}, &ok);
  if (!ok) {
    *error = "mattrib: " + attributes;
    return all;
  }
  std::map<std::string, std::string> letters;
  size_t at = 0;
  while (at < attributes.size()) {
    size_t end = attributes.find('\n', at);
    if (end == std::string::npos) end = attributes.size();
    std::string line = attributes.substr(at, end - at);
    at = end + 1;
    size_t name = line.find("::/");
    if (name == std::string::npos) continue;
    std::string flags;
    for (char c : std::string("RHSA"))
      if (line.substr(0, name).find(c) != std::string::npos) flags += c;
    letters[line.substr(name + 3)] = flags;
  }
  at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (line.rfind("::/", 0) != 0) continue;
    std::string path = line.substr(3);
    if (path.empty()) continue;
    if (path.back() == '/') {
      all[path] = {"", letters[path.substr(0, path.size() - 1)]};
      continue;
    }
    std::string bytes = mtools({"mtype", "-i", disk.spec(), "::/" + path}, &ok, true);
    if (!ok) {
      *error = "mtype " + path + ": " + bytes;
      return all;
    }
    all[path] = {bytes, letters[path]};
  }
  return all;
}

}  // namespace fat_image

#endif
