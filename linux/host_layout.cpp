// The korvelt program's drives for one run.  A Linux user names files by
// host paths of any length, case and byte; the DOS program can hold only
// 8.3 names, a current directory of 63 characters, a tail of 126 bytes and
// script lines of 127.  Each host path becomes the DOS name that the
// emulated DOS itself shows for that entry (its short names), on a drive
// whose root is near enough to the file for the name to fit.
#include "linux/host_layout.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "linux/host.h"
#include "platform/emu/emu.h"
#include "tool/scripts.h"

namespace front {

namespace {

enum : size_t {
  directory_max = 63,  // what 47h can give, without drive and first backslash
};

// A directory's path with no "//", "." or ".." and no final "/", as the
// drives' roots have it.
std::string plain_path(const std::string& path) {
  std::vector<std::string> parts;
  for (const std::string& part : path_parts(path)) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string real_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string s = r;
  free(r);
  return s;
}

// The name DOS shows for a host entry; for one that does not exist, its
// own name when that is already 8.3.  "" when DOS has none for it.
std::string dos_name_of(const std::string& dir, const std::string& name) {
  std::string shown = emu::short_name_of(dir, name);
  return shown.empty() ? emu::plain_dos_name(name) : shown;
}

// The DOS form of host path `path` below drive root `root`, without drive
// or first backslash: "SUB\DIR".  False when path is not below root or a
// component has no DOS name.
bool dos_below(const std::string& root, const std::string& path, std::string* out) {
  out->clear();
  std::string rest;
  if (path == root) return true;
  if (root == "/") {
    rest = path.substr(1);
  } else if (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
    rest = path.substr(root.size() + 1);
  } else {
    return false;
  }
  std::string parent = root;
  for (const std::string& part : path_parts(rest)) {
    if (part.empty()) continue;
    std::string shown = dos_name_of(parent, part);
    if (shown.empty()) return false;
    if (!out->empty()) *out += "\\";
    *out += shown;
    if (parent != "/") parent += "/";
    parent += part;
  }
  return true;
}

// How a name stands in a batch line: each "%" doubled.
size_t batch_length(const std::string& s) {
  size_t n = s.size();
  for (char c : s)
    if (c == '%') ++n;
  return n;
}

// Whether the scripts' longest lines hold this target and TEMP, as the
// tool writes them.
bool scripts_fit(const std::string& target, const std::string& temp) {
  return longest_script_line(uint32_t(batch_length(target)), uint32_t(batch_length(temp))) <=
         script_line_max;
}

struct planner {
  host_layout* out;
  const char* free_letters = "DEFGHIJKLMNOPQRSUVXY";

