// cvault-admin as an administrator runs it: a real process, real files, its output and exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/opened_source.h"
#include "common/program_run.h"
#include "common/temp_dir.h"
#include "common/test_certificate.h"
#include "common/test_pki.h"
#include "container/key_record.h"
#include "container/native_conversion.h"
#include "policy/group_record.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using AdminRun = ProgramRun;

// Runs cvault-admin in `folder`.
AdminRun Admin(const TempDir& folder, const std::string& arguments) {
    // Runs the built tool with `folder` as the place relative paths resolve against, which every
    // test relies on when it passes names like "policy.json" and then reads dir / "issued".
    return RunProgram(folder, CV_CVAULT_ADMIN, arguments);
}

// Gives the same bytes for the same arguments, and different bytes for different seeds. Byte i is
// i*13 + seed + i/251 modulo 256, so with seed 1, bytes 0, 1 and 251 are 1, 14 and 193. The i/251
// term keeps the pattern from repeating every 256 bytes: byte 256 is seed + 1, not seed.
std::vector<uint8_t> Sample(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 251);
    return bytes;
}

void WriteText(const std::string& path, const std::string& text) {
    // The characters go in as bytes unchanged, with no line end added.
    WriteFileBytes(path, {text.begin(), text.end()});
}

// A new group key made by the tool: its public text, the private key in `name`.
std::string NewGroupKeyFile(const TempDir& dir, const std::string& name) {
    // The tool prints the new key's public text as its one output line. The checks only record a
    // failure, so a bad run still returns something and a later step fails.
    const AdminRun run = Admin(dir, "group-key new " + name);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.size(), 53u) << run.output;  // 52 characters and the line end
    // Dropping the line end leaves exactly the text that groupKeyPublic and groupKeyId take.
    return run.output.substr(0, 52);
}

// Encrypts `plain` into the native file `path` under a key set with the group record `policy` adds, or
// else a password record only.
void WriteNativeFile(const std::string& path, const std::vector<uint8_t>& plain, const Policy& policy) {
    // The plain bytes go to a file beside `path` because EncryptNativeFile reads an opened source.
    // The file is removed at the end, but a failed ASSERT returns early and leaves it behind.
    const std::string source = path + ".plain";
    WriteFileBytes(source, plain);
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    // With a group-key policy this adds the group record that recover opens. With Policy{} the
    // file later reports "has no group record".
    ASSERT_EQ(AddGroupRecord(policy, keySet, std::make_shared<KeyRecord>()), kTkOk);
    // Without a group key, a password record holding fixed bytes is added instead, so the file
    // still carries a record but not the group one.
    if (!policy.groupKeyEnabled) {
        const auto password = std::make_shared<KeyRecord>();
        ASSERT_EQ(password->SetProvider(u"NUVCE", kKeyTypePassword), kTkOk);
        ASSERT_EQ(password->SetIdentifier(u"PASSWORD"), kTkOk);
        ASSERT_EQ(password->SetName(u"alice"), kTkOk);
        password->blob.assign(40, 1);
        password->data.assign(24, 2);
        ASSERT_EQ(keySet.GetList()->Add(password), kTkOk);
    }
    // The key set is serialized before encryption so that Document() holds its records when it is
    // written into the file.
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    ASSERT_EQ(EncryptNativeFile(OpenedSource(source), keySet.Key(), keySet.Document(), path), kTkOk);
    fs::remove(source);
}

// groupKeyId is the public text itself, as in the JSON policies below, and groupKeyData is a fixed
// value.
Policy GroupPolicy(const std::string& publicText) {
    Policy policy;
    policy.groupKeyEnabled = true;
    policy.groupKeyPublic.assign(publicText.begin(), publicText.end());
    policy.groupKeyId = policy.groupKeyPublic;
    policy.groupKeyData = u"AAECAwQFBgcICQoLDA0=";
    return policy;
}

