// The streaming sound output of the platform being built for.
#pragma once

#ifdef _WIN32
#include "audio/win32/sound_output.h"
#else
#include "audio/linux/sound_output.h"
#endif
