#include "inner.h"

namespace tk {

void BuildAesTables() {}

}  // namespace tk
