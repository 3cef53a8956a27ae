#include <cstdlib>

// No test reaches the machine's smart cards: the PKCS#11 modules the system configures are left out of every
// test process (and the programs it starts). The token tests name the module of the tokens they make.
namespace {

const bool kSystemTokensLeftOut = setenv("CARRYVAULT_PKCS11_MODULE", "none", 0) == 0;

}  // namespace
