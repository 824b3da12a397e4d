// The media graph: creating a graph, a sample grabber and a null renderer, as the player's
// graph build does. A graph object answers IGraphBuilder, IMediaControl, IMediaSeeking,
// IMediaEventEx and IMediaFilter (QueryInterface); it has no IMediaPosition.
//
// A graph plays one file: its source filter, a decoder the graph inserts when the stream is
// compressed, the sample grabbers it was connected through and a null renderer. Run starts a
// streaming thread that reads blocks of at most 8192 frames, hands each to the grabbers'
// callbacks and then waits, in the renderer, for the block's start on the graph's clock.
// After the last block has been presented the graph posts one EC_COMPLETE; a decode error
// posts EC_ERRORABORT and ends the stream. Stop and SetPositions are synchronous: once they
// return no callback of the old stream runs; block times restart at 0 after each.
//
// Tests replace the factories (a scripted graph) or the default clock (DSClocks.h), and can
// fail any call (DSFaults.h).
#pragma once

#include <functional>
#include <memory>

#include "platform/dshow/DSInterfaces.h"

namespace dshow {

// The most frames one sample carries.
inline constexpr std::uint32_t MaxBlockFrames = 8192;

struct ClassFactory {
  std::function<HRESULT(std::shared_ptr<IGraphBuilder>&)> FilterGraph;
  std::function<HRESULT(std::shared_ptr<IBaseFilter>&)> SampleGrabber;
  std::function<HRESULT(std::shared_ptr<IBaseFilter>&)> NullRenderer;
};
// Empty members keep the built-in classes. Returns the previous factory.
ClassFactory SetClassFactory(ClassFactory AFactory);

// Each can be failed by injection as "Create FilterGraph", "Create SampleGrabber",
// "Create NullRenderer".
HRESULT CreateFilterGraph(std::shared_ptr<IGraphBuilder>& AOut);
HRESULT CreateSampleGrabber(std::shared_ptr<IBaseFilter>& AOut);
HRESULT CreateNullRenderer(std::shared_ptr<IBaseFilter>& AOut);

// The built-in classes, whatever the factory says.
HRESULT CreateBuiltinFilterGraph(std::shared_ptr<IGraphBuilder>& AOut);
HRESULT CreateBuiltinSampleGrabber(std::shared_ptr<IBaseFilter>& AOut);
HRESULT CreateBuiltinNullRenderer(std::shared_ptr<IBaseFilter>& AOut);

}  // namespace dshow
