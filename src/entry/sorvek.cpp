// The exported entry. One module-level working store serves every call, so
// calls into one loaded library must not overlap. No exception can leave:
// nothing on this path throws or allocates.
#include "sorvek/sorvek.h"

#include "entry/entry.hpp"

namespace {
srk::srwork g_store;  // zero after loading
}

extern "C" SORVEK_API void SORVEK_CALL sorvek(int32_t* iblk, float* rblk) {
  srk::run_call(g_store, iblk, rblk);
}