  // The drive whose root this is, given a letter when none is.
  char drive_for(const std::string& root, char wanted) {
    for (const host_layout::drive& d : out->drives)
      if (d.root == root) return d.letter;
    char letter = wanted;
    for (const host_layout::drive& d : out->drives)
      if (d.letter == letter) letter = 0;
    while (!letter && *free_letters) {
      letter = *free_letters++;
      for (const host_layout::drive& d : out->drives)
        if (d.letter == letter) letter = 0;
    }
    if (!letter) return 0;
    out->drives.push_back({letter, root});
    return letter;
  }
};

// A named entry as the host reaches it: its directory, links resolved,
// and its name there.
struct host_entry {
  std::string dir;
  std::string name;  // "" for the root
};

host_entry entry_named(const std::string& argument, const std::string& cwd) {
  std::string path = absolute(argument, cwd);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string last = base_of(path);
  bool directory_form = argument.back() == '/' || last == "." || last == "..";
  host_entry e;
  if (directory_form || path == "/") {
    std::string real = real_path(path);
    if (real.empty() || real == "/") return {"/", ""};
    return {parent_of(real), base_of(real)};
  }
  e.dir = real_path(parent_of(path));
  e.name = last;
  return e;
}

// The DOS names that could stand for a host entry, best first.
struct name_choices {
  std::vector<std::string> names;
  std::vector<std::string> roots;  // the own drive's root a name needs, or ""
  bool in_temp = false;            // the entry is directly in TEMP
};

bool host_argument(const std::string& argument, const std::string& cwd, const host_layout& layout,
                   const std::string& cwd_below, const std::string& temp_real,
                   name_choices* choices, std::string* why) {
  host_entry e = entry_named(argument, cwd);
  if (e.dir.empty()) {
    *why = "its directory cannot be reached";
    return false;
  }
  if (e.name.empty()) {
    choices->names.push_back("C:\\");
    choices->roots.push_back("");
    return true;
  }
  std::string shown = emu::short_name_of(e.dir, e.name);
  if (shown.empty()) {
    *why = "its directory cannot be read, so DOS has no name for it";
    return false;
  }
  if (emu::names_device(shown)) {
    *why = "DOS takes its name, " + shown + ", for a device";
    return false;
  }
  auto add = [&](const std::string& name, const std::string& root) {
    choices->names.push_back(name);
    choices->roots.push_back(root);
  };
  // A file in TEMP is named through TEMP's own drive and directory, so
  // that the tool knows its own work files whatever the user types.
  choices->in_temp = !temp_real.empty() && e.dir == temp_real;
  if (!choices->in_temp) {
    std::string below;
    if (e.dir == layout.current_directory) add(shown, "");
    if (e.dir != layout.current_directory && dos_below(layout.current_directory, e.dir, &below) &&
        cwd_below.size() + (cwd_below.empty() ? 0 : 1) + below.size() <= directory_max)
      add(below + "\\" + shown, "");
    if (dos_below("/", e.dir, &below) && below.size() <= directory_max)
      add("C:\\" + below + (below.empty() ? "" : "\\") + shown, "");
  }
  // Its directory one level below a drive's root always fits.
  std::string dir_shown = dos_name_of(parent_of(e.dir), base_of(e.dir));
  if (e.dir == "/") {
    add("C:\\" + shown, "");
  } else if (!dir_shown.empty()) {
    add(dir_shown + "\\" + shown, parent_of(e.dir));
  }
  if (choices->names.empty()) {
    *why = "its directory cannot be read, so DOS has no name for it";
    return false;
  }
  return true;
}

std::string joined_tail(const std::vector<std::string>& parts) {
  std::string tail;
  for (const std::string& p : parts) tail += " " + p;
  return tail;
}

// C: is current at the working directory where DOS can hold its name,
// else W: is the working directory.  Returns its name below C:'s root
// ("" on W:).
std::string place_working_directory(const std::string& cwd, host_layout* out) {
  out->drives.push_back({'C', "/"});
  out->current_directory = cwd;
  std::string cwd_below;
  if (!dos_below("/", cwd, &cwd_below) || cwd_below.size() > directory_max) {
    out->drives.push_back({'W', cwd});
    out->current_drive = 'W';
    cwd_below.clear();
  }
  return cwd_below;
}

// The DOS forms that could stand for TEMP, best first.
struct temp_choices {
  std::vector<std::string> forms;
  std::vector<std::string> roots;  // the T: root a form needs, or ""
  std::string real;                // the directory itself, links resolved
  void add(const std::string& form, const std::string& root) {
    forms.push_back(form);
    roots.push_back(root);
  }
};

// TEMP on C: where it fits, else its directory below T:'s root.
temp_choices temp_forms(const std::string& temp_named, const std::string& temp_typed) {
  temp_choices c;
  if (dos_form_path(temp_typed)) {
    // Given as it is: DOS reads it through the drives, "/" as "\".
    c.add(temp_typed, "");
    return c;
  }
  if (temp_named.empty()) return c;
  const std::string temp_host = plain_path(temp_named);
  c.real = real_path(temp_host);
  std::string below;
  // The root is the drive itself: "C:\\" would give the scripts "C:\\\\".
  if (dos_below("/", temp_host, &below) && below.size() <= directory_max)
    c.add(below.empty() ? std::string("C:") : "C:\\" + below, "");
  std::string shown = dos_name_of(parent_of(temp_host), base_of(temp_host));
  // The drive letter comes with the root.
  if (temp_host != "/" && !shown.empty()) c.add("\\" + shown, parent_of(temp_host));
  // No DOS form: given as the host has it, it fails as a DOS path would.
  if (c.forms.empty()) c.add(temp_typed, "");
  return c;
}

// Each argument's DOS names, best first; one that names no host path is
// given as typed.
bool argument_choices(const std::vector<std::string>& arguments, const std::string& cwd,
                      const host_layout& layout, const std::string& cwd_below,
                      const std::string& temp_real, std::vector<name_choices>* choices,
                      std::string* why) {
  choices->assign(arguments.size(), name_choices());
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    name_choices& c = (*choices)[i];
    // The emulated DOS reaches every host file by its whole path.
    if (absolute(a, cwd).size() >= PATH_MAX) {
      *why = "its path is longer than the host can open (" + std::to_string(PATH_MAX) + " bytes)";
      return false;
    }
    struct stat st;
    if (a.empty() || lstat(absolute(a, cwd).c_str(), &st) != 0) {
      c.names.push_back(a);
      c.roots.push_back("");
    } else if (!host_argument(a, cwd, layout, cwd_below, temp_real, &c, why)) {
      return false;
    }
  }
  return true;
}

// The first of a file's names that fits the scripts' lines beside the
// first TEMP that does; false when none does.
bool pick_fitting(const name_choices& c, const temp_choices& temps, size_t* name, size_t* temp) {
  for (size_t n = 0; n < c.names.size(); ++n)
    for (size_t t = 0; t < temps.forms.size(); ++t) {
      std::string temp_dos = temps.roots[t].empty() ? temps.forms[t] : "T:" + temps.forms[t];
      std::string name_dos = c.roots[n].empty() ? c.names[n] : "D:\\" + c.names[n];
      if (c.in_temp) name_dos = temp_dos + "\\" + c.names[n].substr(c.names[n].rfind('\\') + 1);
      if (!scripts_fit(emu::upper_name(name_dos), temp_dos)) continue;
      *name = n;
      *temp = t;
      return true;
    }
  return false;
}

// TEMP's and the arguments' names as picked, with drive letters given to
// the roots they need.
bool give_names(const temp_choices& temps, size_t pick_temp,
                const std::vector<name_choices>& choices, const std::vector<size_t>& pick,
                planner* plan, std::string* why) {
  host_layout* out = plan->out;
  if (!temps.forms.empty()) {
    if (temps.roots[pick_temp].empty()) {
      out->temp = temps.forms[pick_temp];
    } else {
      char letter = plan->drive_for(temps.roots[pick_temp], 'T');
      out->temp = std::string(1, letter) + ":" + temps.forms[pick_temp];
    }
  }
  for (size_t i = 0; i < choices.size(); ++i) {
    const name_choices& c = choices[i];
    std::string name = c.names[pick[i]];
    if (c.in_temp) {
      name = out->temp + "\\" + name.substr(name.rfind('\\') + 1);
    } else if (!c.roots[pick[i]].empty()) {
      char letter = plan->drive_for(c.roots[pick[i]], 'D');
      if (!letter) {
        *why = "no drive letter is left for it";
        return false;
      }
      name.insert(0, std::string(1, letter) + ":\\");
    }
    out->tail.push_back(name);
  }
  return true;
}

bool tail_fits(const std::vector<std::string>& names, std::string* why) {
  std::string tail = joined_tail(names);
  if (tail.size() > emu::command_tail_max) {
    *why =
        "the command line is longer than DOS's " + std::to_string(emu::command_tail_max) + " bytes";
    return false;
  }
  // The program reads its tail up to a CR: the part before one could name
  // another file.
  if (tail.find('\r') != std::string::npos) {
    *why = "a carriage return would end DOS's command line there";
    return false;
  }
  return true;
}

}  // namespace

