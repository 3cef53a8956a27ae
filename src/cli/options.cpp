#include "cli/options.h"

#include "encoding/encodings.h"

namespace cli {
namespace {

constexpr char kInfoUsage[] =
    "usage: cvault info PATH...\n"
    "\n"
    "One line per path: \"PATH: plain\", \"PATH: native (records: KIND,...)\", \"PATH: container (slots:\n"
    "KIND,...)\", or, for a file that carries a format's mark but fails its checks, \"PATH: damaged native\n"
    "file: WHY\" / \"PATH: damaged container: WHY\".\n";

constexpr char kEncryptUsage[] =
    "usage: cvault encrypt [--format native|container] [--password-file F] [--recipient SERIAL]... [--keep]\n"
    "                      [--force] [--policy-from PROGRAM] [-o DEST] PATH...\n"
    "\n"
    "native: each file is converted in place and keeps its name (or is written to -o DEST); container: "
    "writes\n"
    "PATH.xml beside each file and wipes the plain file (overwritten with zeros, then deleted) unless --keep "
    "or\n"
    "-o DEST is given; -o DEST names the result, or the folder that receives the results; folders are\n"
    "encrypted file by file; without --format the policy's naming rule decides. Symbolic links, devices, "
    "FIFOs\n"
    "and sockets are refused, and so is a file with several names (hard links).\n";

constexpr char kDecryptUsage[] =
    "usage: cvault decrypt [--password-file F] [--force] [--policy-from PROGRAM] (-o DIR | --in-place) "
    "PATH...\n"
    "\n"
    "Native files keep their name, containers lose \".xml\" (one without it is replaced by its plaintext);\n"
    "with -o DIR plain files are copied to DIR unchanged and empty folders recreated; with --in-place the\n"
    "plain file replaces the encrypted one; folders are decrypted file by file; the user's certificates are\n"
    "tried before a password is asked for.\n";

constexpr char kCertsUsage[] =
    "usage: cvault certs\n"
    "       cvault certs import [--password-file F] FILE\n"
    "       cvault certs remove SERIAL\n"
    "\n"
    "One line per usable certificate of the personal store: serial, subject, issuer, expiry date and "
    "friendly\n"
    "name, separated by tabs. import adds a PKCS#12 file (asking for its password) or a PEM file with a\n"
    "certificate and its key; remove takes a certificate out by its serial.\n";

constexpr char kCommonOptions[] =
    "\n"
    "--password-file F      read the password from the first line of F (\"-\" reads standard input);\n"
    "                       without it the password is asked for on the terminal\n"
    "--recipient SERIAL     protect for this certificate of the personal store as well (repeatable; the\n"
    "                       serial as `cvault certs` prints it); a password is then used only when\n"
    "                       --password-file gives one\n"
    "--force                let outputs replace existing files (never links, folders or special files)\n"
    "--policy-from PROGRAM  an unissued copy only: take the policy appended to PROGRAM\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error, 3 wrong or missing password or certificate\n";

}  // namespace

std::string UsageOf(const std::string& command) {
    if (command == "info") return kInfoUsage;
    if (command == "encrypt") return std::string(kEncryptUsage) + kCommonOptions;
    if (command == "decrypt") return std::string(kDecryptUsage) + kCommonOptions;
    if (command == "certs") return kCertsUsage;
    std::string all;
    for (const char* text : {kInfoUsage, kEncryptUsage, kDecryptUsage, kCertsUsage}) {
        all += all.empty() ? "" : "\n";
        all += text;
    }
    return all + kCommonOptions;
}

Parsed ParseOptions(const std::string& command, int argc, char** argv, Options& options, std::string& error) {
    options = {};
    options.command = command;
    const bool encrypt = command == "encrypt";
    const bool decrypt = command == "decrypt";
    const bool converts = encrypt || decrypt;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") return Parsed::kHelp;
        if (argument == "--") {
            options.paths.insert(options.paths.end(), argv + i + 1, argv + argc);
            break;
        } else if (converts && argument == "--password-file" && hasValue) {
            options.passwordFile = argv[++i];
        } else if (converts && argument == "-o" && hasValue) {
            options.output = argv[++i];
        } else if (converts && argument == "--policy-from" && hasValue) {
            options.policyFrom = argv[++i];
        } else if (converts && argument == "--force") {
            options.force = true;
        } else if (encrypt && argument == "--format" && hasValue) {
            options.format = argv[++i];
        } else if (encrypt && argument == "--keep") {
            options.keep = true;
        } else if (encrypt && argument == "--recipient" && hasValue) {
            std::u16string serial;
            if (Utf8ToUtf16(argv[++i], serial) != kTkOk || serial.empty()) {
                error = "--recipient needs a certificate's serial";
                return Parsed::kError;
            }
            options.recipients.push_back(serial);
        } else if (decrypt && argument == "--in-place") {
            options.inPlace = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option or missing value: " + argument;
            return Parsed::kError;
        } else {
            options.paths.push_back(argument);
        }
    }
    if (options.paths.empty()) error = "no PATH given";
    if (encrypt && !options.format.empty() && options.format != "native" && options.format != "container")
        error = "--format must be native or container";
    if (decrypt && options.output.has_value() == options.inPlace)
        error = "give exactly one of -o DIR and --in-place";
    return error.empty() ? Parsed::kOptions : Parsed::kError;
}

}  // namespace cli
