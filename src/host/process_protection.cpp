/*
 * Disables core files and dumpability; both steps always run, so one refusal does not skip the
 * other.
 */
#include "host/process_protection.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool ProtectProcessSecrets() {
    const rlimit noCore{0, 0};
    const bool limited = setrlimit(RLIMIT_CORE, &noCore) == 0;
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}