TEST(CvaultAdmin, IssuesACopyAndShowsItsPolicyBackIdentically) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(4000, 1));
    const std::string publicText = NewGroupKeyFile(dir, "group.pem");
    const Json policy = {
        {"masterCertEnabled", false},
        {"masterCertDer", ""},
        {"masterCertName", "CN=Ünïcode Master"},
        {"masterCertSerial", "0A1B"},
        {"masterCertStore", "Tollan Removable Storage"},
        {"groupKeyEnabled", true},
        {"groupKeyData", "AAECAwQFBgcICQoLDA0="},
        {"groupKeyPublic", publicText},
        {"groupKeyId", publicText},
        {"minDigits", 1},
        {"minLength", 14},
        {"minLowercase", 1},
        {"minSpecial", 0},
        {"minUppercase", 1},
        {"specialChars", "!@#$%&*+?<>^()-_={}[]|\\;:'\"/,."},
        {"maxAttempts", 5},
        {"reservedValue", 1},
        {"protectionMethod", 1},
        {"encryptedNaming", 2},
    };
    // The policy reaches the tool as one JSON text; the name uses non-ASCII letters, so the round
    // trip checks UTF-8 handling.
    WriteText(dir / "policy.json", policy.dump());

    // A copy without a record is not an error: it prints "no policy" with status 0.
    AdminRun run = Admin(dir, "show-policy carryvault");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "no policy\n");

    run = Admin(dir, "issue --policy policy.json carryvault issued");
    ASSERT_EQ(run.status, 0) << run.output;
    run = Admin(dir, "show-policy issued");
    ASSERT_EQ(run.status, 0) << run.output;
    // Parsed JSON is compared, so key order and spacing do not matter, but each field must come
    // back with the value and type it was given.
    EXPECT_EQ(Json::parse(run.output), policy);

    // An issued copy is not issued again unless asked; the replacement's record is the only one.
    run = Admin(dir, "issue --policy policy.json issued twice");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "cvault-admin: issued: already carries a policy record (give --replace to replace it)\n");
    EXPECT_FALSE(fs::exists(dir / "twice"));
    WriteText(dir / "short.json", R"({"minLength": 20})");
    // With --replace, the record is built from short.json alone; nothing from the first policy
    // carries over.
    ASSERT_EQ(Admin(dir, "issue --policy short.json --replace issued twice").status, 0);
    run = Admin(dir, "show-policy twice");
    const Json shown = Json::parse(run.output);
    EXPECT_EQ(shown["minLength"], 20);
    EXPECT_EQ(shown["groupKeyEnabled"], false);  // missing keys take the record's defaults
    // show-policy prints all 19 fields even when the file named one, the same count as the full
    // policy above.
    EXPECT_EQ(shown.size(), 19u);
    // The program's 4000 bytes plus a single record; a copy that kept the old record beside the
    // new one would be larger.
    EXPECT_EQ(fs::file_size(dir / "twice"), 4000u + 70u + 15u);
}

TEST(CvaultAdmin, ShowsTheMasterCertificate) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(100, 2));
    fs::create_directory(dir / "certs");
    // masterCertDer names a file relative to the run folder; the certificate made here has serial
    // 0x2A.
    WriteFileBytes(dir / "certs/master.der", MakeTestCertificateDer(0x2A));
    WriteText(dir / "policy.json", R"({"masterCertEnabled": true, "masterCertDer": "certs/master.der"})");
    ASSERT_EQ(Admin(dir, "issue --policy policy.json carryvault issued").status, 0);
    const Json shown = Json::parse(Admin(dir, "show-policy issued").output);
    // The stored certificate is shown as its subject and serial, not as its bytes.
    EXPECT_EQ(shown["masterCertDer"], Json({{"subject", "CN=Master"}, {"serial", "2A"}}));
    // Status 2 marks usage errors: issue without --policy, show-policy without a file, and an
    // unknown subcommand.
    EXPECT_EQ(Admin(dir, "issue carryvault bad").status, 2);
    EXPECT_EQ(Admin(dir, "show-policy").status, 2);
    EXPECT_EQ(Admin(dir, "frobnicate").status, 2);
}

