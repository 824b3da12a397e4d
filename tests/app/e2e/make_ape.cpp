// Converts a WAV file into a Monkey's Audio file with the program's writer:
// velmor_e2e_ape IN.wav OUT.ape
#include <cstdio>
#include <exception>

#include "audio_files/ACS_MAC.h"
#include "audio_files/ACS_Wave.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmor_e2e_ape IN.wav OUT.ape\n");
    return 2;
  }
  TWaveIn in;
  in.SetFileName(argv[1]);
  TMACOut out;
  out.SetCompressionLevel(2000);
  out.SetInput(&in);
  out.SetFileName(argv[2]);
  try {
    out.BlockingRun();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!out.ExceptionMessage().empty()) {
    std::fprintf(stderr, "%s\n", out.ExceptionMessage().c_str());
    return 1;
  }
  return 0;
}
