// A headless DOSBox's configuration for the tests, up to and with the
// first line of its [autoexec] section ("@echo off"): the video machine
// named, 16 MB, the fastest core, no sound.
#ifndef KORVELT_TESTS_DOSBOX_DOSBOX_CONF_H
#define KORVELT_TESTS_DOSBOX_DOSBOX_CONF_H

#include <string>

inline std::string dosbox_conf_head(const std::string& machine = "svga_s3") {
  return "[sdl]\noutput=surface\n"
         "[dosbox]\nmachine=" +
         machine +
         "\nmemsize=16\n"
         "[cpu]\ncore=normal\ncputype=auto\ncycles=max\n"
         "[mixer]\nnosound=true\n"
         "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
         "[autoexec]\n@echo off\n";
}

#endif
