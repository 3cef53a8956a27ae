/*
 * Holds the usage texts and turns argv[2...] into an Options or a CertsRequest. Each parse builds
 * a CLI11 app with only the options its command accepts, and Run passes the arguments first
 * through Screen, which settles help requests and malformed options in cvault's own words, and
 * only then to CLI11, whose reports of stray arguments are reworded. Afterwards the two parse
 * functions check combinations CLI11 does not express, reporting only the first fault found.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "encoding/encodings.h"

namespace cli {
namespace {

// info registers no options, so UsageOf gives this text alone, without kCommonOptions; the certs
// text below is shown alone in the same way.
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
    "usage: cvault decrypt [--password-file F] [--pin-file F] [--force] [--policy-from PROGRAM]\n"
    "                      (-o DIR | --in-place) PATH...\n"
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
    "name, separated by tabs, and for a certificate on a smart card or token present now the token's label.\n"
    "import adds a PKCS#12 file (asking for its password) or a PEM file with a certificate and its key;\n"
    "remove takes a certificate file out by its serial.\n";

// Appended after the encrypt and decrypt texts and once after the full listing; the info and certs
// texts shown alone never carry it.
constexpr char kCommonOptions[] =
    "\n"
    "--password-file F      read the password from the first line of F (\"-\" reads standard input);\n"
    "                       without it the password is asked for on the terminal\n"
    "--pin-file F           decrypt: read the PIN of the smart card or token that holds a certificate's\n"
    "                       key from the first line of F (\"-\" reads standard input, which\n"
    "                       --password-file then cannot); without it the PIN is asked for on the\n"
    "                       terminal. A wrong PIN in F is tried only once: the command ends rather than\n"
    "                       use up the token's tries\n"
    "--recipient SERIAL     protect for this certificate of the personal store as well (repeatable; the\n"
    "                       serial as `cvault certs` prints it); a password is then used only when\n"
    "                       --password-file gives one\n"
    "--force                let outputs replace existing files (never links, folders or special files)\n"
    "--policy-from PROGRAM  an unissued copy only: take the policy appended to PROGRAM\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error, 3 wrong or missing password or certificate\n";

}  // namespace

// Any other command, the empty one included, gets every text: UsageOf("") yields info, encrypt,
// decrypt and certs in that order, blank lines between them, then the common options.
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

namespace {

using Arguments = std::vector<std::string>;

// A value given twice: the last one counts.
template <typename Target>
void AddValue(CLI::App& app, const std::string& name, Target& target) {
    app.add_option(name, target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A flag never takes a value: "--keep=0" is refused rather than read as "no --keep".
void AddFlag(CLI::App& app, const std::string& name, bool& target) {
    app.add_flag(name, target)->disable_flag_override();
}

// Walks the arguments up to "--" before CLI11 reads them: a request for help wins over any fault; every other
// argument that starts with "-" (but "-" itself) must be one of `app`'s options, though CLI11 would take "-5"
// or "---x" as a PATH; an option last with its value missing, an empty attached value ("--password-file=",
// which CLI11 would fill from the next argument) and a value attached to a flag are refused in our words.
// The first fault is kept.
Parsed Screen(const CLI::App& app, const std::string& subject, const Arguments& arguments,
              std::string& error) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") break;
        if (argument == "-h" || argument == "--help") return Parsed::kHelp;
        if (argument.size() < 2 || argument[0] != '-') continue;  // a PATH, or "-" for standard input
        // A short form's name is its first two characters and anything longer is an attached
        // value: "-oDEST" gives name "-o", attached true. A long form splits at the first "=":
        // "--password-file=F" gives name "--password-file".
        const bool longForm = argument[1] == '-';
        const size_t equals = longForm ? argument.find('=') : std::string::npos;
        const bool attached = longForm ? equals != std::string::npos : argument.size() > 2;  // -oDEST
        const std::string name = longForm ? argument.substr(0, equals) : argument.substr(0, 2);
        const CLI::Option* option = app.get_option_no_throw(name);
        const bool known = option != nullptr && !option->get_positional();
        const bool takesValue = known && option->get_items_expected_min() > 0;
        std::string fault;
        // For a short form equals is npos, so substr keeps the whole argument ("-5" is reported as
        // such) and equals + 1 wraps to 0, which never matches a length above 2. Example:
        // "--pin-file=" has equals 10 and length 11, so it needs a value.
        if (!known)
            fault = subject + " has no option " + argument.substr(0, equals);
        else if (takesValue && (attached ? equals + 1 == argument.size() : i + 1 == arguments.size()))
            fault = name + " needs a value";
        else if (!takesValue && attached)
            fault = name + " takes no value";
        // Scanning goes on after a fault so that a later -h still wins: "--bogus -h" returns
        // kHelp, while "--bogus --worse" reports only --bogus.
        if (error.empty()) error = fault;
        // Skipping the value keeps it from being screened: "-o --force" takes "--force" as DEST,
        // and "--password-file -h" names a file called -h rather than asking for help.
        if (takesValue && !attached) ++i;  // its value, whatever it looks like
    }
    return error.empty() ? Parsed::kOptions : Parsed::kError;
}

// Parses `arguments` with `app`. An unknown option is reported as one `subject` does not have; any other
// argument nothing takes follows `notAnOption`.
Parsed Run(CLI::App& app, const std::string& subject, Arguments arguments, const std::string& notAnOption,
           std::string& error) {
    // A help request or a screened fault returns before CLI11 sees anything, so CLI11's messages
    // only appear for faults Screen lets through.
    const Parsed screened = Screen(app, subject, arguments, error);
    if (screened != Parsed::kOptions) return screened;
    std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        return Parsed::kHelp;
    } catch (const CLI::ExtrasError& failure) {
        // CLI11's own text stands when every extra is "--"; otherwise the first other extra is
        // reported. Example: `cvault certs foo` registers no positional, so "foo" is extra and the
        // message is "unknown certs action: foo".
        error = failure.what();
        for (const std::string& extra : app.remaining()) {
            if (extra == "--") continue;  // the end of the options, kept among the extras
            error = extra.size() > 1 && extra[0] == '-' ? subject + " has no option " + extra
                                                        : notAnOption + extra;
            break;
        }
    } catch (const CLI::ParseError& failure) {
        error = failure.what();
    }
    return error.empty() ? Parsed::kOptions : Parsed::kError;
}

Arguments ArgumentsFrom(int first, int argc, char** argv) {
    // The guard avoids a range that starts past its end: `cvault` alone has argc 1, so argv + 2
    // would lie beyond argv + argc; `cvault certs` (argc 2) likewise gives no arguments.
    return first < argc ? Arguments(argv + first, argv + argc) : Arguments();
}

}  // namespace

Parsed ParseOptions(const std::string& command, int argc, char** argv, Options& options, std::string& error) {
    // Both outputs are reset: Screen keeps a fault only while `error` is empty, so a leftover
    // message would hide the first real fault and turn a clean parse into kError.
    options = {};
    options.command = command;
    error.clear();
    // info is neither, so it registers only PATH and Screen refuses any dash argument as "info has
    // no option ...".
    const bool encrypt = command == "encrypt";
    const bool decrypt = command == "decrypt";
    CLI::App app;
    app.set_help_flag("-h,--help");
    std::vector<std::string> recipients;
    if (encrypt || decrypt) {
        AddValue(app, "--password-file", options.passwordFile);
        AddValue(app, "-o", options.output);
        AddValue(app, "--policy-from", options.policyFrom);
        AddFlag(app, "--force", options.force);
    }
    if (encrypt) {
        AddValue(app, "--format", options.format);
        AddFlag(app, "--keep", options.keep);
        // Not TakeLast: each --recipient adds one serial, and with extra arguments disallowed
        // "--recipient A B" gives A to the recipients and B to PATH.
        app.add_option("--recipient", recipients)->allow_extra_args(false);  // one serial per --recipient
    }
    if (decrypt) {
        AddFlag(app, "--in-place", options.inPlace);
        AddValue(app, "--pin-file", options.pinFile);
    }
    app.add_option("PATH", options.paths);

    const Parsed parsed = Run(app, command, ArgumentsFrom(2, argc, argv), "unexpected argument: ", error);
    if (parsed != Parsed::kOptions) return parsed;
    for (const std::string& text : recipients) {
        std::u16string serial;
        // Screen already refuses "--recipient=", but a separate empty argument ("--recipient ''")
        // gets here and is refused as an empty serial.
        if (Utf8ToUtf16(text.c_str(), serial) != kTkOk || serial.empty()) {
            error = "--recipient needs a certificate's serial";
            return Parsed::kError;
        }
        options.recipients.push_back(serial);
    }
    // Decrypt needs exactly one destination: neither option (false == false) and both (true ==
    // true) are refused. Only the first failing check of this chain is reported, so "no PATH
    // given" appears only when all else is right; --format is checked only when given, since an
    // empty format leaves the choice to the policy.
    if (decrypt && options.output.has_value() == options.inPlace)
        error = "give exactly one of -o DIR and --in-place";
    else if (options.passwordFile == "-" && options.pinFile == "-")
        // Which line went where would hang on the order of the questions.
        error = "--password-file and --pin-file cannot both read standard input";
    else if (encrypt && app.count("--format") > 0 && options.format != "native" &&
             options.format != "container")
        error = "--format must be native or container";
    else if (options.paths.empty())
        error = "no PATH given";
    return error.empty() ? Parsed::kOptions : Parsed::kError;
}

Parsed ParseCertsOptions(int argc, char** argv, CertsRequest& request, std::string& error) {
    request = {};
    error.clear();
    Arguments arguments = ArgumentsFrom(2, argc, argv);
    // The action is recognized only as the first argument after certs and removed before parsing,
    // so `cvault certs --password-file F import X` has no action and is refused for an option
    // certs lacks.
    if (!arguments.empty() && (arguments.front() == "import" || arguments.front() == "remove")) {
        request.action = arguments.front();
        arguments.erase(arguments.begin());
    }
    const bool import = request.action == "import";
    CLI::App app;
    app.set_help_flag("-h,--help");
    std::vector<std::string> operands;
    if (import) AddValue(app, "--password-file", request.passwordFile);
    if (!request.action.empty()) app.add_option(import ? "FILE" : "SERIAL", operands);

    const std::string subject = request.action.empty() ? "certs" : "certs " + request.action;
    const Parsed parsed = Run(app, subject, std::move(arguments), "unknown certs action: ", error);
    if (parsed != Parsed::kOptions) return parsed;
    // Listing registers no operand, so operands stays empty there; with an action, zero or two
    // operands are refused: `cvault certs remove` gives "certs remove takes one SERIAL".
    if (!request.action.empty() && operands.size() != 1)
        error = subject + (import ? " takes one FILE" : " takes one SERIAL");
    else if (!operands.empty())
        request.operand = operands.front();
    return error.empty() ? Parsed::kOptions : Parsed::kError;
}

}  // namespace cli
