#pragma once

// cvault certs [import [--password-file F] FILE | remove SERIAL]: returns the exit status.

namespace cli {

[[nodiscard]] int Certs(int argc, char** argv);

}  // namespace cli
