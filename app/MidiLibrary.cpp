/*
 * Implements the MIDI library's calls with two macros. For each function name in two lists, the
 * macros expand into a method that returns the binding's integer, or its UTF-16 text converted to
 * UTF-8. MidiLibrary makes a default instance on first use, and SetMidiLibrary swaps in another
 * and returns the one it replaced.
 */
#include "app/MidiLibrary.h"

#include <QString>

#include "platform/midi/MelodexBinding.h"

namespace {

std::shared_ptr<TMidiLibrary> GLibrary;

std::string Utf8(const std::u16string& AText) {
  return QString::fromUtf16(AText.data(), static_cast<qsizetype>(AText.size())).toStdString();
}

}  // namespace

#define VELMOR_MIDI_INT(name) \
  int TMidiLibrary::name() { return Melodex207::name(); }
#define VELMOR_MIDI_TEXT(name) \
  std::string TMidiLibrary::name() { return Utf8(Melodex207::name()); }
VELMOR_MELODEX_INT_FUNCTIONS(VELMOR_MIDI_INT)
VELMOR_MELODEX_TEXT_FUNCTIONS(VELMOR_MIDI_TEXT)
#undef VELMOR_MIDI_INT
#undef VELMOR_MIDI_TEXT

TMidiLibrary& MidiLibrary() {
  if (!GLibrary) GLibrary = std::make_shared<TMidiLibrary>();
  return *GLibrary;
}

std::shared_ptr<TMidiLibrary> SetMidiLibrary(std::shared_ptr<TMidiLibrary> ALibrary) {
  // The previous library is handed back to the caller, so a test can put it back when it is done.
  auto previous = std::move(GLibrary);
  GLibrary = std::move(ALibrary);
  return previous;
}