// A policy no copy could use is refused whole, with the key and the values it allows; nothing is written.
TEST(CvaultAdmin, RefusesPolicyValuesNoCopyCanUse) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(100, 2));
    struct Case {
        const char* json;
        const char* message;
    };
    // Each case pairs a policy file with the reason printed after "cvault-admin: policy.json: ".
    // 2147483648 is one past the largest 32-bit signed value, and the string "12" is quoted as
    // written. The sum case adds 64, 1 and 63 to make 128, one over the limit.
    const Case cases[] = {
        // Password minimums: no password is longer than 127 units.
        {R"({"minLength": -5})", R"("minLength" must be 0 to 127 (got -5))"},
        {R"({"minLength": 200})", R"("minLength" must be 0 to 127 (got 200))"},
        {R"({"minLength": 2147483648})", R"("minLength" must be 0 to 127 (got 2147483648))"},
        {R"({"minLength": "12"})", R"("minLength" must be 0 to 127 (got "12"))"},
        {R"({"minDigits": 128})", R"("minDigits" must be 0 to 127 (got 128))"},
        {R"({"minSpecial": -1})", R"("minSpecial" must be 0 to 127 (got -1))"},
        {R"({"minDigits": 64, "minLowercase": 1, "minUppercase": 63})",
         R"("minDigits", "minLowercase", "minSpecial" and "minUppercase" together must be at most 127 (got 128))"},
        // The other integers.
        {R"({"maxAttempts": -7})", R"("maxAttempts" must be 0 or more (got -7))"},
        {R"({"protectionMethod": 0})", R"("protectionMethod" must be 1, 2 or 3 (got 0))"},
        {R"({"protectionMethod": 99})", R"("protectionMethod" must be 1, 2 or 3 (got 99))"},
        {R"({"encryptedNaming": 9})", R"("encryptedNaming" must be 0, 1 or 2 (got 9))"},
        {R"({"encryptedNaming": -1})", R"("encryptedNaming" must be 0, 1 or 2 (got -1))"},
        {R"({"reservedValue": 2147483648})", R"("reservedValue" must be a 32-bit integer (got 2147483648))"},
        // A key given twice says two things; the parser alone would keep the last.
        {R"({"minLength": 12, "maxAttempts": 3, "minLength": 4})", R"("minLength" is given more than once)"},
        // Keys, types and files.
        {R"({"minLenght": 3})", R"("minLenght" is not a policy field)"},
        {R"({"groupKeyEnabled": 1})", R"("groupKeyEnabled" must be true or false)"},
        {R"({"masterCertEnabled": true})",
         R"("masterCertDer" must name a certificate file when "masterCertEnabled" is true)"},
        {R"({"masterCertDer": "policy.json"})",
         R"("masterCertDer" (policy.json): not a PEM or DER certificate)"},
        {R"({"masterCertDer": "missing.der"})", R"("masterCertDer" (missing.der): no such file)"},
        {R"({"groupKeyEnabled": true, "groupKeyId": "G", "groupKeyData": "AAAA", "groupKeyPublic": "NOPE"})",
         R"("groupKeyPublic" is not the public text of a group key)"},
        {"[1, 2]", "not a JSON object"},
    };
    // Every case writes to the same DEST, so checking that "bad" is absent also shows that no
    // earlier case left it behind.
    for (const Case& c : cases) {
        WriteText(dir / "policy.json", c.json);
        const AdminRun run = Admin(dir, "issue --policy policy.json carryvault bad");
        EXPECT_EQ(run.status, 1) << c.json;
        EXPECT_EQ(run.output, std::string("cvault-admin: policy.json: ") + c.message + "\n") << c.json;
        EXPECT_FALSE(fs::exists(dir / "bad"));
    }

    // The limits themselves are allowed; a missing protection method allows both methods.
    const Json limits = {{"minDigits", 100},
                         {"minLength", 127},
                         {"minUppercase", 27},
                         {"maxAttempts", 0},
                         {"reservedValue", -2147483647 - 1},
                         {"encryptedNaming", 2}};
    // These values sit exactly on the limits. minDigits 100 plus minUppercase 27 makes 127, and
    // minLength is 127. reservedValue is the smallest 32-bit value, written as -2147483647 - 1
    // because the literal 2147483648 does not fit an int.
    WriteText(dir / "policy.json", limits.dump());
    ASSERT_EQ(Admin(dir, "issue --policy policy.json carryvault issued").status, 0);
    const Json shown = Json::parse(Admin(dir, "show-policy issued").output);
    // Each given value must come back unchanged; of the fields not given, only protectionMethod is
    // checked.
    for (const auto& [key, value] : limits.items()) EXPECT_EQ(shown[key], value) << key;
    EXPECT_EQ(shown["protectionMethod"], 3);
}

