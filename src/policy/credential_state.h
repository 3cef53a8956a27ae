#pragma once

#include <functional>

#include "certs/cert_helper.h"
#include "policy/attempts.h"
#include "policy/credentials.h"
#include "policy/key_objects.h"
#include "policy/policy.h"
#include "policy/recovered_keys.h"

// The state the credential flows share for one run of a front end: the policy in force, the run's kept
// credentials, the attempt counting, the key objects and the user's certificates.
// The application owns it and hands it to each flow.
//
// Not thread-safe: the flows read and change it without locks, so a front end runs one operation at a time.
struct CredentialState {
    Policy policy;
    RunCredentials credentials;
    PasswordAttempts attempts;
    KeyObjects keys;
    // The key-set keys native files' password records gave this run.
    RecoveredKeys recoveredKeys;
    // The user's certificate stores; null: no certificate is offered, tried or used.
    CAPIHelper* certificates = nullptr;
    // Whether the program's drive is still attached; unset: always.
    std::function<bool()> driveAttached;

    [[nodiscard]] bool DriveAttached() const { return !driveAttached || driveAttached(); }
};
