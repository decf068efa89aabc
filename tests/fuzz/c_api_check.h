// The fuzz targets' inputs through the C interface's open and render as well.
#pragma once

#include <cstddef>

namespace kestrune::fuzz {

// Opens bytes from memory at rate; a refusal must carry a message, an open song must play a
// quarter second of finite samples.
void checkCApi(const void* bytes, size_t size, const char* name, int rate);

}  // namespace kestrune::fuzz
