#pragma once
// The Musepack encoder binding: "libmppenc.dll" (libmppenc.so here) loaded by each conversion
// and released after it, outside LoadLibCS, so that every writer holds its own reference.

#include "platform/codecs/mppenc/mppenc.h"
#include "platform/dynlib/DynLib.h"

#define VELMOR_MPPENC_FUNCTIONS(X) \
  X(encoder_available)             \
  X(init_static)                   \
  X(init_enc_state)                \
  X(set_callbacks)                 \
  X(add_tag)                       \
  X(start_encoder)                 \
  X(process_block)                 \
  X(encoder_error)                 \
  X(free_encoder_state)

class TMppEncLib {
 public:
  // Raises EAuException "libmppenc.so library could not be loaded." when the library cannot
  // be loaded, lacks an entry point or finds no encoder program to run.
  TMppEncLib();
  ~TMppEncLib();
  TMppEncLib(const TMppEncLib&) = delete;
  TMppEncLib& operator=(const TMppEncLib&) = delete;

#define VELMOR_MPPENC_MEMBER(name) decltype(&::name) name = nullptr;
  VELMOR_MPPENC_FUNCTIONS(VELMOR_MPPENC_MEMBER)
#undef VELMOR_MPPENC_MEMBER

 private:
  velmor::dynlib::HMODULE FModule = nullptr;
};
