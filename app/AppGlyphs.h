// The speed buttons' glyphs, drawn at 16 x 16.
#pragma once

#include <QIcon>

enum TAppGlyph {
  gPrevious,
  gPlay,
  gNext,
  gPause,
  gStop,
  gRecord,
  gOpen,
  gSaveList,
  gCloseFile,
  gCloseAll,
  gRandom,
  gLyrics,
  gRip,
  gProperties,
  gQuit,
  gSaveText,
};

QIcon AppGlyph(TAppGlyph AGlyph);
