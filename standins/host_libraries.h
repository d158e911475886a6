// Stand-ins for the host's libraries tornil (UTGetOption) and quessa
// (Win32VGetUseNewSBOHandler). A host decides their answers through the
// hooks declared in <dibfilter/hostlibs.h>; without a hook UTGetOption
// leaves the value as it is and the overrun handler question answers 1.
#pragma once

#include "dibfilter/hostlibs.h"
