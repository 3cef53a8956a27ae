#pragma once

#include <string>

#include "crypto/status.h"
#include "policy/policy.h"
#include "policy/policy_trailer.h"

// Issuing a copy of the program: `destination` becomes `program` with `record` appended as its trailer. The
// copy is written beside the destination and renamed over it only when complete, and takes the program's
// permission bits (it must stay executable).
//
// `found` receives what the program's end held. A program that already carries a record is refused with
// kTkDuplicateItem unless `replace`, which drops the old trailer first. A program whose end has the magic but
// no readable record is refused with kTkBadData even with `replace`: where its trailer starts is unknown.
// kTkNoSuchFile when the program is missing; otherwise the record encoding's or the file layer's status.
[[nodiscard]] TkStatus IssueProgram(const std::string& program, const PolicyRecord& record,
                                    const std::string& destination, bool replace, PolicyOutcome& found);