TEST(CvaultAdmin, RecoversNativeFilesWithTheGroupKeyAlone) {
    TempDir dir;
    const std::string publicText = NewGroupKeyFile(dir, "group.pem");
    // The private key file gets read and write for its owner and nothing for group or others.
    EXPECT_EQ(fs::status(dir / "group.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Admin(dir, "group-key new group.pem").status, 1);  // never overwritten
    const Policy policy = GroupPolicy(publicText);
    fs::create_directories(dir / "drive/sub");
    // The two files differ in size and seed, and one sits in a subfolder, so a swapped or
    // misplaced output would be noticed.
    const auto first = Sample(70000, 3);
    const auto second = Sample(513, 4);
    WriteNativeFile(dir / "drive/a.bin", first, policy);
    WriteNativeFile(dir / "drive/sub/b.bin", second, policy);
    WriteFileBytes(dir / "drive/notes.txt", Sample(10, 5));

    // -o out recreates the named folder under out (out/drive/...) and walks into sub. notes.txt, a
    // plain file met inside the folder, is copied rather than refused.
    AdminRun run = Admin(dir, "recover --group-key group.pem -o out drive");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/a.bin"), first);
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/sub/b.bin"), second);
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/notes.txt"), Sample(10, 5));  // plain files carried over

    // --in-place replaces the encrypted file with its plain bytes at the same path.
    run = Admin(dir, "recover --group-key group.pem --in-place drive/sub/b.bin");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "drive/sub/b.bin"), second);

    // Another group's key, a file without a group record and a plain file named directly.
    NewGroupKeyFile(dir, "other.pem");
    // A key that does not open the group record gives status 3, unlike the status 1 of the other
    // file failures. No output is written.
    run = Admin(dir, "recover --group-key other.pem -o out2 drive/a.bin");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault-admin: drive/a.bin: this group key does not open its group record\n");
    EXPECT_FALSE(fs::exists(dir / "out2/a.bin"));
    WriteNativeFile(dir / "drive/none.bin", second, Policy{});
    // Each failing file gets its own line, in the order given, and the run ends with status 1. A
    // plain file named directly is an error, unlike one met inside a folder.
    run = Admin(dir, "recover --group-key group.pem -o out2 drive/none.bin drive/notes.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "cvault-admin: drive/none.bin: has no group record (it was encrypted without a group key)\n"
              "cvault-admin: drive/notes.txt: not a native encrypted file\n");
    // The key file is checked before any input; a text file given as the key is refused for not
    // being a P-256 PEM key.
    EXPECT_EQ(Admin(dir, "recover --group-key drive/notes.txt -o out2 drive/a.bin").output,
              "cvault-admin: drive/notes.txt: not a P-256 private key in PEM form\n");
    // The run needs one of -o and --in-place; giving neither is a usage error.
    EXPECT_EQ(Admin(dir, "recover --group-key group.pem drive/a.bin").status,
              2);  // neither -o nor --in-place
}

