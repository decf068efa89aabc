// The whole public C++ API of the synthesizer: the engine and the song player.
#pragma once

#include "kestrune/engine.h"
#include "kestrune/engine_limits.h"
#include "kestrune/song_player.h"
