// EvLink9: the client of the server's event system. The library exports its
// classes (and the container classes its interface names) under the version
// node EVLINK9_1; everything else stays inside it.
#pragma once

#include "zvk_base.h"

// Marks a class or function that EvLink9 exports. The library is built with
// hidden visibility; its version script names what leaves it.
#define EVLINK9_API ZVK_EXPORT