// A copy of cvault issued with a policy applies it: the password rules, the naming rule and the group key,
// whose private key then recovers what that copy encrypted, without the password.
TEST(CvaultAdmin, AnIssuedCvaultAppliesItsPolicy) {
    TempDir dir;
    const std::string text = NewGroupKeyFile(dir, "group.pem");
    Json policy = {{"minLength", 12},
                   {"groupKeyEnabled", true},
                   {"groupKeyPublic", text},
                   {"groupKeyId", text},
                   {"groupKeyData", "AAECAwQFBgcICQoLDA0="}};
    // native.json leaves encryptedNaming out, and container.json adds 2. Both carry minLength 12
    // and the group key.
    WriteText(dir / "native.json", policy.dump());
    policy["encryptedNaming"] = 2;
    WriteText(dir / "container.json", policy.dump());
    // Issuing the real cvault makes the copies below enforce the policy. The single quotes keep
    // the program's path one argument.
    ASSERT_EQ(Admin(dir, "issue --policy native.json '" CV_CVAULT "' cvault-native").status, 0);
    ASSERT_EQ(Admin(dir, "issue --policy container.json '" CV_CVAULT "' cvault-container").status, 0);

    const auto plain = Sample(9000, 4);
    WriteFileBytes(dir / "a.txt", plain);
    const std::string issued = dir / "cvault-native";
    // "--password-file -" reads the password from standard input up to the line end. "eleven char"
    // has 11 characters, one under minLength 12, so encryption is refused with status 3 and the
    // rule's text.
    AdminRun run = RunProgram(dir, issued, "encrypt --password-file - a.txt", "eleven char\n");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("Minimum password length required 12"), std::string::npos) << run.output;
    run = RunProgram(dir, issued, "encrypt --password-file - a.txt", "twelve chars\n");
    ASSERT_EQ(run.status, 0) << run.output;
    // The native-policy copy writes a file carrying both the password record and the group record.
    EXPECT_EQ(RunProgram(dir, issued, "info a.txt", "").output, "a.txt: native (records: password,group)\n");

    // The group key alone restores a.txt in place, without the password.
    run = Admin(dir, "recover --group-key group.pem --in-place a.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), plain);

    // a.txt is plain again after recovery, so the container copy can encrypt it. Only the .xml
    // name that naming rule 2 produces is checked.
    run =
        RunProgram(dir, dir / "cvault-container", "encrypt --keep --password-file - a.txt", "twelve chars\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(dir / "a.txt.xml")) << "naming rule 2 makes containers";
}

// Issuing onto PROGRAM itself, whatever the names, is refused and leaves it as it was.
TEST(CvaultAdmin, RefusesToIssueOntoTheProgramItself) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(3000, 6));
    WriteText(dir / "policy.json", R"({"minLength": 10})");
    // An issued copy exists first, so the --replace case has a DEST that already carries a record.
    ASSERT_EQ(Admin(dir, "issue --policy policy.json carryvault issued").status, 0);
    // A symbolic link and a hard link reach carryvault under other names, so the tool must compare
    // the files themselves, not the names typed.
    fs::create_symlink("carryvault", dir / "link");
    fs::create_hard_link(dir / "carryvault", dir / "hard");
    // These bytes are taken before the attempts, so the checks after the loop show that every
    // refused case left both files as they were.
    const auto program = ReadFileBytes(dir / "carryvault");
    const auto issued = ReadFileBytes(dir / "issued");

    struct Case {
        const char* files;
        const char* named;  // the DEST the message names
    };
    const Case cases[] = {
        {"carryvault carryvault", "carryvault"},
        {"carryvault ./carryvault", "./carryvault"},
        {"link carryvault", "carryvault"},  // PROGRAM through a symbolic link
        {"carryvault link", "link"},
        {"carryvault hard", "hard"},  // another name of the same file
        {"--replace issued issued", "issued"},
    };
    // Each case ends with status 1 and names DEST as typed, even when PROGRAM is the name that
    // goes through the link.
    for (const Case& c : cases) {
        const AdminRun run = Admin(dir, std::string("issue --policy policy.json ") + c.files);
        EXPECT_EQ(run.status, 1) << c.files;
        EXPECT_EQ(run.output,
                  std::string("cvault-admin: ") + c.named + ": PROGRAM and DEST are the same file\n")
            << c.files;
    }
    EXPECT_EQ(ReadFileBytes(dir / "carryvault"), program);
    EXPECT_EQ(ReadFileBytes(dir / "issued"), issued);
    // The link was not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// Failures name the file and say the cause in words, never a status name.
