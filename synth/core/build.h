// Which build of the engine is compiled: its symbols live in an inline namespace of that name, so
// that one program can link the full-speed build and the player's compact build side by side.
#pragma once

// The player's copies of the libraries define it as compact (cmake/KestrunePlayer.cmake).
#ifndef KESTRUNE_ENGINE_BUILD
#define KESTRUNE_ENGINE_BUILD full
#endif