bool lay_out(const std::string& cwd, const std::vector<std::string>& arguments,
             const std::string& temp_host, const std::string& temp_typed, host_layout* out,
             std::string* why) {
  *out = host_layout();
  why->clear();
  planner plan{out};
  std::string cwd_below = place_working_directory(cwd, out);
  temp_choices temps = temp_forms(temp_host, temp_typed);
  out->has_temp = !temps.forms.empty();
  std::vector<name_choices> choices;
  if (!argument_choices(arguments, cwd, *out, cwd_below, temps.real, &choices, why)) return false;
  // With one file, the first of its names that fits; nothing fitting, a
  // name as typed too long for the scripts, which the tool meets as it
  // would on DOS.  With several (a tail the tool takes for one name), the
  // first of each.
  size_t pick_temp = 0;
  std::vector<size_t> pick(arguments.size(), 0);
  if (arguments.size() == 1 && !temps.forms.empty())
    pick_fitting(choices[0], temps, pick.data(), &pick_temp);
  return give_names(temps, pick_temp, choices, pick, &plan, why) && tail_fits(out->tail, why);
}

bool dos_form_path(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

void apply_layout(const host_layout& layout) {
  emu::clear_drives();
  for (const host_layout::drive& d : layout.drives) emu::set_drive(d.letter, d.root);
  emu::set_current_drive(layout.current_drive);
  emu::set_current_directory(layout.current_drive, layout.current_directory);
}

}  // namespace front