TEST(CvaultAdmin, MessagesNameTheFileAndTheCause) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(100, 7));
    WriteText(dir / "empty.json", "{}");
    fs::create_directory(dir / "folder");
    NewGroupKeyFile(dir, "group.pem");
    WriteText(dir / "plain.txt", "plain");
    // link points to plain.txt. recover refuses a symbolic link given by name and asks for the
    // file it points to.
    fs::create_symlink("plain.txt", dir / "link");
    struct Case {
        const char* arguments;
        const char* output;
    };
    const Case cases[] = {
        {"issue --policy missing.json carryvault x", "missing.json: no such file"},
        {"issue --policy folder carryvault x", "folder: is a folder"},
        {"issue --policy empty.json missing x", "missing: no such file"},
        {"issue --policy empty.json folder x", "folder: is a folder"},
        {"issue --policy empty.json carryvault folder", "folder: is a folder"},
        {"issue --policy empty.json carryvault nowhere/x",
         "nowhere/x: cannot write the copy: the folder does not exist"},
        {"show-policy folder", "folder: is a folder"},
        {"show-policy missing", "missing: no such file"},
        {"group-key new nowhere/key.pem",
         "nowhere/key.pem: cannot create the file (the folder does not exist)"},
        {"recover --group-key missing.pem -o out plain.txt", "missing.pem: no such file"},
        {"recover --group-key folder -o out plain.txt", "folder: is a folder"},
        {"recover --group-key group.pem -o out missing", "missing: no such file"},
        {"recover --group-key group.pem -o out link", "link: is a symbolic link; name the file it points to"},
    };
    // Each failure is status 1 with one line: the tool's name, the path as given, then the cause.
    for (const Case& c : cases) {
        const AdminRun run = Admin(dir, c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_EQ(run.output, std::string("cvault-admin: ") + c.output + "\n") << c.arguments;
    }
    // No case created DEST x or the output folder out.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(CvaultAdmin, EverySubcommandPrintsItsUsageOnHelp) {
    TempDir dir;
    for (const std::string command : {"issue", "show-policy", "group-key", "recover"}) {
        for (const std::string help : {"--help", "-h"}) {
            const AdminRun run = Admin(dir, command + " " + help);
            EXPECT_EQ(run.status, 0) << command << run.output;
            // rfind with position 0 matches only at the start, so this checks that the output
            // begins with that subcommand's usage line.
            EXPECT_EQ(run.output.rfind("usage: cvault-admin " + command + " ", 0), 0u) << run.output;
            EXPECT_EQ(run.output.find("cvault-admin: "), std::string::npos) << run.output;  // no error line
        }
    }
    // Even with other arguments; a file named --help follows "--".
    EXPECT_EQ(Admin(dir, "issue --policy p.json --help").status, 0);
    // After "--", "--help" is a file to recover, so the run goes on and fails first on the missing
    // key file.
    EXPECT_EQ(Admin(dir, "recover --group-key g.pem -o out -- --help").output,
              "cvault-admin: g.pem: no such file\n");
    // Reading the key file never creates it.
    EXPECT_FALSE(fs::exists(dir / "g.pem"));
}

// A folder holding a portable container: the group key cannot open it, so it is reported rather than copied
// as though it were plain; the rest of the folder is still recovered.
TEST(CvaultAdmin, RecoverReportsContainersInAFolder) {
    TempDir dir;
    const Policy policy = GroupPolicy(NewGroupKeyFile(dir, "group.pem"));
    fs::create_directories(dir / "drive");
    WriteNativeFile(dir / "drive/a.bin", Sample(5000, 8), policy);
    WriteFileBytes(dir / "drive/notes.txt", Sample(10, 9));
    WriteFileBytes(dir / "drive/c.txt", Sample(700, 10));
    // cvault writes a portable container c.txt.xml beside c.txt in the folder that recover will
    // walk.
    const AdminRun made = RunProgram(
        dir, CV_CVAULT, "encrypt --format container --password-file - drive/c.txt", "Long enough 1\n");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(fs::exists(dir / "drive/c.txt.xml"));

    // The container makes the run end with status 1, yet a.bin and notes.txt are still recovered:
    // one failing entry does not stop the folder.
    AdminRun run = Admin(dir, "recover --group-key group.pem -o out drive");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.output,
        "cvault-admin: drive/c.txt.xml: is a portable container; the group key opens native files only\n");
    EXPECT_FALSE(fs::exists(dir / "out/drive/c.txt.xml"));
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/a.bin"), Sample(5000, 8));
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/notes.txt"), Sample(10, 9));

    // Named directly with --in-place, the container is refused with the same message.
    run = Admin(dir, "recover --group-key group.pem --in-place drive/c.txt.xml");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.output,
        "cvault-admin: drive/c.txt.xml: is a portable container; the group key opens native files only\n");
}

