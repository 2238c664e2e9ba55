/*
 * Drops the process's dumpable flag and checks that it reads back cleared.
 */
#include "platform/core_dumps.h"

#include <sys/prctl.h>

namespace moltbell {

bool ForbidCoreDumps() {
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace moltbell
