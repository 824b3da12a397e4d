#pragma once
// The players' progress event: the segment's start and stop and the current position (sample
// frames for the file player, Ogg packets for the Ogg reader).

#include <cstdint>
#include <functional>

class TObject;

using TLPProgressEvent =
    std::function<void(TObject* Sender, std::int64_t StartSample, std::int64_t EndSample, std::int64_t CurrentSample)>;
