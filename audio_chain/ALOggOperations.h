// Stream messages between the Vorbis encoder and the Ogg writer.
#pragma once

#include "platform/pack/OWOperations.h"

// Sent upstream by the Ogg writer when it switches files: the encoder starts its stream
// again, so the new file begins with header packets of its own.
class TALOggRestartOperation : public TOWNotifyOperation {};
// The encoder's own queued form of that request.
class TALVorbisRestartOperation : public TOWNotifyOperation {};