// The master certificate as an administrator hands it over: a certificate of the test authority whose serial
// reads differently from either end (DER 00 8A 01 02), with its key in the personal store of `stores`.
class AdminMasterCertificate : public ::testing::Test {
  protected:
    // The store folder goes into the environment before any program runs, so the processes
    // RunProgram starts look up certificates there. TearDown removes it so it does not reach later
    // tests.
    void SetUp() override {
        setenv("CARRYVAULT_CERTSTORES", stores.c_str(), 1);
        testpki::CertProfile profile;
        // The DER form of this serial is 00 8A 01 02. cvault prints it least significant byte
        // first, as 02018A00, which the checks below expect.
        profile.serialHex = "8A0102";
        profile.commonName = "Recovery Officer";
        master = pki.User(profile);
        pki.Trust(stores);
        // The certificate and its RSA key go into the personal store. This is what lets cvault
        // decrypt for the master certificate in the last test.
        pki.AddPersonal(stores, "master.pem", master.get(), testpki::RsaKey(0).get(), "Officer");
        // This PEM copy in the run folder is the file the policies' masterCertDer names.
        testpki::WriteText(dir.path() / "master.pem", testpki::Pem(master.get()));
        WriteFileBytes(dir / "carryvault", Sample(100, 11));
    }
    void TearDown() override { unsetenv("CARRYVAULT_CERTSTORES"); }

    // Issues carryvault with `policy`; the record as show-policy prints it, or the refusal.
    AdminRun IssueAndShow(const Json& policy) {
        WriteText(dir / "policy.json", policy.dump());
        // Without this removal, a case would find "issued" already carrying a record from the
        // previous case and be refused.
        fs::remove(dir / "issued");
        AdminRun run = Admin(dir, "issue --policy policy.json carryvault issued");
        // On success the show-policy run is returned for callers to parse; on refusal, the issue
        // run with its message is returned.
        return run.status == 0 ? Admin(dir, "show-policy issued") : run;
    }

    // dir is declared before stores, which is initialized from it. Members are built in
    // declaration order, so swapping the two would read dir before it exists.
    TempDir dir;
    std::string stores = dir / "stores";
    testpki::Authority pki;
    testpki::Cert master;
};

