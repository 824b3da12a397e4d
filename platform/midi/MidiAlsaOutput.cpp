/*
 * Sends MIDI to ports of the ALSA sequencer. ListAlsaMidiPorts opens a short-lived handle and
 * collects the ports of other clients that take subscribed writes and are generic MIDI.
 * OpenAlsaMidiPort builds a TMidiAlsaOutput that owns its own handle, creates one readable port of
 * its own and connects it to the chosen client and port. Each message then goes through Output,
 * straight to the subscribers without a queue, so timing stays with the caller.
 */
#include "platform/midi/MidiAlsaOutput.h"

#include <alsa/asoundlib.h>

#include <mutex>
#include <vector>

namespace velmor::midi {
namespace {

// A port must allow both plain writes and subscription writes, and both bits have to be set.
constexpr unsigned KWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// ALSA writes its complaints (no /dev/snd/seq, say) to stderr unless told otherwise; the
// result codes say enough.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The error handler is replaced once per process. Each call opens a new output-only handle and
// gives null when that fails.
snd_seq_t* OpenSequencer() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsa); });
  snd_seq_t* seq = nullptr;
  return snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0 ? nullptr : seq;
}

class TMidiAlsaOutput : public IMidiOutput {
 public:
  ~TMidiAlsaOutput() override {
    if (FSeq) snd_seq_close(FSeq);
  }

  // On any failure the handle already opened stays in FSeq and is closed by the destructor once
  // OpenAlsaMidiPort drops the object.
  bool Open(const TMidiAlsaPort& APort, std::string& AError) {
    FSeq = OpenSequencer();
    if (!FSeq) return Failed(AError, APort, "no ALSA sequencer");
    snd_seq_set_client_name(FSeq, "VelmorMini");
    // The port is readable and subscribable so that connecting it to the target makes the target
    // one of its subscribers.
    FPort = snd_seq_create_simple_port(FSeq, "VelmorMini MIDI out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (FPort < 0) return Failed(AError, APort, snd_strerror(FPort));
    if (int err = snd_seq_connect_to(FSeq, FPort, APort.Client, APort.Port); err < 0)
      return Failed(AError, APort, snd_strerror(err));
    return true;
  }

  void ShortMessage(std::uint8_t AStatus, std::uint8_t AData1, std::uint8_t AData2) override {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // The low nibble is the channel and the high nibble the message kind. Kinds not listed, such
    // as system messages, are dropped.
    unsigned char ch = AStatus & 0x0F;
    switch (AStatus & 0xF0) {
      case 0x80: snd_seq_ev_set_noteoff(&ev, ch, AData1, AData2); break;
      case 0x90: snd_seq_ev_set_noteon(&ev, ch, AData1, AData2); break;
      case 0xA0: snd_seq_ev_set_keypress(&ev, ch, AData1, AData2); break;
      case 0xB0: snd_seq_ev_set_controller(&ev, ch, AData1, AData2); break;
      case 0xC0: snd_seq_ev_set_pgmchange(&ev, ch, AData1); break;
      case 0xD0: snd_seq_ev_set_chanpress(&ev, ch, AData1); break;
      // The two 7-bit bytes form a value from 0 to 16383, least significant byte first, and ALSA
      // takes it signed around the centre. So 0x00, 0x40 gives 8192 - 8192 = 0.
      case 0xE0: snd_seq_ev_set_pitchbend(&ev, ch, (AData1 | AData2 << 7) - 8192); break;
      default: return;
    }
    Output(ev);
  }

  void SysEx(std::string_view ABytes) override {
    if (ABytes.empty()) return;
    // The event points into this local copy, which lives until Output has sent it.
    std::vector<char> bytes(ABytes.begin(), ABytes.end());
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), bytes.data());
    Output(ev);
  }

 private:
  // Each event goes from our port to all its subscribers, bypassing both the queue and the output
  // buffer.
  void Output(snd_seq_event_t& AEvent) {
    snd_seq_ev_set_source(&AEvent, static_cast<unsigned char>(FPort));
    snd_seq_ev_set_subs(&AEvent);
    snd_seq_ev_set_direct(&AEvent);
    snd_seq_event_output_direct(FSeq, &AEvent);
  }

  static bool Failed(std::string& AError, const TMidiAlsaPort& APort, const std::string& AWhy) {
    AError = APort.Name + ": " + AWhy;
    return false;
  }

  snd_seq_t* FSeq = nullptr;
  int FPort = -1;
};

}  // namespace

// Both queries start at -1 so the first query_next call gives the first entry. The program's own
// client and the system client are skipped.
std::vector<TMidiAlsaPort> ListAlsaMidiPorts() {
  std::vector<TMidiAlsaPort> ports;
  snd_seq_t* seq = OpenSequencer();
  if (!seq) return ports;
  int self = snd_seq_client_id(seq);
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    int id = snd_seq_client_info_get_client(client);
    if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      if ((snd_seq_port_info_get_capability(port) & KWritable) != KWritable) continue;
      if (!(snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_MIDI_GENERIC)) continue;
      ports.push_back({snd_seq_port_info_get_name(port), id, snd_seq_port_info_get_port(port)});
    }
  }
  snd_seq_close(seq);
  return ports;
}

// On failure the partly opened object is destroyed here, closing any handle it got.
std::unique_ptr<IMidiOutput> OpenAlsaMidiPort(const TMidiAlsaPort& APort, std::string& AError) {
  auto output = std::make_unique<TMidiAlsaOutput>();
  if (!output->Open(APort, AError)) return nullptr;
  return output;
}

}  // namespace velmor::midi
