#include "app/MidiLibrary.h"

namespace {
std::shared_ptr<TMidiLibrary> GLibrary;
}

TMidiLibrary& MidiLibrary() {
  if (!GLibrary) GLibrary = std::make_shared<TMidiLibrary>();
  return *GLibrary;
}

std::shared_ptr<TMidiLibrary> SetMidiLibrary(std::shared_ptr<TMidiLibrary> ALibrary) {
  auto previous = std::move(GLibrary);
  GLibrary = std::move(ALibrary);
  return previous;
}
