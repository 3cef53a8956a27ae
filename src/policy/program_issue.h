#pragma once

#include <string>

#include "container/replacing_output.h"
#include "crypto/status.h"
#include "policy/policy.h"
#include "policy/policy_trailer.h"

// Issuing a copy of the program: `destination` becomes `program` with `record` appended as its trailer. The
// copy is written beside the destination and moved into place only when complete (over an existing file only
// when the target allows it: kTkDuplicateItem otherwise; never over the program itself: kTkBadArgument), and
// takes the program's permission bits (it must stay executable).
//
// `found` receives what the program's end held. A program that already carries a record is refused with
// kTkDuplicateItem unless `replaceRecord`, which drops the old trailer first. A program whose end has the
// magic but no readable record is refused with kTkBadData even with `replaceRecord`: where its trailer starts
// is unknown. kTkNoSuchFile when the program is missing; otherwise the record encoding's or the file layer's
// status.
[[nodiscard]] TkStatus IssueProgram(const std::string& program, const PolicyRecord& record,
                                    const OutputTarget& destination, bool replaceRecord,
                                    PolicyOutcome& found);