TEST_F(AdminMasterCertificate, TheSerialIsFilledInOrChecked) {
    struct Case {
        Json policy;
        const char* serial;  // as stored, or null when refused
        const char* name;
        const char* store;
    };
    // Enabled with only the certificate file, the serial, name and store are filled in by the
    // tool.
    const Json enabled = {{"masterCertEnabled", true}, {"masterCertDer", "master.pem"}};
    Json lowercase = enabled;
    // A lower-case serial that matches the certificate's is accepted and stored in upper case, and
    // the given name and store are kept.
    lowercase.update(
        {{"masterCertSerial", "02018a00"}, {"masterCertName", "Given"}, {"masterCertStore", "Own"}});
    Json reversed = enabled;
    reversed["masterCertSerial"] = "8A0102";  // most significant byte first: another certificate's serial
    Json disabled = reversed;
    // The serial is checked even with masterCertEnabled false.
    disabled["masterCertEnabled"] = false;
    const Case cases[] = {
        {enabled, "02018A00", "Test Issuing CA", "Tollan Removable Storage"},  // filled from the certificate
        {lowercase, "02018A00", "Given", "Own"},                               // matches; given values kept
        {reversed, nullptr, nullptr, nullptr},
        {disabled, nullptr, nullptr, nullptr},            // a wrong serial is refused even when not enabled
        {{{"masterCertDer", "master.pem"}}, "", "", ""},  // not enabled: nothing filled in
    };
    // A null serial marks a refusal. Both refused cases print the same message, naming the given
    // serial and the certificate's own.
    for (const Case& c : cases) {
        const AdminRun run = IssueAndShow(c.policy);
        if (c.serial == nullptr) {
            EXPECT_EQ(run.status, 1) << c.policy;
            EXPECT_EQ(
                run.output,
                "cvault-admin: policy.json: \"masterCertSerial\" is 8A0102 but the certificate's serial is "
                "02018A00 (least significant byte first, as cvault certs prints it)\n");
            continue;
        }
        // Accepted cases must show exactly the expected serial, name and store. In the last case
        // all three stay empty, because nothing is filled in when the certificate is not enabled.
        ASSERT_EQ(run.status, 0) << c.policy << run.output;
        const Json shown = Json::parse(run.output);
        EXPECT_EQ(shown["masterCertSerial"], c.serial) << c.policy;
        EXPECT_EQ(shown["masterCertName"], c.name) << c.policy;
        EXPECT_EQ(shown["masterCertStore"], c.store) << c.policy;
    }
}

// show-policy prints the serial as cvault certs does, and cvault takes it for --recipient.
TEST_F(AdminMasterCertificate, ShowPolicyPrintsTheSerialAsCvaultCertsDoes) {
    const AdminRun listed = RunProgram(dir, CV_CVAULT, "certs");
    ASSERT_EQ(listed.status, 0) << listed.output;
    // The serial is the text before the first tab of the listing.
    const std::string serial = listed.output.substr(0, listed.output.find('\t'));
    EXPECT_EQ(serial, "02018A00") << listed.output;

    const AdminRun run = IssueAndShow({{"masterCertEnabled", true}, {"masterCertDer", "master.pem"}});
    ASSERT_EQ(run.status, 0) << run.output;
    const Json shown = Json::parse(run.output);
    // The certificate's own serial and the stored masterCertSerial both read as cvault certs
    // prints them.
    EXPECT_EQ(shown["masterCertDer"]["serial"], serial);
    EXPECT_EQ(shown["masterCertSerial"], serial);

    WriteFileBytes(dir / "f.txt", Sample(300, 12));
    // cvault accepts that serial as a recipient, so the text shown by show-policy can be passed to
    // it directly.
    const AdminRun encrypted =
        RunProgram(dir, CV_CVAULT, "encrypt --format container --recipient " + serial + " f.txt");
    EXPECT_EQ(encrypted.status, 0) << encrypted.output;
}

// A copy issued with only the certificate file protects every file for the master certificate too, and the
// holder of its key opens them without the password.
TEST_F(AdminMasterCertificate, AnIssuedCopyEncryptsForTheMasterCertificate) {
    // IssueAndShow leaves policy.json holding this policy, and the next issue reuses it on the
    // real cvault.
    const AdminRun run = IssueAndShow({{"masterCertEnabled", true}, {"masterCertDer", "master.pem"}});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(Admin(dir, "issue --policy policy.json '" CV_CVAULT "' cvault-issued").status, 0);
    WriteFileBytes(dir / "f.txt", Sample(4000, 13));
    // The password alone is given; the issued copy adds the master certificate record from its
    // policy.
    AdminRun used =
        RunProgram(dir, dir / "cvault-issued", "encrypt --password-file - f.txt", "Long enough 1\n");
    ASSERT_EQ(used.status, 0) << used.output;
    // The plain cvault sees both records in the file.
    EXPECT_EQ(RunProgram(dir, CV_CVAULT, "info f.txt").output,
              "f.txt: native (records: password,certificate)\n");
    // Decryption succeeds with no password given, through the master certificate whose key SetUp
    // put in the personal store.
    used = RunProgram(dir, CV_CVAULT, "decrypt -o out f.txt");
    ASSERT_EQ(used.status, 0) << used.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/f.txt"), Sample(4000, 13));
}

}  // namespace
