// The compression libraries' headers, those this build has: the deflaters
// and the inflaters are built on the same ones. Included by codec's own
// sources only.
#pragma once

#if VELTRANE_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if VELTRANE_HAVE_LZ4
#include <lz4.h>
#endif
#if VELTRANE_HAVE_LZMA
#include <lzma.h>
#endif
